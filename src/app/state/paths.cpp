/*
 * Builds the state paths through one chain: local_app_data picks the base, data_dir_location adds
 * the mode's folder, data_dir creates it and in_data_dir appends a file name. Asking for a file's
 * path therefore creates the folder and can fail on it. Nothing is cached, so a path kept by a
 * caller does not follow a later change of mode.
 */
#include "app/state/paths.h"

#include <system_error>

#include "app/state/deploy_mode.h"
#include "base/error.h"
#include "base/file.h"
#include "platform/environment.h"
#include "platform/home_dir.h"

namespace fs = std::filesystem;

namespace orvane::app::state {

namespace {

fs::path in_data_dir(const char* name) {
  return data_dir() / name;
}

}  // namespace

fs::path local_app_data() {
  const auto folder = platform::environment_variable("LOCALAPPDATA");
  if (folder && !folder->empty()) return base::path_from_utf8(*folder);
  return platform::home_dir() / "AppData" / "Local";
}

fs::path data_dir_location() {
  // Every mode but the exact text "pilot" uses the dev folder.
  return local_app_data() / (get_deploy_mode() == "pilot" ? "Orvane" : "Orvane-dev");
}

fs::path data_dir() {
  fs::path dir = data_dir_location();
  base::make_dirs(dir);
  return dir;
}

fs::path profile_path() {
  return in_data_dir("profile.json");
}
fs::path profile_draft_path() {
  return in_data_dir("profile.draft.json");
}
fs::path machine_path() {
  return in_data_dir("machine.json");
}
fs::path runtime_status_path() {
  return in_data_dir("runtime_status.json");
}
fs::path audit_path() {
  return in_data_dir("audit.jsonl");
}
fs::path device_path() {
  return in_data_dir("device.json");
}
fs::path local_token_path() {
  return in_data_dir("web_token.txt");
}
fs::path audit_cursor_path() {
  return in_data_dir("audit_cursor.txt");
}
fs::path audit_upload_status_path() {
  return in_data_dir("audit_upload_status.json");
}
fs::path stop_flag_path() {
  return in_data_dir("watcher.stop");
}
fs::path watcher_lock_path() {
  return in_data_dir("watcher.lock");
}
fs::path runtime_status_lock_path(const fs::path& status) {
  fs::path lock = status.empty() ? runtime_status_path() : status;
  // Appends to the file name itself, where "/" would make a child path. A given status path
  // creates no folder here.
  lock += ".lock";
  return lock;
}

fs::path logs_dir() {
  fs::path dir = data_dir() / "logs";
  base::make_dirs(dir);
  return dir;
}

}  // namespace orvane::app::state
