// The watcher's side of the two files it shares with the console: the pid file and the stop
// flag. The console asks the watcher to stop by creating the stop flag (only a regular file's
// existence counts); the watcher marks its presence with the pid file beside it. Both are
// written in place.
#pragma once

#include <filesystem>

namespace orvane::app::watch {

// The stop flag's path with its last suffix replaced by ".pid" (appended when there is none).
std::filesystem::path pid_file_path(const std::filesystem::path& stop_flag_path);
// Creates the folder with its parents and writes this process's id as decimal ASCII with no
// line end (create or truncate). base::OSError reaches the caller.
void write_pid_file(const std::filesystem::path& path);
// Removes the pid file only while it holds this process's id (the text trimmed, compared as
// text: "01234" is not 1234). Content that is not ASCII counts as another process's. Never
// raises: a file-system failure is logged at ERROR as "Failed to clear pid file <path>: <err>".
void clear_pid_file(const std::filesystem::path& path);
// Removes the stop flag when a regular file is there; a missing flag or a folder in its place
// is left alone. A file-system failure is raised when `required`, else logged at ERROR as
// "Failed to clear stop flag <path>: <err>".
void clear_stop_flag(const std::filesystem::path& path, bool required = false);
// True exactly when a regular file exists at `path`. A missing path (or folder on the way) is
// false; another failure of the test (denied access) raises base::OSError.
bool stop_requested(const std::filesystem::path& path);

}  // namespace orvane::app::watch
