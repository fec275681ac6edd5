// raise-pipe: runs a command whose standard output, when it is a pipe, holds
// as much as the system allows (/proc/sys/fs/pipe-max-size), as
// field-updater makes its own; for comparing the tool with `cat` through
// the same kind of pipe (bench/large-service.sh).
//
//   raise-pipe COMMAND [ARGS...]
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: raise-pipe COMMAND [ARGS...]\n");
    return 2;
  }
  struct stat st;
  int size = 0;
  if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) {
    if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
      if (std::fscanf(f, "%d", &size) != 1) size = 0;
      std::fclose(f);
    }
  }
  if (size > 0 && fcntl(1, F_SETPIPE_SZ, size) < 0) {
    std::fprintf(stderr, "raise-pipe: F_SETPIPE_SZ %d: %s\n", size, strerror(errno));
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "raise-pipe: %s: %s\n", argv[1], strerror(errno));
  return 127;
}
