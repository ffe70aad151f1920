// The per-user data folder and the path of every state file in it.
//
// Data folder: LOCALAPPDATA (used unchanged when set and not empty; otherwise the home folder
// joined with AppData and Local) joined with "Orvane" in pilot mode or "Orvane-dev" in dev mode.
// Every call resolves again (environment and deploy mode are read anew) and creates the data
// folder when missing; logs_dir() also creates "logs". No file is created or opened here.
// Failures to create a folder are base::OSError.
#pragma once

#include <filesystem>

namespace orvane::app::state {

std::filesystem::path data_dir();
// The data folder's path alone: not created.
std::filesystem::path data_dir_location();
std::filesystem::path profile_path();              // profile.json
std::filesystem::path profile_draft_path();        // profile.draft.json
std::filesystem::path machine_path();              // machine.json
std::filesystem::path runtime_status_path();       // runtime_status.json
std::filesystem::path audit_path();                // audit.jsonl
std::filesystem::path device_path();               // device.json
std::filesystem::path local_token_path();          // web_token.txt
std::filesystem::path audit_cursor_path();         // audit_cursor.txt
std::filesystem::path audit_upload_status_path();  // audit_upload_status.json
std::filesystem::path stop_flag_path();            // watcher.stop
std::filesystem::path watcher_lock_path();         // watcher.lock
// The lock of the status file `status` (empty: runtime_status_path()): beside it, its name with
// ".lock" appended (runtime_status.json.lock).
std::filesystem::path runtime_status_lock_path(const std::filesystem::path& status = {});
std::filesystem::path logs_dir();  // logs (created)

// The base folder alone: LOCALAPPDATA, or HOME/AppData/Local. Not created.
std::filesystem::path local_app_data();

}  // namespace orvane::app::state
