#include "app/state/runtime_status.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "app/state/paths.h"
#include "base/error.h"
#include "base/file.h"
#include "base/format.h"
#include "base/time.h"
#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;

constexpr std::string_view CORRUPT_MESSAGE = "corrupt runtime_status.json";

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Values of the wrong JSON type leave the field at its default.
void take_text(const Json& v, std::string& field) {
  if (v.is_string()) field = v.get<std::string>();
}
void take_text(const Json& v, std::optional<std::string>& field) {
  if (v.is_string()) field = v.get<std::string>();
}
void take_int(const Json& v, std::optional<std::int64_t>& field) {
  if (v.is_number_integer()) field = v.get<std::int64_t>();
}
void take_double(const Json& v, std::optional<double>& field) {
  if (v.is_number()) field = v.get<double>();
}

void make_parent_dirs(const fs::path& target) {
  if (target.has_parent_path()) base::make_dirs(target.parent_path());
}

RuntimeStatus corrupt_status() {
  RuntimeStatus status;
  status.last_error = std::string(CORRUPT_MESSAGE);
  return status;
}

}  // namespace

Json RuntimeStatus::to_dict() const {
  Json d = Json::object();
  d["state"] = state;
  d["watcher_pid"] = optional_json(watcher_pid);
  d["heartbeat_at"] = optional_json(heartbeat_at);
  d["instrument"] = instrument;
  d["looking_for"] = looking_for;
  d["required_qty"] = optional_json(required_qty);
  d["last_quote"] = optional_json(last_quote);
  d["last_pnl"] = optional_json(last_pnl);
  d["threshold"] = optional_json(threshold);
  d["last_action"] = optional_json(last_action);
  d["last_error"] = optional_json(last_error);
  d["profile_version"] = optional_json(profile_version);
  d["engine_version"] = engine_version;
  return d;
}

RuntimeStatus RuntimeStatus::from_dict(const Json& data) {
  RuntimeStatus s;
  if (!data.is_object()) return s;
  for (const auto& [key, v] : data.items()) {
    if (key == "state")
      take_text(v, s.state);
    else if (key == "watcher_pid")
      take_int(v, s.watcher_pid);
    else if (key == "heartbeat_at")
      take_text(v, s.heartbeat_at);
    else if (key == "instrument")
      take_text(v, s.instrument);
    else if (key == "looking_for")
      take_text(v, s.looking_for);
    else if (key == "required_qty")
      take_int(v, s.required_qty);
    else if (key == "last_quote")
      take_text(v, s.last_quote);
    else if (key == "last_pnl")
      take_double(v, s.last_pnl);
    else if (key == "threshold")
      take_double(v, s.threshold);
    else if (key == "last_action")
      take_text(v, s.last_action);
    else if (key == "last_error")
      take_text(v, s.last_error);
    else if (key == "profile_version")
      take_int(v, s.profile_version);
    else if (key == "engine_version")
      take_text(v, s.engine_version);
  }
  return s;
}

std::string _now_iso() {
  return base::local_timestamp_now();
}

std::string format_last_action(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS+hh:mm": the time of day stands at 11..18.
  const std::string stamp = base::local_timestamp_now();
  std::string out = std::string("(").append(stamp, 11, 8).append(") ");
  out += text;
  return out;
}

Json status_snapshot(const RuntimeStatus& status) {
  const Json all = status.to_dict();
  Json snap = Json::object();
  for (const char* key :
       {"state", "instrument", "looking_for", "required_qty", "threshold", "last_quote", "last_pnl",
        "last_action", "profile_version", "engine_version"}) {
    snap[key] = all.at(key);
  }
  return snap;
}

void write_runtime_status(RuntimeStatus& status, const fs::path& path,
                          const StatusWriteOptions& options) {
  const fs::path target = path.empty() ? runtime_status_path() : path;
  status.heartbeat_at = _now_iso();

  // A temporary name of this writer's own: the watcher and the console's threads write at the
  // same moment, and a shared name would let one writer rename another's half-written file.
  const fs::path temp = base::unique_temp_sibling(target);
  const std::string content = base::dump_state_file(status.to_dict());
  try {
    try {
      base::write_file(temp, content);
    } catch (const base::OSError& e) {
      // The folder is there on all but the first write: it is made (again) only when missing,
      // sparing every heartbeat a look-up.
      if (!e.is_not_found() && e.code() != ENOTDIR) throw;
      make_parent_dirs(target);
      base::write_file(temp, content);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }

  // The status is rewritten every poll and means nothing after a restart of the system, so its
  // replace need not go to the disk at once.
  const ReplaceFunction& replace = options.replace ? options.replace : base::replace_volatile_file;
  platform::Clock& clock = options.clock ? *options.clock : platform::real_clock();
  try {
    for (int attempt = 1;; ++attempt) {
      try {
        replace(temp, target);
        if (options.sweep_dead_writers) base::remove_dead_writers_temp_files(target);
        return;
      } catch (const base::OSError& e) {
        // On Windows a reader holding the target open makes the rename fail for a moment with
        // access denied or a sharing violation; those pass, so they are worth waiting out.
        if (!e.is_permission_error()) throw;
        clock.sleep(REPLACE_RETRY_DELAY_SECONDS);
        if (attempt == REPLACE_RETRY_COUNT) throw;
      }
    }
  } catch (...) {
    // Each failed write would otherwise leave a file of its own unique name behind.
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

std::optional<RuntimeStatus> locked_read_modify_write_status(
    const std::function<std::optional<RuntimeStatus>(const RuntimeStatus& current)>& next,
    const fs::path& path, const StatusWriteOptions& options) {
  const fs::path target = path.empty() ? runtime_status_path() : path;
  const fs::path lock_path = runtime_status_lock_path(target);
  const double wait = options.lock_wait_seconds.value_or(-1.0);
  const auto take = [&]() -> std::unique_ptr<platform::FileLock> {
    if (wait < 0) return std::make_unique<platform::FileLock>(lock_path);
    return platform::FileLock::try_lock_for(lock_path, wait);
  };
  std::unique_ptr<platform::FileLock> lock;
  try {
    lock = take();
  } catch (const base::OSError& e) {
    // The first write of a run may come before the folder exists.
    if (!e.is_not_found()) throw;
    make_parent_dirs(target);
    lock = take();
  }
  if (!lock) {
    throw StatusLockTimeout(target.filename().string() + " is locked by another writer (waited " +
                            base::format_double(wait) + " s)");
  }
  std::optional<RuntimeStatus> record = next(read_runtime_status(target));
  if (record) write_runtime_status(*record, target, options);
  return record;
}

RuntimeStatus read_runtime_status(const fs::path& path) {
  const fs::path target = path.empty() ? runtime_status_path() : path;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return RuntimeStatus{};
  Json data;
  try {
    // Nothing the writers make comes near the cap: a bigger file is damage, whose reading
    // would hold up every heartbeat and start.
    const std::optional<std::string> text = base::read_file_within(target, STATUS_FILE_MAX_BYTES);
    if (!text) return corrupt_status();
    data = base::parse_json(*text);
  } catch (const base::OSError&) {
    return corrupt_status();
  } catch (const base::ValueError&) {
    // Not JSON, or not valid UTF-8: every caller needs a record, so both read as corrupt.
    return corrupt_status();
  }
  if (!data.is_object()) return RuntimeStatus{};
  return RuntimeStatus::from_dict(data);
}

}  // namespace orvane::app::state
