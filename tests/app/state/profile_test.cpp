/*
 * Checks how a trader profile is validated, converted to and from a dict, and reduced to the
 * payload and snapshot built from it. Most tests start from a profile that passes, alter a little
 * of it and compare the outcome, often down to the exact error text. Values stay as held, blanks
 * and number types included, in the profile and its dict, apart from the exit spelling of
 * sent_after. Normalising belongs to the policy payload, and the stricter cell and finite-number
 * checks are separate calls that validate does not make on a caller's behalf.
 */
#include "app/state/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "base/error.h"
#include "support/sample_profile.h"

namespace orvane::app::state {
namespace {

using base::Json;
using orvane::testing::valid_profile;

// One row of the table: change spoils or varies a profile that would otherwise pass, and error is
// the complete text expected from validate, so rewording a message there means editing the row
// here.
struct ValidateCase {
  const char* name;
  std::function<void(TraderProfile&)> change;
  const char* error;  // nullptr: passes
};

// Each row alters only what its check needs, so the message that comes back can be blamed on that
// change and not on an earlier check.
TEST(TraderProfileValidate, EachCheckInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Near misses in the rows pin how values are read. A schema of 2.0 passes but the text "2"
  // fails, since no text is converted there. Quantities and modes do accept text, as " 7 " and " 3
  // " show. A quantity is cut to a whole number before it is compared: 0.9 becomes 0 and is
  // refused, 1.9 becomes 1 and passes. A cell takes one to three letters and then one to seven
  // digits, so ABCD1 and A12345678 fail while ab1234567 passes.
  const ValidateCase cases[] = {
      {"valid as built", [](TraderProfile&) {}, nullptr},
      {"schema 1", [](auto& p) { p.profile_schema_version = 1; },
       "Unsupported profile_schema_version 1 (need 2)"},
      {"schema text 2", [](auto& p) { p.profile_schema_version = "2"; },
       "Unsupported profile_schema_version 2 (need 2)"},
      {"schema absent", [](auto& p) { p.profile_schema_version = nullptr; },
       "Unsupported profile_schema_version None (need 2)"},
      {"schema 2.5", [](auto& p) { p.profile_schema_version = 2.5; },
       "Unsupported profile_schema_version 2.5 (need 2)"},
      {"schema 2.0", [](auto& p) { p.profile_schema_version = 2.0; }, nullptr},
      {"name blank", [](auto& p) { p.profile_name = "  "; }, "Profile_name is required"},
      {"name absent", [](auto& p) { p.profile_name = nullptr; }, "Profile_name is required"},
      {"instrument blanks", [](auto& p) { p.instrument = " 25-10 "; }, nullptr},
      {"instrument date", [](auto& p) { p.instrument = "2024-03-15"; }, nullptr},
      {"instrument 25-", [](auto& p) { p.instrument = "25-"; },
       "Instrument must contain only digits and '-'"},
      {"instrument empty", [](auto& p) { p.instrument = ""; },
       "Instrument must contain only digits and '-'"},
      {"instrument 25--10", [](auto& p) { p.instrument = "25--10"; },
       "Instrument must contain only digits and '-'"},
      {"instrument 25 10", [](auto& p) { p.instrument = "25 10"; },
       "Instrument must contain only digits and '-'"},
      {"instrument full-width", [](auto& p) { p.instrument = "２５"; },
       "Instrument must contain only digits and '-'"},
      {"looking offer", [](auto& p) { p.looking_for = " offer "; }, nullptr},
      {"looking BUY", [](auto& p) { p.looking_for = "BUY"; },
       "Looking_for must be BID or OFFER, got 'BUY'"},
      {"looking absent", [](auto& p) { p.looking_for = nullptr; },
       "Looking_for must be BID or OFFER, got None"},
      {"qty 0", [](auto& p) { p.required_qty = 0; }, "Required_qty must be > 0"},
      {"qty -5", [](auto& p) { p.required_qty = -5; }, "Required_qty must be > 0"},
      {"qty 0.9", [](auto& p) { p.required_qty = 0.9; }, "Required_qty must be > 0"},
      {"qty 1.9", [](auto& p) { p.required_qty = 1.9; }, nullptr},
      {"qty text 7", [](auto& p) { p.required_qty = " 7 "; }, nullptr},
      {"qty text abc", [](auto& p) { p.required_qty = "abc"; }, "Required_qty must be > 0"},
      {"threshold abc", [](auto& p) { p.threshold = "abc"; }, "Threshold must be numeric"},
      {"threshold absent", [](auto& p) { p.threshold = nullptr; }, "Threshold must be numeric"},
      {"threshold text", [](auto& p) { p.threshold = "-1500.5"; }, nullptr},
      {"threshold exponent", [](auto& p) { p.threshold = " 2e3 "; }, nullptr},
      {"threshold nan text", [](auto& p) { p.threshold = "nan"; }, nullptr},
      {"threshold NaN", [nan](auto& p) { p.threshold = nan; }, nullptr},
      {"op blanks", [](auto& p) { p.threshold_op = " >= "; }, nullptr},
      {"op =>", [](auto& p) { p.threshold_op = "=>"; }, "Threshold_op must be <= or >="},
      {"op <", [](auto& p) { p.threshold_op = "<"; }, "Threshold_op must be <= or >="},
      {"workbook blank", [](auto& p) { p.excel_workbook = " "; },
       "Excel_workbook FullName is required"},
      {"workbook bare", [](auto& p) { p.excel_workbook = "Book1.xlsx"; },
       "Excel_workbook must be a FullName path, not a bare Name"},
      {"workbook slash", [](auto& p) { p.excel_workbook = "D:/Books/b.xlsx"; }, nullptr},
      {"sheet empty", [](auto& p) { p.excel_sheet = ""; }, "Excel_sheet is required"},
      {"cells empty", [](auto& p) { p.yield_input_cell = p.pnl_cell = ""; }, nullptr},
      {"cell D0019x", [](auto& p) { p.yield_input_cell = " D0019x"; },
       "yield_input_cell must be a cell like D19, got 'D0019x'"},
      {"cell range", [](auto& p) { p.pnl_cell = "E5:E6"; },
       "pnl_cell must be a cell like D19, got 'E5:E6'"},
      {"cell ABCD1", [](auto& p) { p.pnl_cell = "ABCD1"; },
       "pnl_cell must be a cell like D19, got 'ABCD1'"},
      {"cell digits only", [](auto& p) { p.pnl_cell = "19"; },
       "pnl_cell must be a cell like D19, got '19'"},
      {"cell eight digits", [](auto& p) { p.pnl_cell = "A12345678"; },
       "pnl_cell must be a cell like D19, got 'A12345678'"},
      {"cell wide", [](auto& p) { p.pnl_cell = "XFD1048576"; }, nullptr},
      {"cell lower", [](auto& p) { p.pnl_cell = "ab1234567 "; }, nullptr},
      {"cell full-width digits", [](auto& p) { p.pnl_cell = "D１９"; }, nullptr},
      {"mode 4", [](auto& p) { p.mode = 4; }, "Mode must be 1, 2, or 3"},
      {"mode 0", [](auto& p) { p.mode = 0; }, "Mode must be 1, 2, or 3"},
      {"mode text", [](auto& p) { p.mode = "two"; }, "Mode must be 1, 2, or 3"},
      {"mode text 3", [](auto& p) { p.mode = " 3 "; }, nullptr},
      {"mode 3 no title",
       [](auto& p) {
         p.mode = 3;
         // An empty title is accepted here only because mode is 3; the two rows that follow refuse
         // a blank or null title under modes 2 and 1.
         p.velmo_chat_title = "";
       },
       nullptr},
      {"mode 2 blank title", [](auto& p) { p.velmo_chat_title = "   "; },
       "Velmo_chat_title is required for MODE 1/2"},
      {"mode 1 absent title",
       [](auto& p) {
         p.mode = 1;
         p.velmo_chat_title = nullptr;
       },
       "Velmo_chat_title is required for MODE 1/2"},
      {"sent stop", [](auto& p) { p.sent_after = "stop"; }, "Sent_after must be one-shot or loop"},
      {"sent absent", [](auto& p) { p.sent_after = nullptr; },
       "Sent_after must be one-shot or loop"},
      {"sent Loop", [](auto& p) { p.sent_after = " Loop "; }, nullptr},
      {"sent loop mode 1",
       [](auto& p) {
         p.mode = 1;
         // Loop is a valid value in itself, so this row must set the mode as well: it is the pair
         // of mode 1 and loop that is refused.
         p.sent_after = "loop";
       },
       "Sent_after must be one-shot when mode is 1"},
      {"template blank", [](auto& p) { p.message_template = " \t"; },
       "Message_template is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new profile for every row keeps one row's change, or a rewrite made by validate, from
    // leaking into the next.
    TraderProfile p = valid_profile();
    c.change(p);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(p.validate());
      continue;
    }
    try {
      p.validate();
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "passed, expected: " << c.error;
    } catch (const ProfileError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// A default profile gets past the schema check and stops at the name, so the name is the first
// thing a caller has to fill in.
TEST(TraderProfileValidate, DefaultProfileNeedsAName) {
  TraderProfile p;
  EXPECT_EQ(p.looking_for, "BID");
  EXPECT_EQ(p.required_qty, 100);
  EXPECT_EQ(p.message_template, "{instrument} {confirm_token} ㅎㅈ");
  try {
    p.validate();
    FAIL();
  } catch (const ProfileError& e) {
    EXPECT_STREQ(e.what(), "Profile_name is required");
  }
}

// The exit spelling is matched without regard to case or outer blanks and becomes one-shot. Other
// fields are checked in trimmed form but left untouched, so code that reads them after validate
// must still expect blanks.
TEST(TraderProfileValidate, ChangesOnlyExitAndKeepsValuesAsHeld) {
  TraderProfile p = valid_profile();
  p.sent_after = " EXIT ";
  p.looking_for = " bid ";
  p.instrument = " 25-10 ";
  p.validate();
  EXPECT_EQ(p.sent_after, "one-shot");
  EXPECT_EQ(p.looking_for, " bid ");
  EXPECT_EQ(p.instrument, " 25-10 ");
  TraderProfile again = p;
  // A second validate changes nothing, so it can be repeated on a profile that has already passed.
  again.validate();
  EXPECT_EQ(again, p);

  // The exit rewrite stays even when a later check fails.
  TraderProfile failing = valid_profile();
  failing.sent_after = "exit";
  // The template is checked after sent_after, which is why the rewrite has already happened when
  // this throws. A caller who needs the former value must keep a copy.
  failing.message_template = "";
  EXPECT_THROW(failing.validate(), ProfileError);
  EXPECT_EQ(failing.sent_after, "one-shot");
}

// The ProfileError's own text is the general "Threshold must be numeric"; the failed conversion
// that led to it is reachable only through cause_message.
TEST(TraderProfileValidate, ReadingFailuresAreAttachedAsCause) {
  TraderProfile p = valid_profile();
  p.threshold = "abc";
  try {
    p.validate();
    FAIL();
  } catch (const ProfileError& e) {
    EXPECT_EQ(e.cause_message(), "could not convert string to float: 'abc'");
  }
}

// The cell pattern lets through cells that no worksheet has: row 0, a column past XFD, a row past
// 1048576. The workbook refuses them only when a watch starts, so the saves and the start refuse
// them, naming the field; validate keeps to the pattern, so a stored profile with one still loads.
TEST(TraderProfile, CellsThatNoWorksheetHasAreRefusedBeforeTheWatch) {
  // The limits in numbers: XFD is 24*676 + 6*26 + 4 = 16384, so XFE is column 16385 and one too
  // far, and ZZZ would be 18278. Row 1048576 is the last, so 1048577 fails, as does 1234567
  // although it has the seven digits the pattern allows. Full-width digits count by value: D１９
  // passes and E０ is row 0.
  const struct {
    const char* field;
    const char* value;
    const char* error;  // null: a cell of the sheet
  } cases[] = {
      {"pnl_cell", "XFD1048576", nullptr},
      {"pnl_cell", "xfd1048576 ", nullptr},
      {"pnl_cell", "A1", nullptr},
      {"pnl_cell", "D１９", nullptr},
      {"yield_input_cell", " C0 ", "yield_input_cell must be a cell like D19, got 'C0'"},
      {"pnl_cell", "e000", "pnl_cell must be a cell like D19, got 'e000'"},
      {"pnl_cell", "E０", "pnl_cell must be a cell like D19, got 'E０'"},
      {"pnl_cell", "XFE1", "pnl_cell must be a cell like D19, got 'XFE1'"},
      {"yield_input_cell", "zzz5", "yield_input_cell must be a cell like D19, got 'zzz5'"},
      {"pnl_cell", "A1048577", "pnl_cell must be a cell like D19, got 'A1048577'"},
      {"pnl_cell", "ab1234567", "pnl_cell must be a cell like D19, got 'ab1234567'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    TraderProfile p = valid_profile();
    (std::string_view(c.field) == "pnl_cell" ? p.pnl_cell : p.yield_input_cell) = c.value;
    // Holds for every row, the refused cells included, because validate looks at the pattern
    // alone.
    EXPECT_NO_THROW(p.validate());
    // Both member functions are run over the same rows through member pointers, so they must agree
    // on every cell that is set, down to the text of the message.
    for (const auto check :
         {&TraderProfile::require_cells_on_sheet, &TraderProfile::require_cell_addrs}) {
      if (c.error == nullptr) {
        EXPECT_NO_THROW((p.*check)());
        // Moves on to the other check of the same row, not to the next row.
        continue;
      }
      try {
        (p.*check)();
        ADD_FAILURE() << "accepted";
      } catch (const ProfileError& e) {
        // The message quotes the cell without its outer blanks but in its own letter case: " C0 "
        // is reported as 'C0' and "zzz5" stays lower case.
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
  // Unset cells are for require_cell_addrs alone to refuse.
  TraderProfile unset = valid_profile();
  unset.yield_input_cell = unset.pnl_cell = "";
  EXPECT_NO_THROW(unset.require_cells_on_sheet());
}

TEST(TraderProfile, RequireCellAddrs) {
  TraderProfile p = valid_profile();
  p.pnl_cell = "E5 ";
  EXPECT_NO_THROW(p.require_cell_addrs());
  // With both cells empty validate still passes, while require_cell_addrs refuses and names
  // yield_input_cell, which shows that this cell is looked at first.
  p.yield_input_cell = "";
  p.pnl_cell = "";
  EXPECT_NO_THROW(p.validate());
  try {
    p.require_cell_addrs();
    FAIL();
  } catch (const ProfileError& e) {
    EXPECT_STREQ(e.what(), "yield_input_cell must be a cell like D19, got ''");
  }
  // The first cell has to be good again, or the throw below would come from it and say nothing
  // about a null pnl_cell.
  p.yield_input_cell = "D19";
  p.pnl_cell = nullptr;
  EXPECT_THROW(p.require_cell_addrs(), ProfileError);
}

// validate lets NaN and the infinities pass (the files may hold them); a watch needs finite
// numbers, and the refusal names the field.
TEST(TraderProfile, RequireFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // The message shows the value as held: a number is printed bare (nan), a text is quoted with its
  // blanks (' -inf '). The text "1e999" looks finite but lies beyond the range of a double, about
  // 1.8e308, so it reads as infinity and is refused.
  const struct {
    Json threshold, yield_prefix;
    const char* error;  // nullptr: passes
  } cases[] = {
      {-1500.5, " 3.5 ", nullptr},
      {std::nan(""), 3.0, "Threshold must be a finite number, got nan"},
      {"NaN", 3.0, "Threshold must be a finite number, got 'NaN'"},
      {" -inf ", 3.0, "Threshold must be a finite number, got ' -inf '"},
      {0, inf, "Yield_prefix must be a finite number, got inf"},
      {0, "Infinity", "Yield_prefix must be a finite number, got 'Infinity'"},
      {0, "1e999", "Yield_prefix must be a finite number, got '1e999'"},
      // Not numbers at all: for validate and for the prefix's own reading to refuse.
      {"abc", "삼", nullptr},
  };
  for (const auto& c : cases) {
    TraderProfile p = valid_profile();
    p.threshold = c.threshold;
    p.yield_prefix = c.yield_prefix;
    try {
      p.require_finite_numbers();
      // Reached only when nothing was thrown, so a row that expects an error fails here. A throw
      // from a row with a null error fails in the handler, where a null pointer never equals a
      // text.
      EXPECT_EQ(c.error, nullptr) << c.threshold << " " << c.yield_prefix;
    } catch (const ProfileError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// from_dict drops unknown keys, fills absent ones with defaults (mode becomes 2) and keeps an
// explicit null as null. Values keep their type, so "100" stays text and 2.0 stays a float; the
// exit spelling is already rewritten at this point.
TEST(TraderProfile, DictRoundTripKeepsValuesAsHeld) {
  const Json data = {{"colour", "red"},     {"required_qty", "100"},  {"threshold", 2.0},
                     {"profile_name", "A"}, {"sent_after", " Exit "}, {"trader_id", nullptr}};
  TraderProfile p = TraderProfile::from_dict(data);
  EXPECT_EQ(p.mode, 2);
  EXPECT_EQ(p.required_qty, "100");
  EXPECT_TRUE(p.threshold.is_number_float());
  EXPECT_EQ(p.sent_after, "one-shot");
  EXPECT_TRUE(p.trader_id.is_null());

  const Json dict = p.to_dict();
  // Must stop the test on a mismatch, since the loop below uses the position in the dict as an
  // index into PROFILE_FIELDS and a longer dict would run past its end.
  ASSERT_EQ(dict.size(), PROFILE_FIELDS.size());
  std::size_t i = 0;
  for (auto it = dict.begin(); it != dict.end(); ++it, ++i) EXPECT_EQ(it.key(), PROFILE_FIELDS[i]);
  EXPECT_FALSE(dict.contains("colour"));
  EXPECT_EQ(TraderProfile::from_dict(dict), p);

  Json copy = p.to_dict();
  // The dict is a separate value, so editing it must not reach back into the profile.
  copy["profile_name"] = "changed";
  EXPECT_EQ(p.profile_name, "A");

  EXPECT_THROW(TraderProfile::from_dict(Json::array()), base::TypeError);
}

// The version text "7" becomes the number 7, mode 2.7 is cut to 2, and the name, sent_after and
// template are trimmed. The workbook path is the exception and keeps its leading blank.
TEST(PolicyPayload, NormalisesThePolicyKeys) {
  TraderProfile p = valid_profile();
  p.profile_name = "  Desk A ";
  p.profile_version = "7";
  p.mode = 2.7;
  p.sent_after = " LOOP ";
  p.excel_workbook = " C:\\Desk\\Book1.xlsx";
  p.message_template = " {instrument} ";
  const Json expected = Json::parse(R"({
    "profile_version": 7, "profile_schema_version": 2, "profile_name": "Desk A",
    "velmo_chat_title": "Bond Desk", "mode": 2, "sent_after": "loop",
    "excel_workbook": " C:\\Desk\\Book1.xlsx", "excel_sheet": "Sheet1",
    "message_template": "{instrument}"})");
  const Json payload = policy_payload(p);
  EXPECT_EQ(payload, expected);
  EXPECT_EQ(payload.dump(), expected.dump());  // key order too
}

// A value that is present but zero-like is not always treated as absent: mode 0.0 gives 0 and not
// the default 2, and a false version gives 0, yet an empty schema version falls back to 2. Names
// are turned into text, so 0 becomes "0" and true becomes "True", while missing texts become "".
TEST(PolicyPayload, ZeroLikeAndMissingValues) {
  const Json payload = policy_payload(Json{{"profile_version", false},
                                           {"profile_schema_version", ""},
                                           {"mode", 0.0},
                                           {"sent_after", "exit"},
                                           {"profile_name", 0},
                                           {"excel_sheet", true}});
  EXPECT_EQ(payload["profile_version"], 0);
  EXPECT_EQ(payload["profile_schema_version"], 2);
  EXPECT_EQ(payload["mode"], 0);
  EXPECT_EQ(payload["sent_after"], "one-shot");
  EXPECT_EQ(payload["profile_name"], "0");
  EXPECT_EQ(payload["excel_sheet"], "True");
  EXPECT_EQ(payload["velmo_chat_title"], "");
  EXPECT_EQ(payload["excel_workbook"], "");

  EXPECT_THROW(policy_payload(Json{{"mode", "two"}}), base::ValueError);
  // Handlers are tried in order, so ProfileError stands first to catch that type even where it
  // would also match ValueError. No throw at all would pass unnoticed here; the EXPECT_THROW above
  // covers that.
  try {
    policy_payload(Json{{"mode", "two"}});
  } catch (const ProfileError&) {
    ADD_FAILURE() << "a reading failure is not a ProfileError";
  } catch (const base::ValueError&) {
  }
}

// Threshold, trader_id and yield_prefix_cell are outside the policy, and the name and sent_after
// are compared after normalising, so none of these edits counts as a change.
TEST(PolicyPayload, OnlyPolicyChangesMatter) {
  TraderProfile a = valid_profile();
  TraderProfile b = a;
  b.threshold = -1500.0;
  b.trader_id = "T9";
  b.yield_prefix_cell = "A1";
  b.profile_name = " Desk A ";
  b.sent_after = "ONE-SHOT";
  EXPECT_TRUE(policy_fields_equal(a, b));
  // A trailing blank was harmless in the name but makes a difference here, because the payload
  // carries the workbook path untrimmed.
  b.excel_workbook = "C:\\Desk\\Book1.xlsx ";
  EXPECT_FALSE(policy_fields_equal(a, b));
}

TEST(PolicyPayload, PrefsSnapshotAddsRuntimeFieldsAsHeld) {
  TraderProfile p = valid_profile();
  p.required_qty = "50";
  const Json snap = prefs_snapshot(p);
  // Guards the walk below, which steps one iterator through both key lists and would pass the end
  // of a shorter snapshot. The order is fixed too: policy keys first, then runtime keys.
  ASSERT_EQ(snap.size(), POLICY_KEYS.size() + RUNTIME_KEYS.size());
  auto it = snap.begin();
  for (auto key : POLICY_KEYS) EXPECT_EQ((it++).key(), key);
  for (auto key : RUNTIME_KEYS) EXPECT_EQ((it++).key(), key);
  EXPECT_EQ(snap["required_qty"], "50");
  // A missing runtime key appears as null, unlike a missing policy text, which the payload turns
  // into an empty string.
  EXPECT_TRUE(prefs_snapshot(Json::object())["instrument"].is_null());
}

}  // namespace
}  // namespace orvane::app::state
