// An exclusive lock shared by the threads and processes that use the same lock file.
//
// The lock covers one byte far beyond anything the file holds, never its content: on Windows a
// locked range cannot be read or written through another handle, and the content stays free
// for everyone here. So a lock file can carry a note from its holder (the watcher writes its
// process id there), and a data file (the audit log) can be its own lock.
//
// The lock belongs to the file, not to its name: once the file is removed (or another put in its
// place), whoever opens the name anew locks another file, unhindered. On Windows a held lock
// file is opened without sharing its deletion, so it cannot be removed or replaced while held;
// elsewhere a holder that must stay alone asks still_in_place().
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

namespace orvane::platform {

class FileLock {
 public:
  // Opens (creating when missing) the file and blocks until it holds the exclusive lock; the
  // lock is released when the object is destroyed or the process ends. Two FileLock objects
  // on one path exclude each other also within one process. Throws base::OSError when the file
  // cannot be opened or locked.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating when missing) the file and takes the lock only when nobody holds it: null
  // while another holder (of this process or another) has it. Throws base::OSError when the
  // file cannot be opened, or the lock fails otherwise than by being held.
  static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& path);

  // The same, waiting up to `seconds` for the holder to let go: null when it still holds the
  // lock then.
  static std::unique_ptr<FileLock> try_lock_for(const std::filesystem::path& path, double seconds);

  // Whether somebody holds the lock now; a missing file is not held. The test never makes a
  // try_lock of another process fail, whenever the two meet. Throws base::OSError when the
  // file exists but cannot be opened or tested.
  static bool is_held(const std::filesystem::path& path);

  // Replaces the file's content with `text`. Throws base::OSError.
  void write_note(std::string_view text);

  // Whether the path the lock was taken on still names the locked file: false once that file
  // has been removed or another file put in its place. Throws base::OSError when the path
  // cannot be looked at.
  bool still_in_place() const;

 private:
  struct Taken {};
  FileLock(Taken, int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::filesystem::path path_;
};

}  // namespace orvane::platform
