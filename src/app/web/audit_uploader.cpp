#include "app/web/audit_uploader.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "app/admin/admin_client.h"
#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/paths.h"
#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "core/logger.h"

namespace orvane::app::web {

namespace fs = std::filesystem;
using base::Json;

namespace {

const std::string* event_id_of(const Json& record) {
  const auto it = record.find("event_id");
  if (it == record.end() || !it->is_string()) return nullptr;
  const std::string& id = it->get_ref<const std::string&>();
  return id.empty() ? nullptr : &id;
}

// The records to send after a cursor, each already in the form the request carries it, so that
// a pass holds what it sends and no more.
struct Pending {
  std::string events = "[";  // the request's "events" array, closed by take_events()
  std::size_t count = 0;
  bool cursor_found = true;
  std::size_t records = 0;  // when the cursor was not found: every record of the log
  // The last pending record that has an event id: where the cursor moves after the upload.
  std::optional<std::string> last_id;

  void add(const Json& record) {
    if (count++ > 0) events += ", ";
    events += base::dump_json(record, base::REQUEST_LAYOUT);
    if (const std::string* id = event_id_of(record)) last_id = *id;
  }
  // The array's text, closed; the pending records are then held only by the request.
  std::string take_events() {
    events += ']';
    return std::move(events);
  }
};

// The records after the first one that carries the cursor's event id, every record without a
// cursor: the log is read from its start on every pass, so a later pass selects what a console
// started anew would, whatever the log holds before the cursor's record (the same id twice, or
// lines changed since). The reader passes over the lines that cannot carry the cursor without
// decoding them, so that looking for it costs little more than reading the file.
Pending collect_pending(const std::optional<std::string>& cursor) {
  Pending pending;
  const fs::path log = state::audit_path();
  state::AuditReader reader = state::iter_audit(log, cursor);
  while (std::optional<Json> record = reader.next()) pending.add(*record);
  pending.cursor_found = reader.cursor_found();
  if (!pending.cursor_found) {
    state::AuditReader all = state::iter_audit(log);
    while (all.next()) ++pending.records;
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
  state::write_audit_upload_status(status);
}

void write_idle(const std::optional<std::string>& cursor) {
  Json status = Json::object();
  status["ok"] = true;
  status["last_event_id"] = id_or_null(cursor);
  status["pending"] = 0;
  status["stale"] = false;
  status["error"] = "";
  state::write_audit_upload_status(status);
}

// Sends the pending records and records the upload. `cursor` moves as soon as the server has
// the records, to the last of them that has an event id, so a failure after that point does
// not send them again from this process. Every failure is raised.
void upload(const std::string& url, Pending& pending, std::optional<std::string>& cursor) {
  const identity::DeviceRecord device = identity::load_identity().second;
  const Json reply = admin::upload_audit_events(url, device, pending.take_events());
  if (pending.last_id) cursor = pending.last_id;
  const fs::path cursor_file = state::audit_cursor_path();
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
  state::write_audit_upload_status(status);
}

// One guarded upload of what is pending; false when it failed (the failure is recorded).
bool upload_recorded(const std::string& url, Pending& pending, std::optional<std::string>& cursor) {
  if (!pending.cursor_found) {
    write_failed(cursor, pending.records, std::string(AUDIT_CURSOR_NOT_FOUND));
    return false;
  }
  try {
    upload(url, pending, cursor);
    return true;
  } catch (const std::exception& e) {
    write_failed(cursor, pending.count, e.what());
  } catch (...) {
    write_failed(cursor, pending.count, "unknown error");
  }
  return false;
}

}  // namespace

std::optional<std::string> read_audit_cursor() {
  const fs::path path = state::audit_cursor_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::string cursor = base::strip(base::read_file(path));
  if (cursor.empty()) return std::nullopt;
  return cursor;
}

AuditUploader::AuditUploader(platform::Clock& clock)
    : clock_(clock), cursor_(read_audit_cursor()) {}

double AuditUploader::pass() {
  const std::string url = identity::admin_url();
  if (url.empty()) return pause_;
  Pending pending = collect_pending(cursor_);
  if (pending.cursor_found && pending.count == 0) {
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
  const std::string url = identity::admin_url();
  if (url.empty()) return;
  std::optional<std::string> cursor = read_audit_cursor();
  Pending pending = collect_pending(cursor);
  if (pending.cursor_found && pending.count == 0) return;
  upload_recorded(url, pending, cursor);
}

}  // namespace orvane::app::web
