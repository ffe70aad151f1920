// fork and waitpid (and the few other process calls beside them) for the Windows build of the
// unit suite, so that a test file with one test that forks still compiles there. Windows has no
// fork: such a test fails at once, and scripts/test-windows leaves it out by name.
#pragma once

#include <errno.h>
#include <sys/types.h>

inline pid_t fork() {
  errno = ENOSYS;
  return -1;
}

inline pid_t waitpid(pid_t, int*, int) {
  errno = ECHILD;
  return -1;
}

// The other process calls of those tests, failing alike.
inline int kill(pid_t, int) {
  errno = ENOSYS;
  return -1;
}
inline int pause() {
  errno = ENOSYS;
  return -1;
}
inline int setuid(unsigned) {
  errno = ENOSYS;
  return -1;
}

#define SIGKILL 9
#define WNOHANG 1
#define WIFEXITED(status) (((status)&0x7f) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
