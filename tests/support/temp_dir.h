// A fresh temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::testing {

// Creates `<parent>/<prefix>XXXXXX` (the system temporary folder when no parent is given).
// Removal restores owner access first, so a test may leave read-only folders behind.
inline std::filesystem::path make_temp_dir(const std::string& prefix,
                                           const std::filesystem::path& parent = {}) {
  const std::filesystem::path base =
      parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return {};
  }
  return pattern;
}

inline void remove_temp_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir, ec);
}

// Owns one temporary folder for its lifetime.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "orvane-test-") : path_(make_temp_dir(prefix)) {}
  ~TempDir() { remove_temp_dir(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing
