#include "platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane::platform {

int open_file(const std::filesystem::path& path, OpenFor mode, int* error) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenFor::READ:
      flags |= O_RDONLY;
      break;
    case OpenFor::WRITE:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenFor::APPEND:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenFor::NEW_FILE:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  if (mode != OpenFor::READ) {
    if (const int injected = file_fault_due(path)) {
      *error = injected;
      return -1;
    }
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) *error = errno;
  return fd;
}

long long read_file_some(int fd, void* buffer, std::size_t size, int* error) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

long long file_size(int fd, int* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    return -1;
  }
  return st.st_size;
}

long long read_file_at(int fd, void* buffer, std::size_t size, long long offset, int* error) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

int write_file_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_file(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

int close_file(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int replace_volatile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Swapping the two names is as atomic as the rename, and only the rename over an existing
  // file triggers the flush; the old file, now under the temporary name, is then removed (a
  // writer killed in between leaves it for the sweep of killed writers' files). A filesystem
  // without the swap, or no file to swap with yet, takes the plain rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    if (::unlink(from.c_str()) == 0 || errno == ENOENT) return 0;
    // What stood at the target was no file (a folder): swap it back and fail as the plain
    // rename would, rather than report a replace that moved a folder aside.
    const int code = errno;
    ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    return code;
  }
  return rename_replacing(from, to);
}

int remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::string final_windows_path(const std::string& path) {
  return path;
}

bool process_exists(int pid) {
  // A zombie counts as existing; a process we may not signal exists too.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace orvane::platform
