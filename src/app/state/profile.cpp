/*
 * Checks a trader profile and moves it between its record, a JSON mapping, the policy payload and
 * the files on disk. for_each_field is the single list of names that both to_dict and from_dict
 * walk, so the two directions stay in step. A load parses, fills a record and then validates; a
 * save validates a copy, settles its version and hands the mapping to atomic_write_json. Policy
 * comparison and the preferences snapshot both start from policy_payload, which normalises values
 * that the record itself keeps as given.
 */
#include "app/state/profile.h"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "app/state/field_values.h"
#include "app/state/paths.h"
#include "app/state/side_map.h"
#include "base/file.h"
#include "base/format.h"
#include "base/read.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

// The last column (XFD) and the last row of a worksheet.
constexpr std::int64_t LAST_COLUMN = 16384;
constexpr std::int64_t LAST_ROW = 1048576;

// One to three ASCII letters, then one to seven decimal digits (any script's digits). With
// `on_sheet`, also a cell that a worksheet has: the pattern alone lets through row 0, columns
// past XFD and rows past 1048576, which the workbook refuses only when a watch starts.
bool is_cell_address(const std::string& trimmed, bool on_sheet) {
  std::u32string text;
  try {
    // Works on code points, since the limits below count characters and a digit of another script
    // takes several bytes in UTF-8.
    text = base::utf8_to_utf32(trimmed);
  } catch (const base::UnicodeError&) {
    return false;
  }
  std::size_t letters = 0;
  std::int64_t column = 0;
  // Stops after a fourth letter, which is enough to tell "ABCD1" from a three-letter column and
  // keeps the column number small.
  while (letters < text.size() && letters < 4 && text[letters] < 0x80 &&
         ((text[letters] >= 'A' && text[letters] <= 'Z') ||
          (text[letters] >= 'a' && text[letters] <= 'z'))) {
    // Counts columns in base 26 with A as 1; the 0x20 bit folds upper case to lower. XFD gives 24,
    // then 24*26+6 = 630, then 630*26+4 = 16384, the last column.
    column = column * 26 + ((text[letters] | 0x20) - 'a' + 1);
    ++letters;
  }
  if (letters < 1 || letters > 3) return false;
  const std::size_t digits = text.size() - letters;
  // Seven digits at most keep the row at 9999999 or below, so the sum cannot overflow.
  if (digits < 1 || digits > 7) return false;
  std::int64_t row = 0;
  for (std::size_t i = letters; i < text.size(); ++i) {
    const int digit = base::decimal_digit_value(text[i]);
    if (digit < 0) return false;
    row = row * 10 + digit;
  }
  // "E0" passes the pattern with row 0 and is refused only when on_sheet is set.
  return !on_sheet || (column <= LAST_COLUMN && row >= 1 && row <= LAST_ROW);
}

// Groups of ASCII digits joined by single "-": 25-10, 7, 2024-03-15.
bool is_instrument_code(const std::string& trimmed) {
  if (trimmed.empty()) return false;
  // True at the start and after each "-", so a leading, doubled or trailing "-" is refused: "25-"
  // ends with it still true.
  bool need_digit = true;
  for (char c : trimmed) {
    if (c >= '0' && c <= '9') {
      need_digit = false;
    } else if (c == '-' && !need_digit) {
      need_digit = true;
    } else {
      return false;
    }
  }
  return !need_digit;
}

// Stricter than the other numeric checks: an integer or an equal float passes, but a text holding
// the same digits does not.
bool is_schema_version(const base::Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>() == PROFILE_SCHEMA_VERSION;
  if (v.is_number_float()) return v.get<double>() == PROFILE_SCHEMA_VERSION;
  return false;
}

// A text field trimmed for a check; nullopt when it holds something other than a text.
std::optional<std::string> trimmed_text(const base::Json& v) {
  auto text = text_or_empty(v);
  if (!text) return std::nullopt;
  return base::strip(*text);
}

// A value that is not a text counts as blank, so a field that gets past this check holds a text.
bool blank(const base::Json& v) {
  auto text = trimmed_text(v);
  return !text || text->empty();
}

// How strictly a cell is checked: validate's pattern (files and drafts may leave cells unset),
// a cell that a worksheet has, and that cell required.
struct CellRule {
  bool allow_empty;
  bool on_sheet;
};
// An empty cell passes the first two rules, "E0" passes only the first, and "D19" passes all
// three.
constexpr CellRule PATTERN{.allow_empty = true, .on_sheet = false};
constexpr CellRule ON_SHEET{.allow_empty = true, .on_sheet = true};
constexpr CellRule REQUIRED{.allow_empty = false, .on_sheet = true};

// A value that is not a text skips both returns and is refused, even where an empty cell is
// allowed.
void check_cell(std::string_view field, const base::Json& value, CellRule rule) {
  auto text = trimmed_text(value);
  if (text && text->empty() && rule.allow_empty) return;
  if (text && is_cell_address(*text, rule.on_sheet)) return;
  const std::string shown = text ? base::quote_text(*text) : base::quote_value(value);
  throw ProfileError(std::string(field) + " must be a cell like D19, got " + shown);
}

void check_finite(std::string_view field, const base::Json& value) {
  double number = 0.0;
  try {
    number = base::read_number(value);
  } catch (const base::Error&) {
    return;
  }
  if (!std::isfinite(number)) {
    throw ProfileError(std::string(field) + " must be a finite number, got " +
                       base::quote_value(value));
  }
}

std::string lowered_sent_after(const base::Json& v) {
  if (is_falsy(v)) return "";
  return base::to_lower(base::strip(text_form(v)));
}

// An absent key and a key held as null both come back as null, so callers treat them alike.
base::Json member(const base::Json& data, std::string_view key) {
  auto it = data.find(key);
  return it == data.end() ? base::Json() : *it;
}

const base::Json& require_object(const base::Json& data) {
  if (!data.is_object()) {
    throw base::TypeError("expected a mapping of field names to values, got " +
                          std::string(data.type_name()));
  }
  return data;
}

// Each field of the record, by name, in field order.
template <typename Profile, typename Fn>
void for_each_field(Profile& p, Fn&& fn) {
  // A field left out of this list would be neither written by to_dict nor read by from_dict, and
  // so would be lost on a save. The template serves const and changeable records alike.
  fn("profile_name", p.profile_name);
  fn("profile_version", p.profile_version);
  fn("profile_schema_version", p.profile_schema_version);
  fn("trader_id", p.trader_id);
  fn("instrument", p.instrument);
  fn("looking_for", p.looking_for);
  fn("required_qty", p.required_qty);
  fn("threshold", p.threshold);
  fn("threshold_op", p.threshold_op);
  fn("excel_workbook", p.excel_workbook);
  fn("excel_sheet", p.excel_sheet);
  fn("yield_input_cell", p.yield_input_cell);
  fn("pnl_cell", p.pnl_cell);
  fn("yield_prefix", p.yield_prefix);
  fn("yield_prefix_cell", p.yield_prefix_cell);
  fn("mode", p.mode);
  fn("velmo_chat_title", p.velmo_chat_title);
  fn("sent_after", p.sent_after);
  fn("message_template", p.message_template);
}

}  // namespace

// The first failure hides later ones, so the order decides which message a user sees.
// profile_version, trader_id, yield_prefix and yield_prefix_cell are not looked at here.
void TraderProfile::validate() {
  if (!is_schema_version(profile_schema_version)) {
    throw ProfileError("Unsupported profile_schema_version " + text_form(profile_schema_version) +
                       " (need " + base::format_int(PROFILE_SCHEMA_VERSION) + ")");
  }
  if (blank(profile_name)) throw ProfileError("Profile_name is required");

  auto code = trimmed_text(instrument);
  if (!code || !is_instrument_code(*code)) {
    throw ProfileError("Instrument must contain only digits and '-'");
  }

  try {
    // Called only for its failure; the result is dropped and the field keeps its given form.
    normalize_looking_for(looking_for);
  } catch (const base::ValueError& e) {
    throw ProfileError(e.what(), std::current_exception());
  }

  // A quantity or mode that does not read as an integer is reported with the check's own
  // message, the reading failure attached, so callers that handle ProfileError see it.
  std::int64_t qty = 0;
  try {
    qty = base::read_int(required_qty);
  } catch (const base::Error&) {
    throw ProfileError("Required_qty must be > 0", std::current_exception());
  }
  if (qty <= 0) throw ProfileError("Required_qty must be > 0");

  try {
    base::read_number(threshold);
  } catch (const base::Error&) {
    throw ProfileError("Threshold must be numeric", std::current_exception());
  }

  auto op = trimmed_text(threshold_op);
  if (!op || (*op != THRESHOLD_OPS[0] && *op != THRESHOLD_OPS[1])) {
    throw ProfileError("Threshold_op must be <= or >=");
  }

  if (blank(excel_workbook)) throw ProfileError("Excel_workbook FullName is required");
  // Takes the text by reference without a type test, which relies on the blank check just above.
  const auto& workbook = excel_workbook.get_ref<const std::string&>();
  // One slash of either kind is enough: "C:\desk\book.xlsx" passes and "book.xlsx" does not.
  if (workbook.find_first_of("\\/") == std::string::npos) {
    throw ProfileError("Excel_workbook must be a FullName path, not a bare Name");
  }
  if (blank(excel_sheet)) throw ProfileError("Excel_sheet is required");

  check_cell("yield_input_cell", yield_input_cell, PATTERN);
  check_cell("pnl_cell", pnl_cell, PATTERN);

  std::int64_t mode_number = 0;
  try {
    mode_number = base::read_int(mode);
  } catch (const base::Error&) {
    throw ProfileError("Mode must be 1, 2, or 3", std::current_exception());
  }
  if (mode_number < 1 || mode_number > 3) throw ProfileError("Mode must be 1, 2, or 3");
  // Mode 3 is the one mode that may leave the chat title blank.
  if (mode_number != 3 && blank(velmo_chat_title)) {
    throw ProfileError("Velmo_chat_title is required for MODE 1/2");
  }

  auto sent_text = trimmed_text(sent_after);
  // A value that is not a text becomes empty here and fails the one-shot or loop test below.
  std::string sent = sent_text ? base::to_lower(*sent_text) : std::string();
  // Only "exit" is written back; " Loop " passes the test but stays in the field as given.
  // Rewriting before the mode test lets mode 1 accept "exit".
  if (sent == "exit") {
    sent = "one-shot";
    sent_after = "one-shot";
  }
  if (sent != "one-shot" && sent != "loop")
    throw ProfileError("Sent_after must be one-shot or loop");
  if (mode_number == 1 && sent != "one-shot") {
    throw ProfileError("Sent_after must be one-shot when mode is 1");
  }

  if (blank(message_template)) throw ProfileError("Message_template is required");
}

void TraderProfile::require_cell_addrs() const {
  check_cell("yield_input_cell", yield_input_cell, REQUIRED);
  check_cell("pnl_cell", pnl_cell, REQUIRED);
}

void TraderProfile::require_cells_on_sheet() const {
  check_cell("yield_input_cell", yield_input_cell, ON_SHEET);
  check_cell("pnl_cell", pnl_cell, ON_SHEET);
}

void TraderProfile::require_finite_numbers() const {
  check_finite("Threshold", threshold);
  check_finite("Yield_prefix", yield_prefix);
}

base::Json TraderProfile::to_dict() const {
  base::Json out = base::Json::object();
  for_each_field(*this, [&](const char* name, const base::Json& value) { out[name] = value; });
  return out;
}

TraderProfile TraderProfile::from_dict(const base::Json& data) {
  require_object(data);
  TraderProfile profile;
  for_each_field(profile, [&](const char* name, base::Json& field) {
    auto it = data.find(name);
    // A key that is present replaces the default even when its value is null; no type is checked
    // here.
    if (it != data.end()) field = *it;
  });
  if (lowered_sent_after(profile.sent_after) == "exit") profile.sent_after = "one-shot";
  return profile;
}

base::Json policy_payload(const TraderProfile& profile) {
  // Goes through to_dict, so the record's defaults count: a mode never set gives 2 here, while a
  // mapping without the key gives 0.
  return policy_payload(profile.to_dict());
}

base::Json policy_payload(const base::Json& mapping) {
  const base::Json& data = require_object(mapping);
  auto integer = [&](std::string_view key, std::int64_t zero_value) -> base::Json {
    const base::Json v = member(data, key);
    // Falsy values take the fallback without being read, so a schema version of 0 becomes the
    // current one. Others are read as integers, which makes 2 and the text "2" give the same
    // payload.
    return is_falsy(v) ? zero_value : base::read_int(v);
  };
  auto trimmed = [&](std::string_view key) -> base::Json {
    const base::Json v = member(data, key);
    // Null is caught first, so it becomes an empty text and not the text form of null.
    return v.is_null() ? std::string() : base::strip(text_form(v));
  };
  std::string sent = lowered_sent_after(member(data, "sent_after"));
  if (sent == "exit") sent = "one-shot";
  const base::Json workbook = member(data, "excel_workbook");

  base::Json out = base::Json::object();
  // The keys are written out here and not taken from POLICY_KEYS, so a change to either must be
  // made in both, in the same order.
  out["profile_version"] = integer("profile_version", 0);
  out["profile_schema_version"] = integer("profile_schema_version", PROFILE_SCHEMA_VERSION);
  out["profile_name"] = trimmed("profile_name");
  out["velmo_chat_title"] = trimmed("velmo_chat_title");
  out["mode"] = integer("mode", 0);
  out["sent_after"] = sent;
  // Unlike the other texts, the workbook path is not trimmed: blanks around it make a different
  // payload.
  out["excel_workbook"] = workbook.is_null() ? std::string() : text_form(workbook);
  out["excel_sheet"] = trimmed("excel_sheet");
  out["message_template"] = trimmed("message_template");
  return out;
}

bool policy_fields_equal(const TraderProfile& a, const TraderProfile& b) {
  // Compares normalised values, so a difference in form alone, such as blanks around the profile
  // name, is no change. A version or mode that cannot be read throws instead of giving false.
  return policy_payload(a) == policy_payload(b);
}

bool policy_fields_equal(const base::Json& a, const base::Json& b) {
  return policy_payload(a) == policy_payload(b);
}

base::Json prefs_snapshot(const TraderProfile& profile) {
  return prefs_snapshot(profile.to_dict());
}

base::Json prefs_snapshot(const base::Json& mapping) {
  // Runs first because it refuses a non-object before member looks up keys in it. The runtime
  // fields are added unnormalised, so 100 and "100" give different snapshots.
  base::Json out = policy_payload(mapping);
  for (auto key : RUNTIME_KEYS) out[std::string(key)] = member(mapping, key);
  return out;
}

// ---- Profile files ----

void atomic_write_json(const fs::path& path, const base::Json& payload) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) base::make_dirs(path.parent_path());
  base::atomic_write(path, base::dump_state_file(payload));
}

base::Json read_json_file(const fs::path& path) {
  return base::parse_json(base::read_file(path));
}

TraderProfile load_profile(const std::optional<fs::path>& path) {
  const fs::path target = path ? *path : profile_path();
  std::error_code ec;
  // The error_code form does not throw, so a path whose status cannot be read is also reported as
  // not found.
  if (!fs::is_regular_file(target, ec)) {
    throw ProfileError("Profile not found: " + target.string());
  }
  const base::Json data = read_json_file(target);
  // Tested before from_dict, whose base::TypeError would escape callers that handle ProfileError.
  if (!data.is_object()) throw ProfileError("Profile must be a JSON object");
  TraderProfile profile = TraderProfile::from_dict(data);
  profile.validate();
  return profile;
}

TraderProfile load_profile_draft() {
  return load_profile(profile_draft_path());
}

TraderProfile save_profile(const TraderProfile& profile, const std::optional<fs::path>& path) {
  // validate may rewrite sent_after, so it runs on a copy and the caller's profile stays as it
  // was.
  TraderProfile checked = profile;
  checked.validate();
  const fs::path target = path ? *path : profile_path();
  TraderProfile saved = checked;
  // validate does not check the version, so a bad one fails here with the reading's own error,
  // before anything is written.
  const std::int64_t version = base::read_int(checked.profile_version);
  // Adding one to the largest value would overflow a signed integer, which is undefined behaviour.
  if (version == std::numeric_limits<std::int64_t>::max()) {
    throw ProfileError("Profile_version " + std::to_string(version) + " cannot be raised");
  }
  saved.profile_version = version + 1;
  saved.validate();
  atomic_write_json(target, saved.to_dict());
  return saved;
}

void save_profile_raw(const TraderProfile& profile, const std::optional<fs::path>& path) {
  TraderProfile checked = profile;
  checked.validate();
  // The version is never read on this path, so even one that is not an integer is stored as held.
  atomic_write_json(path ? *path : profile_path(), checked.to_dict());
}

TraderProfile save_profile_draft(const TraderProfile& profile) {
  TraderProfile draft = profile;
  draft.validate();
  // Turns a version held as the text "4" into the integer 4, in both the file and the returned
  // copy.
  draft.profile_version = base::read_int(draft.profile_version);
  atomic_write_json(profile_draft_path(), draft.to_dict());
  return draft;
}

}  // namespace orvane::app::state
