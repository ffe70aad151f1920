/*
 * Writes audit records to a log of one JSON object per line, reads them back lazily, and keeps the
 * status of the log's upload in a file of its own. The detail functions turn loosely typed values
 * into objects with a fixed key order, in the form append_audit takes as its detail. append_audit
 * and AuditReader share nothing but the file: the writer holds a lock, the reader takes none and
 * passes over damaged lines. In the reader, next() asks next_line() for text, which asks fill()
 * for bytes, and all three work on one buffer.
 */
#include "app/state/audit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "app/state/deploy_mode.h"
#include "app/state/paths.h"
#include "base/error.h"
#include "base/file.h"
#include "base/format.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "core/perf_log.h"
#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;

const Json& null_json() {
  // Static, so that member() can hand out a reference to it that outlives the call.
  static const Json null_value;
  return null_value;
}

// The member `key` of `values`, or null when it is missing.
const Json& member(const Json& values, std::string_view key) {
  if (!values.is_object()) return null_json();
  const auto it = values.find(key);
  return it == values.end() ? null_json() : *it;
}

// Absent, null, false, zero, or an empty text or collection.
bool is_blank(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    // NaN compares unequal to zero, so it is not blank, while -0.0 is.
    case Json::value_t::number_float:
      return v.get<double>() == 0.0;
    case Json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return v.empty();
    default:
      return false;
  }
}

// A text unchanged; any other value in its ordinary printed form (7, 2.5, True, [...]).
std::string as_text(const Json& v) {
  return v.is_string() ? v.get<std::string>() : base::quote_value(v);
}

std::string blank_or_text(const Json& v) {
  return is_blank(v) ? std::string() : as_text(v);
}

// The first of `keys` whose value is not blank, as text; "" when all are blank.
std::string first_text(const Json& values, std::string_view key, std::string_view fallback) {
  // Zero, false and empty values also fall through to the second key, unlike in first_present().
  const Json& v = member(values, key);
  if (!is_blank(v)) return as_text(v);
  return blank_or_text(member(values, fallback));
}

// `key` when present and not null, else `fallback` (null when missing).
Json first_present(const Json& values, std::string_view key, std::string_view fallback) {
  // Only null falls through, so a real zero is kept: quantity 0 beside required_qty 5 gives 0,
  // where first_text() would give "5".
  const Json& v = member(values, key);
  return v.is_null() ? member(values, fallback) : v;
}

// Returns a copy. The caller must keep it in a local variable, since member() returns references
// into it.
Json as_values(const Json& v) {
  return v.is_object() ? v : Json::object();
}

// The keys append_audit() sets itself. Extra fields with these names are skipped, so they cannot
// replace the id that is returned to the caller.
bool is_base_key(std::string_view key) {
  return key == "event" || key == "timestamp" || key == "event_detail" || key == "detail" ||
         key == "event_id";
}

void make_parent_dirs(const fs::path& target) {
  if (target.has_parent_path()) base::make_dirs(target.parent_path());
}

Json upload_status_row(bool ok, bool stale) {
  Json row = Json::object();
  row["ok"] = ok;
  row["pending"] = 0;
  row["stale"] = stale;
  return row;
}

}  // namespace

// " PROFILE_SAVED " is trimmed, matches no category, and becomes PROFILE through the older names;
// "profile" matches neither table and ends as STATUS.
std::string normalize_audit_event(std::string_view event) {
  const std::string name = base::strip(event);
  for (std::string_view category : AUDIT_EVENTS) {
    if (name == category) return name;
  }
  for (const auto& [old_name, category] : LEGACY_EVENT_TO_CATEGORY) {
    if (name == old_name) return std::string(category);
  }
  return "STATUS";
}

std::string append_audit(std::string_view event, const AuditAppend& args) {
  Json record = Json::object();
  record["event_id"] = base::random_uuid();
  record["timestamp"] = base::local_timestamp_now();
  record["event"] = normalize_audit_event(event);
  record["event_detail"] = args.event_detail;
  record["detail"] = args.detail.is_object() ? args.detail : Json::object();
  if (args.fields.is_object()) {
    for (const auto& [key, value] : args.fields.items()) {
      if (!is_base_key(key)) record[key] = value;
    }
  }
  const fs::path target = args.path.empty() ? audit_path() : args.path;
  // Serialised first, so a record that cannot be written leaves nothing behind; then one
  // write of the whole line under the log's lock, so that no other appender comes between the
  // test of the log's end and the write.
  std::string line = "\r\n";
  line += base::dump_json(record, base::AUDIT_LAYOUT);
  line += "\r\n";
  // The folder has to come first, because the lock is taken on the log itself, which lies in that
  // folder.
  make_parent_dirs(target);
  const platform::FileLock lock(target);
  const bool torn = base::ends_mid_line(target);
  // The leading CR LF is used only after a torn line. If the log ends in {"a":1 the new record
  // starts on a fresh line and only the fragment is lost; otherwise the two characters are cut
  // off, so no blank line appears.
  base::append_file(target, torn ? std::string_view(line) : std::string_view(line).substr(2));
  return record["event_id"].get<std::string>();
}

// found_ is set from the member after_id_, not from the moved-from parameter. This relies on
// after_id_ being declared before found_, since members are initialised in order of declaration.
AuditReader::AuditReader(fs::path path, std::optional<std::string> after_id)
    : path_(std::move(path)), after_id_(std::move(after_id)), found_(!after_id_) {}
AuditReader::AuditReader(AuditReader&&) noexcept = default;
AuditReader& AuditReader::operator=(AuditReader&&) noexcept = default;
AuditReader::~AuditReader() = default;

// Adds up to one chunk behind the unread bytes and tells whether any arrived. It moves and may
// reallocate the buffer, so every view handed out earlier becomes invalid, and so does any index
// not counted from pos_.
bool AuditReader::fill() {
  constexpr std::size_t CHUNK = 64 * 1024;
  if (eof_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t had = buffer_.size();
  buffer_.resize(had + CHUNK);
  errno = 0;
  in_->read(buffer_.data() + had, static_cast<std::streamsize>(CHUNK));
  // Only bad() is a failure. A short read at the end of the file sets the fail and eof bits too,
  // and its bytes must still be used.
  if (in_->bad()) throw base::OSError::from_errno(errno ? errno : EIO, path_.string());
  buffer_.resize(had + static_cast<std::size_t>(in_->gcount()));
  // Set only when a read brings nothing. After a short last chunk the stream is no longer good, so
  // the next read extracts zero bytes and ends up here.
  if (in_->gcount() == 0) eof_ = true;
  return !eof_;
}

// Searches the unread bytes for a line end and fills the buffer until one is found or the file
// ends. scanned counts from pos_, so it stays right when fill() moves the unread bytes to the
// front, and a line longer than a chunk is not searched again from its start.
std::optional<std::string_view> AuditReader::next_line() {
  std::size_t scanned = 0;  // bytes after pos_ known to hold no line end
  for (;;) {
    const auto line_end =
        std::find_if(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + scanned), buffer_.end(),
                     [](char c) { return c == '\r' || c == '\n'; });
    const std::size_t end = line_end == buffer_.end()
                                ? std::string::npos
                                : static_cast<std::size_t>(line_end - buffer_.begin());
    if (end == std::string::npos) {
      scanned = buffer_.size() - pos_;
      if (!fill()) break;
      continue;
    }
    if (buffer_[end] == '\r' && end + 1 == buffer_.size() && !eof_) {
      // A CR at the end of what was read: its LF may follow, and CR LF is one line end.
      scanned = end - pos_;
      // The result can be ignored: if nothing follows, eof_ is now set, the test above fails on
      // the next pass, and the CR counts as a line end by itself.
      fill();
      continue;
    }
    const bool cr_lf = buffer_[end] == '\r' && end + 1 < buffer_.size() && buffer_[end + 1] == '\n';
    // For "ab\r\ncd" with pos_ 0, end is 2 and stop is 4: the view is "ab" and the next line
    // starts at "cd".
    const std::size_t stop = end + (cr_lf ? 2 : 1);
    const std::string_view line(buffer_.data() + pos_, end - pos_);
    pos_ = stop;
    return line;
  }
  // A log that ends with a line end has nothing left here, so no extra empty line is reported.
  if (pos_ == buffer_.size()) return std::nullopt;
  // The last line, without a line end.
  const std::string_view line(buffer_.data() + pos_, buffer_.size() - pos_);
  pos_ = buffer_.size();
  return line;
}

// Opens the log on the first call, then returns one record per call. Once done_ is set, each later
// call gives nullopt, even if the log has grown since; following it further takes a new reader
// with the last event_id as cursor.
std::optional<Json> AuditReader::next() {
  if (done_) return std::nullopt;
  if (!started_) {
    started_ = true;
    if (path_.empty()) path_ = audit_path();
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec)) {
      done_ = true;
      return std::nullopt;
    }
    errno = 0;
    in_ = std::make_unique<std::ifstream>(path_, std::ios::binary);
    if (!in_->is_open()) {
      // Set before the throw, so that a further call ends quietly instead of reading from a stream
      // that never opened.
      done_ = true;
      throw base::OSError::from_errno(errno ? errno : EIO, path_.string());
    }
  }
  while (std::optional<std::string_view> raw = next_line()) {
    const std::string_view line = base::strip_view(*raw);
    if (line.empty()) continue;
    // A cheap filter only. A line that mentions the cursor elsewhere, say in its detail, gets past
    // it and is settled by the event_id comparison below.
    if (!found_ && line.find(*after_id_) == std::string_view::npos &&
        line.find('\\') == std::string_view::npos) {
      continue;
    }
    Json value;
    try {
      value = base::parse_json(line);
    } catch (const base::ValueError&) {
      // Not JSON, or not UTF-8: a damaged line, or one caught while it was being written.
      continue;
    }
    // Only objects are records; anything else would have no event_id to follow.
    if (!value.is_object()) continue;
    if (!found_) {
      const Json& id = member(value, "event_id");
      if (id.is_string() && id.get<std::string>() == *after_id_) found_ = true;
      // The cursor's own record is consumed here too, so the first record returned is the one
      // after it.
      continue;
    }
    return value;
  }
  done_ = true;
  in_.reset();
  return std::nullopt;
}

AuditReader iter_audit(const fs::path& path, std::optional<std::string> after_id) {
  return AuditReader(path, std::move(after_id));
}

Json profile_detail(const Json& profile) {
  const Json values = as_values(profile);
  Json out = Json::object();
  out["profile_name"] = blank_or_text(member(values, "profile_name"));
  out["velmo_chat_title"] = blank_or_text(member(values, "velmo_chat_title"));
  out["excel_workbook"] = blank_or_text(member(values, "excel_workbook"));
  out["excel_sheet"] = blank_or_text(member(values, "excel_sheet"));
  const Json& mode = member(values, "mode");
  // Blank is tested first, so null, "" and false give 0 without reaching read_int(), which raises
  // for values that are no whole number.
  out["mode"] = is_blank(mode) ? 0 : base::read_int(mode);
  out["loop"] = first_text(values, "loop", "sent_after");
  return out;
}

Json settings_detail(const Json& profile) {
  const Json values = as_values(profile);
  Json out = Json::object();
  out["target"] = first_text(values, "target", "instrument");
  out["quantity"] = first_present(values, "quantity", "required_qty");
  out["looking_for"] = blank_or_text(member(values, "looking_for"));
  const Json& op = member(values, "threshold_op");
  out["threshold_op"] = is_blank(op) ? std::string("<=") : as_text(op);
  // Copied as it is, so a threshold of 0 stays 0 and a missing one is null; blank_or_text() would
  // turn both into "".
  out["threshold"] = member(values, "threshold");
  out["yield_input_cell"] = blank_or_text(member(values, "yield_input_cell"));
  out["output_cell"] = first_text(values, "output_cell", "pnl_cell");
  out["yield_prefix"] = member(values, "yield_prefix");
  const Json& check = member(values, "position_check");
  // Only null and "" become the dash; false and 0 are kept as given.
  out["position_check"] = check.is_null() || check == "" ? Json("\u2014") : check;
  return out;
}

Json profile_detail(const TraderProfile& profile) {
  return profile_detail(profile.to_dict());
}
Json settings_detail(const TraderProfile& profile) {
  return settings_detail(profile.to_dict());
}

Json calibration_detail(const Json& mode, std::string_view click_window, const Json& send_input_x,
                        const Json& send_input_y) {
  Json out = Json::object();
  out["mode"] = mode;
  out["click_window"] = std::string(click_window);
  out["send_input_x"] = send_input_x;
  out["send_input_y"] = send_input_y;
  return out;
}

Json server_detail(std::string_view host, const Json& port) {
  Json out = Json::object();
  out["host"] = std::string(host);
  out["port"] = port;
  out["engine_version"] = std::string(ENGINE_VERSION);
  return out;
}

// Rounds by way of text: the number is printed by core::_ms and parsed again, so 12.25 gives 12.2.
// Booleans are taken as numbers.
std::optional<double> _kpi_ms(const Json& value) {
  if (value.is_null() || value == "") return std::nullopt;
  std::optional<double> number;
  if (value.is_number() || value.is_boolean()) {
    number = base::read_number(value);
  } else if (value.is_string()) {
    number = base::parse_number_text(value.get<std::string>());
  }
  if (!number) return std::nullopt;
  return base::parse_number_text(core::_ms(*number));
}

// Renames the status members to the detail keys (instrument to target, required_qty to quantity,
// last_pnl to last_output) and leaves the rest to the overload below. With a snapshot the status
// is not read at all.
Json status_detail(const RuntimeStatus& status, const StatusDetailArgs& args) {
  if (!args.snapshot.is_null()) return status_detail(Json(nullptr), args);
  Json values = Json::object();
  values["state"] = status.state;
  values["target"] = status.instrument;
  values["quantity"] = status.required_qty ? Json(*status.required_qty) : Json(nullptr);
  values["looking_for"] = status.looking_for;
  values["threshold"] = status.threshold ? Json(*status.threshold) : Json(nullptr);
  values["last_quote"] = status.last_quote ? Json(*status.last_quote) : Json(nullptr);
  values["last_output"] = status.last_pnl ? Json(*status.last_pnl) : Json(nullptr);
  values["last_action"] = status.last_action ? Json(*status.last_action) : Json(nullptr);
  return status_detail(values, args);
}

Json status_detail(const Json& status, const StatusDetailArgs& args) {
  // The snapshot replaces the status as a whole, not key by key. One that is neither null nor an
  // object gives no values, and the status is still not consulted.
  const Json values = args.snapshot.is_null() ? as_values(status) : as_values(args.snapshot);
  Json out = Json::object();
  out["state"] = blank_or_text(member(values, "state"));
  out["target"] = first_text(values, "target", "instrument");
  out["quantity"] = first_present(values, "quantity", "required_qty");
  out["looking_for"] = blank_or_text(member(values, "looking_for"));
  out["threshold"] = member(values, "threshold");
  // Becomes text, with null and 0 both giving "", whereas last_output on the next line keeps its
  // type and its zero.
  out["last_quote"] = blank_or_text(member(values, "last_quote"));
  out["last_output"] = first_present(values, "last_output", "last_pnl");
  out["last_action"] = blank_or_text(member(values, "last_action"));

  auto given = [&](const Json& arg, std::string_view key) -> const Json& {
    return arg.is_null() ? member(values, key) : arg;
  };
  for (auto [arg, key] :
       {std::pair{&args.total_ms, "total_ms"}, std::pair{&args.excel_ms, "excel_ms"},
        std::pair{&args.send_ms, "send_ms"}}) {
    // A timing that is no number leaves its key out, rather than storing null.
    if (const std::optional<double> ms = _kpi_ms(given(*arg, key))) out[key] = *ms;
  }
  const Json& mode = given(args.mode, "mode");
  if (!mode.is_null() && mode != "") {
    try {
      out["mode"] = base::read_int(mode);
    } catch (const base::Error&) {
      out["mode"] = mode;  // kept as it is when it is no whole number
    }
  }
  for (auto [arg, key] :
       {std::pair{&args.raw_line, "raw_line"}, std::pair{&args.sent_message, "sent_message"}}) {
    const Json& v = given(*arg, key);
    if (v.is_null()) continue;
    // Only null and the empty text are left out; a 0 becomes "0" and is kept.
    std::string text = as_text(v);
    if (!text.empty()) out[key] = std::move(text);
  }
  return out;
}

void write_audit_upload_status(const Json& payload) {
  // The payload is turned into text before atomic_write() runs, so a payload that cannot be
  // written out leaves the stored status as it was.
  base::atomic_write(audit_upload_status_path(), base::dump_state_file(payload));
}

Json read_audit_upload_status() {
  const fs::path target = audit_upload_status_path();
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return upload_status_row(true, false);
  Json data;
  try {
    data = base::parse_json(base::read_file(target));
  } catch (const base::Error&) {
    // A read failure, text that is not JSON or not UTF-8: the status route must still answer.
    Json row = upload_status_row(false, true);
    row["error"] = "status unreadable";
    return row;
  }
  if (data.is_object()) return data;
  // Valid JSON of the wrong kind: this row has no pending or error member, so callers cannot count
  // on either.
  Json row = Json::object();
  row["ok"] = false;
  row["stale"] = true;
  return row;
}

}  // namespace orvane::app::state
