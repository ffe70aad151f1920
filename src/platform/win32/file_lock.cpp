#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/error.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {

FileLock::FileLock(const std::filesystem::path& path) {
  fd_ = _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd_ < 0) throw base::OSError::from_errno(errno, path.string());
  // An exclusive lock of the first byte, waited for; it is the file handle's, so a second
  // lock object in the same process waits too.
  OVERLAPPED at{};
  if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0,
                  &at)) {
    const DWORD err = GetLastError();
    _close(fd_);
    throw win32::os_error(err, path.string());
  }
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  _close(fd_);
}

}  // namespace orvane::platform
