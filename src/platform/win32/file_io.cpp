// The C runtime's descriptors over the wide-character file names of Windows.
#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/win32/win32_util.h"

namespace orvane::platform {

int open_file(const std::filesystem::path& path, OpenFor mode, int* error) {
  DWORD access = GENERIC_WRITE, disposition = OPEN_ALWAYS;
  int flags = _O_BINARY;
  switch (mode) {
    case OpenFor::READ:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      flags |= _O_RDONLY;
      break;
    case OpenFor::WRITE:
      disposition = CREATE_ALWAYS;
      flags |= _O_WRONLY;
      break;
    case OpenFor::APPEND:
      flags |= _O_WRONLY | _O_APPEND;
      break;
    case OpenFor::NEW_FILE:
      disposition = CREATE_NEW;
      flags |= _O_WRONLY;
      break;
  }
  if (mode != OpenFor::READ) {
    if (const int injected = file_fault_due(path)) {
      *error = injected;
      return -1;
    }
  }
  // Shared for deleting too, as files are on POSIX: a reader never fails because another
  // writer is renaming a new version into place, and never blocks that rename. Not inherited.
  HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = win32::errno_from_win32(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    *error = errno;
    CloseHandle(handle);
  }
  return fd;
}

long long read_file_some(int fd, void* buffer, std::size_t size, int* error) {
  const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  const int n = _read(fd, buffer, chunk);
  if (n < 0) *error = errno;
  return n;
}

long long file_size(int fd, int* error) {
  const long long size = _filelengthi64(fd);
  if (size < 0) *error = errno;
  return size;
}

long long read_file_at(int fd, void* buffer, std::size_t size, long long offset, int* error) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) {
    *error = errno;
    return -1;
  }
  return read_file_some(fd, buffer, size, error);
}

int write_file_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const unsigned chunk = left > INT_MAX ? INT_MAX : static_cast<unsigned>(left);
    const int n = _write(fd, p, chunk);
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_file(int fd) {
  return _commit(fd) == 0 ? 0 : errno;
}

int close_file(int fd) {
  return _close(fd) == 0 ? 0 : errno;
}

namespace {

// How long a replace refused by another program's open handle is tried again: a virus scanner
// or an indexer that opens the new or the old file without delete sharing holds it this long
// at most, nearly always far less.
constexpr DWORD REPLACE_RETRY_MS = 1000;

bool held_by_another_program(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const ULONGLONG started = GetTickCount64();
  DWORD pause_ms = 5;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    const DWORD error = GetLastError();
    const ULONGLONG waited = GetTickCount64() - started;
    if (!held_by_another_program(error) || waited >= REPLACE_RETRY_MS)
      return win32::errno_from_win32(error);
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_ms, REPLACE_RETRY_MS - waited)));
    pause_ms = std::min<DWORD>(pause_ms * 2, 100);
  }
}

int replace_volatile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_replacing(from, to);
}

int remove_file(const std::filesystem::path& path) {
  return DeleteFileW(path.c_str()) ? 0 : win32::errno_from_win32(GetLastError());
}

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
  // "N": the file is not inherited by child processes.
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  wide_mode += L'N';
  return _wfopen(path.c_str(), wide_mode.c_str());
}

namespace {

// The system's name for an open file or folder, in its DOS form ("C:\\..." or "\\\\server\\...").
std::wstring final_name(HANDLE handle, const std::wstring& for_error) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) throw win32::os_error(GetLastError(), win32::narrow(for_error));
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);
  }
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
  if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
  return name;
}

}  // namespace

std::string final_windows_path(const std::string& path) {
  std::wstring head = win32::widen(path);
  std::wstring rest;
  for (;;) {
    // No access asked: only the name is wanted. Folders open with backup semantics.
    win32::Handle handle(CreateFileW(head.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle) {
      std::wstring resolved = final_name(handle.get(), head);
      if (!rest.empty() && !resolved.empty() && resolved.back() == L'\\') resolved.pop_back();
      return win32::narrow(resolved + rest);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH)
      throw win32::os_error(error, path);
    // The last component does not exist: resolve its folder and keep the name as it is.
    const std::size_t sep = head.find_last_of(L'\\');
    if (sep == std::wstring::npos || sep + 1 == head.size() || sep < 3) return path;
    rest = head.substr(sep) + rest;
    head.resize(sep);
  }
}

bool process_exists(int pid) {
  if (pid <= 0) return false;
  win32::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process object outlives its process while handles to it are open: only a running one
  // counts.
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace orvane::platform
