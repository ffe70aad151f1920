// The file lock on Linux: an open-file-description lock of one byte, which (unlike a process's
// record locks) excludes the other descriptions of the same process too, and (unlike flock)
// can be tested without being taken.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/error.h"

namespace orvane::platform {
namespace {

constexpr off_t LOCKED_BYTE = off_t{1} << 62;

struct flock locked_byte(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = LOCKED_BYTE;
  range.l_len = 1;
  return range;
}

int open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw base::OSError::from_errno(errno, path.string());
  return fd;
}

[[noreturn]] void fail_closing(int fd, int err, const std::filesystem::path& path) {
  ::close(fd);
  throw base::OSError::from_errno(err, path.string());
}

// Takes the lock on `fd` unless another description holds it: whether it was taken.
bool take_unless_held(int fd, const std::filesystem::path& path) {
  struct flock range = locked_byte(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
  const int err = errno;
  if (err == EAGAIN || err == EACCES) return false;
  fail_closing(fd, err, path);
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) : fd_(open_lock_file(path)), path_(path) {
  struct flock range = locked_byte(F_WRLCK);
  while (::fcntl(fd_, F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) fail_closing(fd_, errno, path);
  }
}

FileLock::~FileLock() {
  // Closing the description's last descriptor releases the lock.
  ::close(fd_);
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  return try_lock_for(path, 0.0);
}

std::unique_ptr<FileLock> FileLock::try_lock_for(const std::filesystem::path& path,
                                                 double seconds) {
  const int fd = open_lock_file(path);
  // Asked again and again rather than waited for in the system: a waiting lock request cannot
  // be given a time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto pause = std::chrono::milliseconds(1);
  while (!take_unless_held(fd, path)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return std::unique_ptr<FileLock>(new FileLock(Taken{}, fd, path));
}

bool FileLock::is_held(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw base::OSError::from_errno(errno, path.string());
  }
  struct flock range = locked_byte(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0) fail_closing(fd, errno, path);
  ::close(fd);
  return range.l_type != F_UNLCK;
}

void FileLock::write_note(std::string_view text) {
  // Emptied first: a reader meets the old note, no note or the new one, never a mix of two.
  if (::ftruncate(fd_, 0) != 0) throw base::OSError::from_errno(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::OSError::from_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

bool FileLock::still_in_place() const {
  struct stat held {};
  if (::fstat(fd_, &held) != 0) throw base::OSError::from_errno(errno, path_.string());
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw base::OSError::from_errno(errno, path_.string());
  }
  return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace orvane::platform
