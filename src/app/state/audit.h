// The audit log audit.jsonl: one JSON object per line, only ever appended to, by the watcher and
// the console at once; and the status of its last upload, audit_upload_status.json.
//
// Each record is written as one write of its whole line to a file opened for appending, while
// the appender holds the platform's file lock on the log itself: on Windows an append is a
// seek and a write, which two unlocked writers (the console and the watcher) interleave, losing
// lines. A line left unfinished (a crash or a full disk in the middle of an append) is ended
// before the next record, which would otherwise be glued onto it and lost with it. Readers pass
// over lines that are not JSON objects (such an unfinished line among them), so one bad line
// never stops the uploader.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "base/json.h"

namespace orvane::app::state {

inline constexpr std::array<std::string_view, 5> AUDIT_EVENTS = {"CALIBRATION", "SERVER", "PROFILE",
                                                                 "STATUS", "SETTINGS"};

// Older event names and the category each now belongs to.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9>
    LEGACY_EVENT_TO_CATEGORY = {{{"PROFILE_SAVED", "PROFILE"},
                                 {"PROFILE_RUNTIME_SAVED", "PROFILE"},
                                 {"PROFILE_REJECTED", "PROFILE"},
                                 {"WATCHER_STARTED", "STATUS"},
                                 {"WATCHER_STOPPED", "STATUS"},
                                 {"TRIGGER_RESULT", "STATUS"},
                                 {"SEND_ATTEMPT", "STATUS"},
                                 {"SEND_RESULT", "STATUS"},
                                 {"ERROR", "STATUS"}}};

// The trimmed name when it is a category, else the category of an older name, else "STATUS".
// Letter case counts.
std::string normalize_audit_event(std::string_view event);

struct AuditAppend {
  std::string event_detail;
  base::Json detail;           // an object; anything else is recorded as {}
  base::Json fields;           // extra members in order (an object); the base keys are dropped
  std::filesystem::path path;  // empty: audit_path()
};

// Appends {event_id, timestamp, event, event_detail, detail, ...fields} as one line (", " and
// ": " separators, non-ASCII unescaped, CR LF), after a CR LF when the log ends in the middle of
// a line, and returns the new event_id (a random UUID). Creates the folder and the file. Raises
// every failure (base::OSError, or the JSON writer's error for text that is not UTF-8); nothing
// is retried.
std::string append_audit(std::string_view event, const AuditAppend& args = {});

// The records of the log in file order, read lazily: nothing is opened until the first next().
// With a cursor, only the records after the first one whose event_id equals it (none when no
// record carries it); until that record, a line that holds neither the cursor's text nor a
// backslash (which an escaped id would need) cannot carry it and is passed over undecoded.
// Blank lines, lines that are not valid JSON or UTF-8, and JSON values
// that are not objects are passed over. Lines end at LF, CR LF or a bare CR.
class AuditReader {
 public:
  AuditReader(std::filesystem::path path, std::optional<std::string> after_id);
  AuditReader(AuditReader&&) noexcept;
  AuditReader& operator=(AuditReader&&) noexcept;
  ~AuditReader();

  // The next record, or nullopt when the log is exhausted (or missing). Raises base::OSError
  // when the file cannot be read.
  std::optional<base::Json> next();
  // Whether the cursor's record has been read (always, without a cursor): once next() has
  // returned nullopt, false means that no record carries the cursor.
  bool cursor_found() const noexcept { return found_; }

 private:
  // The next line without its end, a view into the buffer valid until the next call; nullopt
  // at the end of the file.
  std::optional<std::string_view> next_line();
  bool fill();

  std::filesystem::path path_;
  std::optional<std::string> after_id_;
  bool found_;
  bool started_ = false;
  bool done_ = false;
  std::unique_ptr<std::ifstream> in_;
  std::string buffer_;  // bytes read and not yet split off, from buffer_[pos_]
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// `path` empty: audit_path(); `after_id` absent: from the first record.
AuditReader iter_audit(const std::filesystem::path& path = {},
                       std::optional<std::string> after_id = std::nullopt);

// Detail objects, one per category; each returns a new object with its keys in fixed order.

// profile_name, velmo_chat_title, excel_workbook, excel_sheet, mode (whole number; 0 when
// blank), loop (loop, else sent_after). `profile` is a profile's to_dict() form or any
// object; anything else counts as empty. Raises base::ValueError / base::TypeError when the
// mode is not blank and is no whole number.
base::Json profile_detail(const base::Json& profile);
// target, quantity, looking_for, threshold_op ("<=" when blank), threshold, yield_input_cell,
// output_cell, yield_prefix, position_check ("—" when missing).
base::Json settings_detail(const base::Json& profile);
base::Json profile_detail(const TraderProfile& profile);
base::Json settings_detail(const TraderProfile& profile);
base::Json calibration_detail(const base::Json& mode = "", std::string_view click_window = "",
                              const base::Json& send_input_x = nullptr,
                              const base::Json& send_input_y = nullptr);
base::Json server_detail(std::string_view host = "", const base::Json& port = nullptr);

// The optional values of a status detail; null means not given.
struct StatusDetailArgs {
  base::Json snapshot;  // an object used in place of the status when given
  base::Json total_ms;
  base::Json excel_ms;
  base::Json send_ms;
  base::Json mode;
  base::Json raw_line;
  base::Json sent_message;
};

// state, target, quantity, looking_for, threshold, last_quote, last_output, last_action, then
// total_ms, excel_ms, send_ms, mode, raw_line, sent_message where they have values. A given
// argument wins over the value of the same key in the status or snapshot.
base::Json status_detail(const RuntimeStatus& status, const StatusDetailArgs& args = {});
// `status` an object of runtime-status or detail keys; anything else gives no values.
base::Json status_detail(const base::Json& status = nullptr, const StatusDetailArgs& args = {});

// A timing to one decimal place (".1f", ties to even, read back); null, "" and values that
// are no number give nullopt.
std::optional<double> _kpi_ms(const base::Json& value);

// Replaces audit_upload_status.json with `payload` in one rename. Raises every failure.
void write_audit_upload_status(const base::Json& payload);
// The stored object; no file: {ok: true, pending: 0, stale: false}; unreadable, not UTF-8 or
// not JSON: {ok: false, pending: 0, stale: true, error: "status unreadable"}; JSON that is no
// object: {ok: false, stale: true}.
base::Json read_audit_upload_status();

}  // namespace orvane::app::state
