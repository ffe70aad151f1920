#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/file.h"

namespace orvane::platform {

namespace {

void write_all(int fd, std::string_view content, const std::string& name) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::OSError::from_errno(errno, name);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool create_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temp = base::unique_temp_sibling(path);
  const std::string temp_name = temp.string();
  int fd = ::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw base::OSError::from_errno(errno, temp_name);
  try {
    // The mode given to open() may have been narrowed by the umask, never widened; make it exact.
    if (::fchmod(fd, 0600) != 0) throw base::OSError::from_errno(errno, temp_name);
    write_all(fd, content, temp_name);
    if (::fsync(fd) != 0) throw base::OSError::from_errno(errno, temp_name);
  } catch (...) {
    ::close(fd);
    ::unlink(temp_name.c_str());
    throw;
  }
  ::close(fd);
  // link() refuses to replace an existing name, so exactly one creator wins. Where hard links
  // are not supported, a rename that refuses to replace does the same.
  int placed = ::link(temp_name.c_str(), path.c_str());
  int place_errno = errno;
  if (placed != 0 && (place_errno == EPERM || place_errno == ENOTSUP)) {
    placed = ::renameat2(AT_FDCWD, temp_name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    place_errno = errno;
  }
  ::unlink(temp_name.c_str());
  base::remove_dead_writers_temp_files(path);
  if (placed == 0) return true;
  if (place_errno == EEXIST) return false;
  throw base::OSError::from_errno(place_errno, path.string());
}

std::optional<std::string> read_private_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  // Not through a link, and never waiting on a device or a pipe put there.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw base::OSError::from_errno(errno, name);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw base::OSError::from_errno(errno, name);
  if (!S_ISREG(info.st_mode))
    throw base::OSError(EINVAL, "Not a regular file: '" + name + "'", name);
  if (info.st_uid != ::geteuid())
    throw base::OSError(EPERM, "The file belongs to another user: '" + name + "'", name);
  if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
    throw base::OSError::from_errno(errno, name);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw base::OSError::from_errno(errno, name);
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace orvane::platform
