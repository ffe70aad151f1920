#include "app/web/audit_uploader.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "app/admin_client.h"
#include "app/audit.h"
#include "app/identity.h"
#include "app/paths.h"
#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "core/logger.h"

namespace orvane::app::web {

namespace fs = std::filesystem;
using base::Json;

namespace {

// The records to send after a cursor, read in one pass over the log.
struct Pending {
  Json rows = Json::array();
  bool cursor_found = true;
  std::size_t records = 0;  // every record of the log
};

const std::string* event_id_of(const Json& record) {
  const auto it = record.find("event_id");
  if (it == record.end() || !it->is_string()) return nullptr;
  const std::string& id = it->get_ref<const std::string&>();
  return id.empty() ? nullptr : &id;
}

Pending collect_pending(const std::optional<std::string>& cursor) {
  Pending pending;
  pending.cursor_found = !cursor.has_value();
  AuditReader reader = iter_audit();
  while (std::optional<Json> record = reader.next()) {
    ++pending.records;
    if (pending.cursor_found) {
      pending.rows.push_back(std::move(*record));
    } else if (const std::string* id = event_id_of(*record); id && *id == *cursor) {
      pending.cursor_found = true;
    }
  }
  return pending;
}

double unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Json id_or_null(const std::optional<std::string>& cursor) {
  return cursor ? Json(*cursor) : Json(nullptr);
}

Json member_or_null(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

void write_failed(const std::optional<std::string>& cursor, std::size_t pending,
                  const std::string& error) {
  Json status = Json::object();
  status["ok"] = false;
  status["last_attempt_at"] = unix_now();
  status["last_event_id"] = id_or_null(cursor);
  status["pending"] = pending;
  status["error"] = error;
  status["stale"] = true;
  write_audit_upload_status(status);
}

void write_idle(const std::optional<std::string>& cursor) {
  Json status = Json::object();
  status["ok"] = true;
  status["last_event_id"] = id_or_null(cursor);
  status["pending"] = 0;
  status["stale"] = false;
  status["error"] = "";
  write_audit_upload_status(status);
}

// Sends `rows` and records the upload. `cursor` moves as soon as the server has the records,
// to the last of them that has an event id, so a failure after that point does not send them
// again from this process. Every failure is raised.
void upload(const std::string& url, const Json& rows, std::optional<std::string>& cursor) {
  const DeviceRecord device = load_identity().second;
  const Json reply = upload_audit_batch(url, device, rows);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (const std::string* id = event_id_of(*it)) {
      cursor = *id;
      break;
    }
  }
  const fs::path cursor_file = audit_cursor_path();
  base::make_dirs(cursor_file.parent_path());
  base::write_file(cursor_file, cursor.value_or(""));
  if (!reply.is_object()) throw AuditUploadError("Admin reply is not a JSON object");
  Json status = Json::object();
  status["ok"] = true;
  status["last_upload_at"] = unix_now();
  status["last_event_id"] = id_or_null(cursor);
  status["accepted"] = member_or_null(reply, "accepted");
  status["duplicates"] = member_or_null(reply, "duplicates");
  status["pending"] = 0;
  status["error"] = "";
  write_audit_upload_status(status);
}

// One guarded upload of what is pending; false when it failed (the failure is recorded).
bool upload_recorded(const std::string& url, const Pending& pending,
                     std::optional<std::string>& cursor) {
  if (!pending.cursor_found) {
    write_failed(cursor, pending.records, std::string(AUDIT_CURSOR_NOT_FOUND));
    return false;
  }
  try {
    upload(url, pending.rows, cursor);
    return true;
  } catch (const std::exception& e) {
    write_failed(cursor, pending.rows.size(), e.what());
  } catch (...) {
    write_failed(cursor, pending.rows.size(), "unknown error");
  }
  return false;
}

}  // namespace

std::optional<std::string> read_audit_cursor() {
  const fs::path path = audit_cursor_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::string cursor = base::strip(base::read_file(path));
  if (cursor.empty()) return std::nullopt;
  return cursor;
}

AuditUploader::AuditUploader(platform::Clock& clock)
    : clock_(clock), cursor_(read_audit_cursor()) {}

double AuditUploader::pass() {
  const std::string url = admin_url();
  if (url.empty()) return pause_;
  const Pending pending = collect_pending(cursor_);
  if (pending.cursor_found && pending.rows.empty()) {
    write_idle(cursor_);
  } else if (upload_recorded(url, pending, cursor_)) {
    pause_ = UPLOAD_PERIOD_SECONDS;
  } else {
    fail_pause();
  }
  return pause_;
}

void AuditUploader::fail_pause() {
  pause_ = std::min(pause_ * UPLOAD_BACKOFF_FACTOR, UPLOAD_MAX_PAUSE_SECONDS);
}

void AuditUploader::run() {
  for (;;) {
    try {
      pass();
    } catch (const std::exception& e) {
      core::program_logger().error("audit upload pass failed: {}", e.what());
      fail_pause();
    } catch (...) {
      core::program_logger().error("audit upload pass failed");
      fail_pause();
    }
    clock_.sleep(pause_);
  }
}

void _uploader_loop() {
  std::optional<AuditUploader> uploader;
  while (!uploader) {
    try {
      uploader.emplace();
    } catch (const std::exception& e) {
      // An unreadable cursor file: try again later rather than end the thread.
      core::program_logger().error("audit cursor unreadable: {}", e.what());
      platform::real_clock().sleep(UPLOAD_PERIOD_SECONDS);
    }
  }
  uploader->run();
}

void _flush_audit_best_effort() {
  const std::string url = admin_url();
  if (url.empty()) return;
  std::optional<std::string> cursor = read_audit_cursor();
  const Pending pending = collect_pending(cursor);
  if (pending.cursor_found && pending.rows.empty()) return;
  upload_recorded(url, pending, cursor);
}

}  // namespace orvane::app::web
