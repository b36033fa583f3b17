# Regenerates the example user file and fails unless it matches the committed one. A cross build
# runs the generator through its EMULATOR, and hands it the path with PATH_PREFIX in front.
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${PATH_PREFIX}${OUTPUT} 40 2 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED}
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "examples/USERS.DAT is not what 'palvex_make_board FILE 40 2' writes")
endif()
