#include "app/watch/watcher_lock.h"

#include <string>

#include "app/state/paths.h"
#include "base/file.h"
#include "base/text.h"
#include "platform/process_id.h"

namespace fs = std::filesystem;

namespace orvane::app::watch {
namespace {

// The holder's note: its process id in decimal; anything else (a note cut by a crash of the
// writer, an empty file) is 0.
int note_pid(const std::string& note) {
  const std::string digits = base::strip(note);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoi(digits);
}

}  // namespace

std::unique_ptr<platform::FileLock> take_watcher_lock(const fs::path& path) {
  std::unique_ptr<platform::FileLock> lock =
      platform::FileLock::try_lock(path.empty() ? state::watcher_lock_path() : path);
  if (lock) lock->write_note(std::to_string(platform::current_process_id()));
  return lock;
}

std::optional<int> watcher_lock_holder(const fs::path& path) {
  const fs::path target = path.empty() ? state::watcher_lock_path() : path;
  if (!platform::FileLock::is_held(target)) return std::nullopt;
  const int pid = note_pid(base::read_file(target));
  // Still held after the read: the note is that of a holder, not of one that has just ended.
  if (!platform::FileLock::is_held(target)) return std::nullopt;
  return pid;
}

}  // namespace orvane::app::watch
