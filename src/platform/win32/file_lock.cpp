// The file lock on Windows: LockFileEx on bytes far beyond the content. Windows cannot ask
// whether a range is locked without taking it, so a test takes a second byte, the probe byte,
// around its brief hold of the lock byte; a try_lock refused the lock byte waits for the probe
// byte before it asks again, and so is never refused by a test alone.
//
// A holder opens the file sharing reading and writing but not deletion: while it is open, the
// file can be neither removed nor replaced, so the lock cannot be lost with its file.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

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

// A descriptor of the lock file: for a holder (`create`) created when missing, read and
// written, its deletion not shared; for a test, the existing file read only, -1 when there is
// none. The handle is not inherited.
int open_lock_file(const std::filesystem::path& path, bool create) {
  const DWORD access = create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (create ? 0 : FILE_SHARE_DELETE);
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr,
                              create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (!create && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) return -1;
    throw win32::os_error(err, path.string());
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (create ? 0 : _O_RDONLY));
  if (fd < 0) {
    CloseHandle(handle);
    throw base::OSError::from_errno(EMFILE, path.string());
  }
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

// Takes the lock byte unless another handle holds it: whether it was taken.
bool take_unless_held(int fd, const std::filesystem::path& path) {
  if (lock_byte(fd, LOCK_BYTE, false)) return true;
  if (GetLastError() != ERROR_LOCK_VIOLATION) fail_closing(fd, GetLastError(), path);
  // Held, perhaps only by a test: once the probe byte is ours, no test holds the lock byte.
  return lock_while_probing(fd, path);
}

// The file's identity: its volume and its index there.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(HANDLE handle, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info))
    throw win32::os_error(GetLastError(), path.string());
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    : fd_(open_lock_file(path, true)), path_(path) {
  if (!lock_byte(fd_, LOCK_BYTE, true)) fail_closing(fd_, GetLastError(), path);
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  _close(fd_);
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  return try_lock_for(path, 0.0);
}

std::unique_ptr<FileLock> FileLock::try_lock_for(const std::filesystem::path& path,
                                                 double seconds) {
  const int fd = open_lock_file(path, true);
  // Asked again and again: a waiting LockFileEx cannot be given a time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto pause = std::chrono::milliseconds(1);
  while (!take_unless_held(fd, path)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      _close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return std::unique_ptr<FileLock>(new FileLock(Taken{}, fd, path));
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

bool FileLock::still_in_place() const {
  // Removal and replacement are refused while the file is held open without sharing its
  // deletion; the question is still answered from the file system.
  win32::Handle named(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!named) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    throw win32::os_error(err, path_.string());
  }
  return identity_of(handle_of(fd_), path_) == identity_of(named.get(), path_);
}

}  // namespace orvane::platform
