// A fresh temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::testing {

// A test's child processes (support/child_processes.h) run the test again: the folders the
// test made are handed to them in this variable ('|' between them) so that make_temp_dir gives
// each child the parent's folders, in the same order.
inline constexpr char CHILD_DIRS_VARIABLE[] = "ORVANE_TEST_CHILD_DIRS";

// The folders made so far by the running test.
inline std::vector<std::filesystem::path>& temp_dirs_of_this_test() {
  static std::vector<std::filesystem::path> dirs;
  static const ::testing::TestInfo* test = nullptr;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  if (now != test) {
    dirs.clear();
    test = now;
  }
  return dirs;
}

inline std::string temp_dirs_for_children() {
  std::string text;
  for (const auto& dir : temp_dirs_of_this_test()) {
    if (!text.empty()) text += '|';
    text += dir.string();
  }
  return text;
}

// In a child process: the next of the parent's folders, or empty when it has no more.
inline std::filesystem::path inherited_temp_dir() {
  const char* text = std::getenv(CHILD_DIRS_VARIABLE);
  if (text == nullptr) return {};
  static std::size_t taken = 0;
  std::string rest = text;
  for (std::size_t i = 0;; ++i) {
    const std::size_t bar = rest.find('|');
    if (i == taken) {
      ++taken;
      return rest.substr(0, bar);
    }
    if (bar == std::string::npos) return {};
    rest.erase(0, bar + 1);
  }
}

// Creates `<parent>/<prefix>XXXXXX` (the system temporary folder when no parent is given).
// Removal restores owner access first, so a test may leave read-only folders behind.
inline std::filesystem::path make_temp_dir(const std::string& prefix,
                                           const std::filesystem::path& parent = {}) {
  if (std::getenv(CHILD_DIRS_VARIABLE) != nullptr) return inherited_temp_dir();
  const std::filesystem::path base =
      parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return {};
  }
  temp_dirs_of_this_test().push_back(pattern);
  return pattern;
}

inline void remove_temp_dir(const std::filesystem::path& dir) {
  // A child process leaves its parent's folders to the parent.
  if (dir.empty() || std::getenv(CHILD_DIRS_VARIABLE) != nullptr) return;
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
