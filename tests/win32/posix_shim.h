// The few POSIX calls the unit tests make for their own set-up (environment variables and
// temporary folders), for the Windows build of the unit suite: included before every test
// source there. The product itself never uses these.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// For a path's own (wide) text.
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  return _wputenv_s(wide_name.c_str(), value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing "XXXXXX" of `pattern` with characters that name a new folder, and
// creates it.
inline char* mkdtemp(char* pattern) {
  std::string text(pattern);
  if (text.size() < 6 || text.compare(text.size() - 6, 6, "XXXXXX") != 0) return nullptr;
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = text.size() - 6; i < text.size(); ++i)
      text[i] = LETTERS[random() % (sizeof(LETTERS) - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(text, ec)) {
      text.copy(pattern, text.size());
      return pattern;
    }
    if (ec) return nullptr;
  }
  return nullptr;
}

// File owners and links, which tests of POSIX permission bits use (they are left out by name):
// no link is followed here, no owner changes, and the user is never root.
inline int lstat(const char* path, struct stat* info) {
  return ::stat(path, info);
}
inline int chown(const char*, unsigned, unsigned) {
  errno = ENOSYS;
  return -1;
}
inline unsigned geteuid() {
  return 1;
}
