// palvex_make_board FILE USERS [SEED]: writes a user file of generated callers.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "board_generator.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: palvex_make_board FILE USERS [SEED]\n");
    return 2;
  }
  try {
    auto users = std::strtoull(argv[2], nullptr, 10);
    auto seed = argc == 4 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1u;
    palvex::tools::writeUserFile(argv[1], palvex::tools::generateLevels(users, seed));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "palvex_make_board: %s\n", error.what());
    return 1;
  }
  return 0;
}
