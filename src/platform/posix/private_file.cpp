#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace orvane::platform
