// The audit uploader: sends the audit log to the admin server, the records after the upload
// cursor, from the console's "audit-uploader" thread and once more at shutdown.
//
// A pass: with VELMO_ADMIN_URL set, every record after the cursor goes out in one request; on
// success the cursor file (audit_cursor.txt) moves to the last sent record that has an
// event_id, and audit_upload_status.json records the outcome in one of three shapes:
//   uploaded  {ok: true, last_upload_at, last_event_id, accepted, duplicates, pending: 0,
//              error: ""}
//   failed    {ok: false, last_attempt_at, last_event_id, pending, error, stale: true}
//   idle      {ok: true, last_event_id, pending: 0, stale: false, error: ""}
// The thread pauses 10 s after a pass; each failed pass stretches the pause by 1.5, up to
// 120 s, and an upload brings it back to 10 s. Passes without an admin URL or with nothing to
// send leave it as it is.
//
// A cursor that no record of the log carries (the log was replaced or cut) is a failed pass
// ("audit cursor not found", with the log's record count pending), never an idle one: nothing
// is sent, and the status says that the log and the server no longer agree. The uploader never
// changes the audit log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"

namespace orvane::app::web {

inline constexpr const char* AUDIT_UPLOADER_THREAD_NAME = "audit-uploader";
inline constexpr double UPLOAD_PERIOD_SECONDS = 10.0;
inline constexpr double UPLOAD_BACKOFF_FACTOR = 1.5;
inline constexpr double UPLOAD_MAX_PAUSE_SECONDS = 120.0;
inline constexpr std::string_view AUDIT_CURSOR_NOT_FOUND = "audit cursor not found";

// An upload that the admin client returned but that cannot be recorded: a reply that is no
// JSON object.
class AuditUploadError : public base::Error {
 public:
  using Error::Error;
};

// The cursor file's event id, trimmed; nothing when the file is missing or blank.
std::optional<std::string> read_audit_cursor();

class AuditUploader {
 public:
  // Reads the cursor file once; afterwards the cursor lives in memory. Read failures propagate.
  explicit AuditUploader(platform::Clock& clock = platform::real_clock());

  // One pass of the loop; returns the pause before the next one. Failures of the upload are
  // recorded in the status file; others (reading the log, writing the idle or failed status)
  // propagate and leave the pause as it was.
  double pass();

  // Passes for ever, pausing on the clock between them; a pass that fails outside the upload is
  // logged, and the pause after it grows as after a failed upload.
  [[noreturn]] void run();

  const std::optional<std::string>& cursor() const { return cursor_; }
  double pause() const { return pause_; }

 private:
  void fail_pause();

  platform::Clock& clock_;
  std::optional<std::string> cursor_;
  double pause_ = UPLOAD_PERIOD_SECONDS;
};

// The body of the "audit-uploader" thread: AuditUploader on the real clock; never returns.
[[noreturn]] void _uploader_loop();

// One pass at shutdown, from the cursor file, without retry: nothing pending writes nothing; a
// failed upload writes the failed status. Failures outside the upload propagate.
void _flush_audit_best_effort();

}  // namespace orvane::app::web
