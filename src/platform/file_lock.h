// An exclusive lock shared by the threads and processes that use the same lock file.
#pragma once

#include <filesystem>

namespace orvane::platform {

// Opens (creating when missing) the lock file and blocks until it holds the exclusive lock;
// the lock is released when the object is destroyed or the process ends. Two FileLock objects
// on one path exclude each other also within one process. Throws base::OSError when the file
// cannot be opened or locked.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace orvane::platform
