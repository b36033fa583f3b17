/* The least a run must do to put its display file in place durably: write it to an unnamed
 * temporary file, fsync it, link it under a temporary name, rename that over the display file
 * and sync the directory. The bench runs it beside palvex to see what palvex adds to that.
 *
 *   durability_floor NAME BYTES     (in the board's directory)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  size_t size = strlen(argv[2]);
  int file = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file < 0 || write(file, argv[2], size) != (ssize_t)size || fsync(file) != 0) return 1;
  char self[64];
  char temporary[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", file);
  snprintf(temporary, sizeof temporary, ".floor-%d.tmp", (int)getpid());
  if (linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) != 0) return 1;
  if (rename(temporary, argv[1]) != 0) return 1;
  close(file);
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || fsync(directory) != 0) return 1;
  close(directory);
  return 0;
}
