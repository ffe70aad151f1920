// One watcher per data folder, whoever starts it: a watcher holds the platform's file lock on
// watcher.lock in the data folder for its whole run, with its process id as the file's content.
// A second watcher on the same folder (started by hand, by a second console, or by two consoles
// at the same moment) finds the lock held and gives up before it writes or touches anything.
// The console asks the lock, not the status file, whether a watcher runs and which process it
// is: the status file may name any process (it outlives reboots, and process ids are reused).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/file_lock.h"

namespace orvane::app::watch {

// Takes the watcher lock (`path`; empty: watcher_lock_path()) for this process and writes this
// process's id into it; null when another watcher holds it. Raises base::OSError when the lock
// file cannot be opened, locked or written.
std::unique_ptr<platform::FileLock> take_watcher_lock(const std::filesystem::path& path = {});

// The watcher that holds the lock (`path`; empty: watcher_lock_path()): nullopt when nobody
// holds it, else the process id it wrote, 0 while none can be read (the moment between the
// lock and the note). Raises base::OSError when the lock file cannot be tested or read.
std::optional<int> watcher_lock_holder(const std::filesystem::path& path = {});

}  // namespace orvane::app::watch
