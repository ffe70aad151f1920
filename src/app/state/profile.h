// The trader profile: one trader's watch settings, their validation, their plain-mapping form,
// the signed policy payload, and the profile files (applied profile and draft).
//
// A profile holds its values exactly as given (base::Json per field): a profile read from a file
// may hold the text "100" in `required_qty`. Nothing converts on construction; `validate` checks
// that values read correctly without converting them (it only rewrites a `sent_after` of "exit"
// to "one-shot"), and readers that need numbers convert for themselves (the profile adapter).
//
// Build one by name: TraderProfile{.profile_name = "Desk A", .mode = 3}.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/deploy_mode.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::app::state {

// Failures of profile validation and of the profile files.
class ProfileError : public base::ValueError {
 public:
  using base::ValueError::ValueError;
};

// Chat-room title used when a profile names none.
inline constexpr std::string_view DEFAULT_VELMO_CHAT_TITLE = "Bond Desk";
inline constexpr std::string_view DEFAULT_MESSAGE_TEMPLATE = "{instrument} {confirm_token} ㅎㅈ";

struct TraderProfile {
  base::Json profile_name = "";
  base::Json profile_version = 1;
  base::Json profile_schema_version = PROFILE_SCHEMA_VERSION;
  base::Json trader_id = "";
  base::Json instrument = "";
  base::Json looking_for = "BID";
  base::Json required_qty = 100;
  base::Json threshold = 0.0;
  base::Json threshold_op = "<=";
  base::Json excel_workbook = "";
  base::Json excel_sheet = "";
  base::Json yield_input_cell = "";
  base::Json pnl_cell = "";
  base::Json yield_prefix = 3.0;
  base::Json yield_prefix_cell = "";
  base::Json mode = 2;
  base::Json velmo_chat_title = DEFAULT_VELMO_CHAT_TITLE;
  base::Json sent_after = "one-shot";
  base::Json message_template = DEFAULT_MESSAGE_TEMPLATE;

  // Runs the checks in a fixed order and throws ProfileError at the first that fails. Its one
  // change: a `sent_after` of "exit" (any case, blanks around it) becomes "one-shot". Running it
  // again changes nothing.
  void validate();
  // Both cells must be set and be cell addresses that a worksheet has, A1 to XFD1048576
  // (stricter than validate, which allows empty cells and checks the pattern only); throws
  // ProfileError "pnl_cell must be a cell like D19, got 'E0'".
  void require_cell_addrs() const;
  // A cell that is set must be one that a worksheet has, as require_cell_addrs; an empty cell
  // passes (a draft may leave its cells unset). validate checks only the pattern, so a stored
  // profile with such a cell still loads; a save refuses it.
  void require_cells_on_sheet() const;
  // The numbers a watch computes with must be finite (validate lets "nan" and "inf" pass, which
  // the files may hold): a threshold or yield prefix that reads as a number and is not finite
  // throws ProfileError "Threshold must be a finite number, got nan" ("Yield_prefix ..."), the
  // value in its quoted form. One that does not read as a number is left to what reads it.
  void require_finite_numbers() const;
  // The nineteen fields in field order, values as held (a copy).
  base::Json to_dict() const;
  // Keeps the nineteen known members (others dropped), reads a `sent_after` of "exit" as
  // "one-shot", defaults the rest. No validation. Throws base::TypeError for a non-object.
  static TraderProfile from_dict(const base::Json& data);

  bool operator==(const TraderProfile&) const = default;
};

inline constexpr std::array<std::string_view, 19> PROFILE_FIELDS = {"profile_name",
                                                                    "profile_version",
                                                                    "profile_schema_version",
                                                                    "trader_id",
                                                                    "instrument",
                                                                    "looking_for",
                                                                    "required_qty",
                                                                    "threshold",
                                                                    "threshold_op",
                                                                    "excel_workbook",
                                                                    "excel_sheet",
                                                                    "yield_input_cell",
                                                                    "pnl_cell",
                                                                    "yield_prefix",
                                                                    "yield_prefix_cell",
                                                                    "mode",
                                                                    "velmo_chat_title",
                                                                    "sent_after",
                                                                    "message_template"};

// Fields covered by the administrator's signature, in the payload's key order.
inline constexpr std::array<std::string_view, 9> POLICY_KEYS = {
    "profile_version", "profile_schema_version", "profile_name", "velmo_chat_title", "mode",
    "sent_after",      "excel_workbook",         "excel_sheet",  "message_template"};
// The trader's own settings, free to change without a new approval.
inline constexpr std::array<std::string_view, 8> RUNTIME_KEYS = {
    "instrument",   "looking_for",  "required_qty",     "threshold",
    "threshold_op", "yield_prefix", "yield_input_cell", "pnl_cell"};
inline constexpr std::array<std::string_view, 2> THRESHOLD_OPS = {"<=", ">="};

// The normalised policy fields: three integers (profile_version, profile_schema_version, mode)
// and six texts, in POLICY_KEYS order. This exact object is what the administrator signs.
// A version, schema version or mode that is set, not zero-like and does not read as an integer
// fails with the reading's own error (not a ProfileError).
base::Json policy_payload(const TraderProfile& profile);
base::Json policy_payload(const base::Json& mapping);
bool policy_fields_equal(const TraderProfile& a, const TraderProfile& b);
bool policy_fields_equal(const base::Json& a, const base::Json& b);
// The policy payload followed by the runtime fields as held (absent ones as null).
base::Json prefs_snapshot(const TraderProfile& profile);
base::Json prefs_snapshot(const base::Json& mapping);

// ---- Profile files ----
//
// Every write goes through atomic_write_json; a failed write leaves the target as it was.
// Loads read the file anew each time and validate; a missing file (or a folder in its place)
// is ProfileError "Profile not found: <path>"; text that is not UTF-8 or not JSON fails with
// the reader's own error (base::UnicodeError / base::JsonDecodeError); a JSON value that is
// not an object is ProfileError "Profile must be a JSON object".

TraderProfile load_profile(const std::optional<std::filesystem::path>& path = std::nullopt);
TraderProfile load_profile_draft();
// Saves a copy whose version is the given profile's version plus one; returns that copy.
TraderProfile save_profile(const TraderProfile& profile,
                           const std::optional<std::filesystem::path>& path = std::nullopt);
// Saves the profile unchanged (its version as held).
void save_profile_raw(const TraderProfile& profile,
                      const std::optional<std::filesystem::path>& path = std::nullopt);
// Saves a copy whose version is the given version read as an integer (no bump); returns it.
TraderProfile save_profile_draft(const TraderProfile& profile);

// The JSON state-file write shared by every state file: creates the folder (with parents),
// writes base::dump_state_file(payload) to a temporary sibling unique to this writer and
// renames it over `path` in one step. No retry; failures are base::OSError.
void atomic_write_json(const std::filesystem::path& path, const base::Json& payload);
// Reads a JSON state file: the whole file as UTF-8 JSON (CR LF or LF). base::OSError when it
// cannot be read; base::UnicodeError / base::JsonDecodeError when it does not decode or parse.
base::Json read_json_file(const std::filesystem::path& path);

}  // namespace orvane::app::state
