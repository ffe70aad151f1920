// The file lock on Windows: LockFileEx on bytes far beyond the content. Windows cannot ask
// whether a range is locked without taking it, so a test takes a second byte, the probe byte,
// around its brief hold of the lock byte; a try_lock refused the lock byte waits for the probe
// byte before it asks again, and so is never refused by a test alone.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/error.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {
namespace {

// Offsets 2^62 (the lock) and 2^62 + 1 (the probe).
constexpr DWORD LOCKED_HIGH = 0x40000000;
constexpr DWORD LOCK_BYTE = 0;
constexpr DWORD PROBE_BYTE = 1;

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Locks one byte; false (with the error left in GetLastError) when that fails.
bool lock_byte(int fd, DWORD byte, bool wait) {
  OVERLAPPED at{};
  at.Offset = byte;
  at.OffsetHigh = LOCKED_HIGH;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(handle_of(fd), flags, 0, 1, 0, &at) != 0;
}

void unlock_byte(int fd, DWORD byte) {
  OVERLAPPED at{};
  at.Offset = byte;
  at.OffsetHigh = LOCKED_HIGH;
  UnlockFileEx(handle_of(fd), 0, 1, 0, &at);
}

int open_lock_file(const std::filesystem::path& path, bool create) {
  const int flags = _O_BINARY | _O_NOINHERIT | (create ? _O_RDWR | _O_CREAT : _O_RDONLY);
  const int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0 && !(errno == ENOENT && !create))
    throw base::OSError::from_errno(errno, path.string());
  return fd;
}

[[noreturn]] void fail_closing(int fd, DWORD err, const std::filesystem::path& path) {
  _close(fd);
  throw win32::os_error(err, path.string());
}

// Takes the probe byte, tries the lock byte, gives the probe byte back: whether the lock byte
// was taken.
bool lock_while_probing(int fd, const std::filesystem::path& path) {
  if (!lock_byte(fd, PROBE_BYTE, true)) fail_closing(fd, GetLastError(), path);
  const bool taken = lock_byte(fd, LOCK_BYTE, false);
  const DWORD err = GetLastError();
  unlock_byte(fd, PROBE_BYTE);
  if (!taken && err != ERROR_LOCK_VIOLATION) fail_closing(fd, err, path);
  return taken;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) : fd_(open_lock_file(path, true)) {
  if (!lock_byte(fd_, LOCK_BYTE, true)) fail_closing(fd_, GetLastError(), path);
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  _close(fd_);
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  const int fd = open_lock_file(path, true);
  bool taken = lock_byte(fd, LOCK_BYTE, false);
  if (!taken) {
    if (GetLastError() != ERROR_LOCK_VIOLATION) fail_closing(fd, GetLastError(), path);
    // Held, perhaps only by a test: once the probe byte is ours, no test holds the lock byte.
    taken = lock_while_probing(fd, path);
  }
  if (!taken) {
    _close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(Taken{}, fd));
}

bool FileLock::is_held(const std::filesystem::path& path) {
  const int fd = open_lock_file(path, false);
  if (fd < 0) return false;
  const bool taken = lock_while_probing(fd, path);
  if (taken) unlock_byte(fd, LOCK_BYTE);
  _close(fd);
  return !taken;
}

void FileLock::write_note(std::string_view text) {
  // Emptied first: a reader meets the old note, no note or the new one, never a mix of two.
  if (_chsize_s(fd_, 0) != 0 || _lseeki64(fd_, 0, SEEK_SET) != 0)
    throw base::OSError::from_errno(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = _write(fd_, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0) throw base::OSError::from_errno(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane::platform
