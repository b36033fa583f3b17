// Loaded with LD_PRELOAD, into palvex or into a test process and everything it starts, to run the
// block-read path: every mapping of a file fails as on a file system that cannot map. Anonymous
// mappings still work.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>

namespace {

template <typename Offset>
void* mapUnlessFile(const char* name, void* address, size_t length, int protection, int flags,
                    int file, Offset offset) {
  if ((flags & MAP_ANONYMOUS) == 0) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  using Map = void* (*)(void*, size_t, int, int, int, Offset);
  return reinterpret_cast<Map>(dlsym(RTLD_NEXT, name))(address, length, protection, flags, file,
                                                       offset);
}

}  // namespace

extern "C" {

void* mmap(void* address, size_t length, int protection, int flags, int file, off_t offset) {
  return mapUnlessFile("mmap", address, length, protection, flags, file, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int file, __off64_t offset) {
  return mapUnlessFile("mmap64", address, length, protection, flags, file, offset);
}

}  // extern "C"
