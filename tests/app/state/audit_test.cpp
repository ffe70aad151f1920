/*
 * Appends records to audit logs in a temporary folder, reads them back, and checks the values that
 * fill their "detail" field. On the writing side it pins the exact bytes of a line, the recovery
 * after a line cut short and the wait for the log's lock. On the reading side it follows a cursor
 * through logs that also hold blank, broken or unusual lines. The tests after that call the detail
 * functions directly and compare both values and key order. The last ones cover the separate
 * status file for uploads.
 */
#include "app/state/audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/state/paths.h"
#include "app/state/temp_data_dir.h"
#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;
using AuditTest = orvane::testing::TempDataDir;

// Takes the reader by value, so a named reader has to be moved in and is used up. The first
// nullopt ends the log.
std::vector<Json> read_all(AuditReader reader) {
  std::vector<Json> out;
  while (std::optional<Json> record = reader.next()) out.push_back(std::move(*record));
  return out;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Blanks around a name are trimmed, but case counts: " PROFILE\t" is PROFILE, while "profile" is
// unknown. Names outside the categories are not refused; they become STATUS, as "ERROR" and the
// empty name do.
TEST(AuditEvents, NamesNormalizeToTheFiveCategories) {
  const std::pair<const char*, const char*> cases[] = {
      {" PROFILE\t", "PROFILE"},
      {"profile", "STATUS"},
      {"PROFILE_RUNTIME_SAVED", "PROFILE"},
      {"ERROR", "STATUS"},
      {"", "STATUS"},
      {"CALIBRATION", "CALIBRATION"},
      {"SERVER", "SERVER"},
      {"SETTINGS", "SETTINGS"},
      {"WATCHER_STARTED", "STATUS"},
      {"PROFILE_REJECTED", "PROFILE"},
      {"SOMETHING_NEW", "STATUS"},
  };
  for (const auto& [event, category] : cases)
    EXPECT_EQ(normalize_audit_event(event), category) << event;
}

TEST_F(AuditTest, AppendWritesOneCompleteLinePerRecord) {
  AuditAppend args;
  args.event_detail = "Saved";
  // The line break in the note must be written as an escape, or one record would spread over two
  // lines. Korean text stays readable in the file, and 100.0 keeps its decimal point.
  args.detail = {{"profile_name", "국고채 3년"}, {"note", "two\nlines"}, {"pnl", 100.0}};
  // Extra fields are added after the record's own, but cannot replace them: "event", "timestamp"
  // and "event_id" are dropped here, while "source" and "engine_version" are kept.
  args.fields = {{"event", "HIJACK"},
                 {"timestamp", "never"},
                 {"source", "policy_poll"},
                 {"event_id", "x"},
                 {"engine_version", "0.3.9"}};
  const std::string id1 = append_audit("PROFILE_SAVED", args);
  AuditAppend second;
  second.detail = Json::array({1, 2});  // not an object: recorded as {}
  const std::string id2 = append_audit("odd", second);

  EXPECT_NE(id1, id2);
  // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id1, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const std::string content = base::read_file(dev_dir() / "audit.jsonl");
  // Whole seconds with a numeric offset from UTC, such as +09:00; neither a fraction nor a "Z"
  // would match.
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";
  const std::regex expected(
      "\\{\"event_id\": \"" + id1 + "\", \"timestamp\": \"" + stamp +
      "\", \"event\": \"PROFILE\", \"event_detail\": \"Saved\", \"detail\": \\{\"profile_name\": "
      "\"국고채 3년\", \"note\": \"two\\\\nlines\", \"pnl\": 100\\.0\\}, \"source\": "
      "\"policy_poll\", "
      "\"engine_version\": \"0\\.3\\.9\"\\}\r\n"
      "\\{\"event_id\": \"" +
      id2 + "\", \"timestamp\": \"" + stamp +
      "\", \"event\": \"STATUS\", \"event_detail\": \"\", \"detail\": \\{\\}\\}\r\n");
  // regex_match has to cover the whole content, so a stray byte before, between or after the two
  // lines fails the test.
  EXPECT_TRUE(std::regex_match(content, expected)) << content;

  const std::vector<Json> records = read_all(iter_audit());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(keys_of(records[0]),
            (std::vector<std::string>{"event_id", "timestamp", "event", "event_detail", "detail",
                                      "source", "engine_version"}));
}

// The byte 0xFF does not occur in valid UTF-8, so the record cannot be turned into JSON text. That
// has to come to light before the log is opened, or an empty file would stay behind.
TEST_F(AuditTest, ARecordThatCannotBeWrittenLeavesNothingBehind) {
  AuditAppend args;
  args.path = root / "logs" / "audit.jsonl";
  args.fields = {{"name", "bad \xff text"}};
  EXPECT_THROW(append_audit("STATUS", args), base::Error);
  EXPECT_FALSE(fs::exists(args.path));
}

// An append cut short (a crash or a full disk) leaves a line without its end; the next record
// starts on a line of its own, and every reader gets it. A whole last line gets nothing before.
TEST_F(AuditTest, ARecordAfterAnUnfinishedLineStartsALineOfItsOwn) {
  const fs::path log = root / "audit.jsonl";
  struct Case {
    const char* tail;
    std::size_t records;
  };
  // The number is the count of readable records after the append. The cut line is not valid JSON,
  // so just the new record counts. A whole last line gives 2 whether it ends in CRLF or LF, and an
  // empty file gives 1.
  for (const Case& c : {Case{"{\"event_id\": \"cut", 1}, Case{"{\"event_id\": \"r0\"}\r\n", 2},
                        Case{"{\"event_id\": \"r0\"}\n", 2}, Case{"", 1}}) {
    SCOPED_TRACE(c.tail);
    base::write_file(log, c.tail);
    AuditAppend args;
    args.path = log;
    args.event_detail = "after";
    append_audit("STATUS", args);
    const std::string content = base::read_file(log);
    // A line end added where the last line already had one would leave a blank line. The second
    // pattern finds that after a tail ending in a bare LF.
    EXPECT_EQ(content.find("\r\n\r\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("\n\r\n"), std::string::npos) << content;
    const std::vector<Json> records = read_all(iter_audit(log));
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(records.back()["event_detail"], "after");
  }
}

// Appends wait for the log's lock: the console and the watcher append at any moment, and on
// Windows an append is a seek and a write that another appender could come between.
TEST_F(AuditTest, AnAppendWaitsForTheLogsLock) {
  const fs::path log = root / "audit.jsonl";
  // Stands for another process that is appending. The pointer lets the test release the lock at a
  // chosen moment.
  auto held = std::make_unique<platform::FileLock>(log);
  // Atomic because the test thread reads it while the appender may be writing it.
  std::atomic<bool> done = false;
  std::thread appender([&] {
    AuditAppend args;
    args.path = log;
    append_audit("STATUS", args);
    done = true;
  });
  // Gives the appender time to reach the lock. On a slow machine it may not get that far, but the
  // checks below still hold, so the delay cannot make a correct append fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  EXPECT_TRUE(base::read_file(log).empty());
  // Must come before the join: the appender is waiting for this lock, and the two threads would
  // otherwise wait for each other without end.
  held.reset();
  appender.join();
  EXPECT_EQ(read_all(iter_audit(log)).size(), 1u);
}

TEST_F(AuditTest, ReadingFollowsTheCursor) {
  const fs::path log = root / "audit.jsonl";
  std::vector<std::string> ids;
  for (const char* name : {"A", "B", "C"}) {
    AuditAppend args;
    args.event_detail = name;
    args.path = log;
    ids.push_back(append_audit("STATUS", args));
  }
  struct Case {
    std::optional<std::string> cursor;
    std::vector<std::string> expected;
  };
  // Reading starts after the cursor's record, so the last id gives nothing. An id that is not in
  // the log also gives nothing, not the whole log. An empty string is a cursor like any other and
  // differs from passing none.
  const Case cases[] = {
      {std::nullopt, {"A", "B", "C"}},
      {ids[0], {"B", "C"}},
      {ids[2], {}},
      {"no-such-id", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor.value_or("<none>"));
    std::vector<std::string> got;
    for (const Json& record : read_all(iter_audit(log, c.cursor)))
      got.push_back(record["event_detail"]);
    EXPECT_EQ(got, c.expected);
  }
  // A log that does not exist yet reads as empty and is no error.
  EXPECT_TRUE(read_all(iter_audit(root / "missing.jsonl")).empty());
  EXPECT_TRUE(read_all(iter_audit(root)).empty());  // a folder
}

// The cursor is the first record whose event_id equals it, however the id is written; text
// equal to the id elsewhere in a record does not count.
TEST_F(AuditTest, TheCursorIsTheFirstRecordThatCarriesItsId) {
  const fs::path log = root / "audit.jsonl";
  base::write_file(log,
                   "{\"event_detail\": \"A\", \"event_id\": \"c\\u0031\"}\r\n"
                   "{\"event_detail\": \"B\", \"event_id\": \"c2\", \"note\": \"c1\"}\r\n"
                   "{\"event_detail\": \"C\", \"event_id\": \"c1\"}\r\n"
                   "{\"event_detail\": \"D\", \"event_id\": \"c2\"}\r\n");
  struct Case {
    std::string cursor;
    std::vector<std::string> expected;
  };
  // Both ids occur twice, and reading starts after the first one. For "c1" the later record C is
  // therefore returned although it carries the cursor's own id.
  const Case cases[] = {
      {"c1", {"B", "C", "D"}},
      {"c2", {"C", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor);
    AuditReader reader = iter_audit(log, c.cursor);
    std::vector<std::string> got;
    while (std::optional<Json> record = reader.next()) got.push_back((*record)["event_detail"]);
    EXPECT_EQ(got, c.expected);
    // Asked after the reader has run, since the search for the cursor takes place while records
    // are being read.
    EXPECT_TRUE(reader.cursor_found());
  }
  AuditReader missing = iter_audit(log, "c3");
  // This one call searches the log to its end. The result tells a caller that the cursor was not
  // there, which an empty answer alone could not: a cursor on the last record gives no records
  // either.
  EXPECT_FALSE(missing.next());
  EXPECT_FALSE(missing.cursor_found());
}

TEST_F(AuditTest, ReadingPassesOverLinesThatAreNoRecords) {
  const fs::path log = root / "audit.jsonl";
  auto reader = iter_audit(log, "c1");  // nothing is opened yet
  // The lines before "c1" are skipped, and the array among them must not break the search for the
  // cursor. After it, broken JSON, a bare number, a bare string and invalid UTF-8 are passed over
  // one by one without ending the read. Blanks around r1 are allowed. A lone CR ends a line, so r2
  // and r3 are two records, and r4 is dropped because its JSON is incomplete.
  base::write_file(log,
                   "\r\n"
                   "{\"event_id\": \"c0\"}\n"
                   "[\"not\", \"an object\"]\r\n"  // before the cursor: would have no event_id
                   "{\"event_id\": \"c1\"}\r\n"
                   "{broken json\n"
                   "  {\"event_id\": \"r1\"}  \r\n"
                   "42\n"
                   "\"text\"\n"
                   "{\"event_id\": \"bad \xff utf-8\"}\n"
                   "{\"event_id\": \"r2\"}\r{\"event_id\": \"r3\"}\n"
                   "{\"event_id\": \"r4\", \"cut");  // caught half-written
  std::vector<std::string> got;
  for (const Json& record : read_all(std::move(reader))) got.push_back(record["event_id"]);
  EXPECT_EQ(got, (std::vector<std::string>{"r1", "r2", "r3"}));
}

// Records are read whatever the line ends around them, a line longer than a read chunk
// included.
TEST_F(AuditTest, EveryLineEndAndALineLongerThanAReadChunkAreRead) {
  const fs::path log = root / "audit.jsonl";
  const std::string big(100000, 'x');
  // Mixes CRLF, a lone CR and LF, with one record of more than 100,000 bytes between them. The
  // last record has no line end but is whole JSON, so it is read, unlike one cut off in the
  // middle.
  base::write_file(log,
                   "{\"event_id\": \"a\"}\r\n"
                   "\r\n"
                   "{\"event_id\": \"b\"}\r"
                   "{\"event_id\": \"c\", \"big\": \"" +
                       big +
                       "\"}\n"
                       "not json\n"
                       "  {\"event_id\": \"d\"}\r\n"
                       "{\"event_id\": \"e\"}");
  std::vector<std::string> ids;
  for (const Json& record : read_all(iter_audit(log))) ids.push_back(record["event_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  std::vector<std::string> after_b;
  // The cursor's line ends in a lone CR and the long line follows at once, so the reader has to
  // resume at exactly the right byte.
  for (const Json& record : read_all(iter_audit(log, "b"))) after_b.push_back(record["event_id"]);
  EXPECT_EQ(after_b, (std::vector<std::string>{"c", "d", "e"}));
}

TEST(AuditDetails, StatusDetailFromRecordsAndMappings) {
  RuntimeStatus status;
  status.state = "WATCHING";
  status.instrument = "KTB";
  status.required_qty = 50;
  status.looking_for = "BID";
  status.threshold = -1500.0;
  status.last_pnl = -1600.5;
  status.last_quote = "KTB 45-";

  struct Case {
    const char* name;
    Json got;
    Json expected;
  };
  // A number is rounded and a zero is kept, so 12.345 becomes 12.3 and 0 becomes 0.0. Empty
  // strings mean "not given" and leave their key out. The text "2" becomes the number 2.
  StatusDetailArgs timings;
  timings.total_ms = 12.345;
  timings.excel_ms = 0;
  timings.send_ms = "";
  timings.mode = "2";
  timings.raw_line = "";
  timings.sent_message = "KTB 45 done";
  // A time that is no number is dropped, " 7 " is read as 7.0, and a mode that is no number is
  // kept as its text.
  StatusDetailArgs odd;
  odd.total_ms = "abc";
  odd.excel_ms = " 7 ";
  odd.mode = "two";
  // An empty target falls through to the instrument, "LKTB". A quantity of 0 is a real value and
  // does not fall through to required_qty, so the result is 0 and not 9.
  StatusDetailArgs snapshot_only;
  snapshot_only.snapshot = {{"target", ""},      {"instrument", "LKTB"}, {"quantity", 0},
                            {"required_qty", 9}, {"last_pnl", 3.5},      {"mode", 3},
                            {"raw_line", "line"}};
  // An empty object is still a snapshot: it replaces the status record, and the defaults come out.
  StatusDetailArgs empty_snapshot;
  empty_snapshot.snapshot = Json::object();

  // These eight keys are present in each result below, whatever the input; the timings, the mode
  // and the messages are added after them when given.
  const Json defaults = {
      {"state", ""},          {"target", ""},     {"quantity", nullptr},    {"looking_for", ""},
      {"threshold", nullptr}, {"last_quote", ""}, {"last_output", nullptr}, {"last_action", ""}};
  // The detail uses names of its own: instrument becomes target, required_qty becomes quantity,
  // and last_pnl becomes last_output.
  Json from_status = {{"state", "WATCHING"},    {"target", "KTB"},      {"quantity", 50},
                      {"looking_for", "BID"},   {"threshold", -1500.0}, {"last_quote", "KTB 45-"},
                      {"last_output", -1600.5}, {"last_action", ""}};
  Json with_timings = from_status;
  with_timings["total_ms"] = 12.3;
  with_timings["excel_ms"] = 0.0;
  with_timings["mode"] = 2;
  with_timings["sent_message"] = "KTB 45 done";
  Json with_odd = defaults;
  with_odd["excel_ms"] = 7.0;
  with_odd["mode"] = "two";
  Json from_snapshot = defaults;
  from_snapshot["target"] = "LKTB";
  from_snapshot["quantity"] = 0;
  from_snapshot["last_output"] = 3.5;
  from_snapshot["mode"] = 3;
  from_snapshot["raw_line"] = "line";

  const Case cases[] = {
      {"no arguments", status_detail(), defaults},
      {"record", status_detail(status), from_status},
      {"record with timings", status_detail(status, timings), with_timings},
      {"odd values", status_detail(Json(nullptr), odd), with_odd},
      {"snapshot wins", status_detail(status, snapshot_only), from_snapshot},
      {"empty snapshot wins", status_detail(status, empty_snapshot), defaults},
      {"mapping of status keys", status_detail(status.to_dict()), from_status},
      {"not a mapping", status_detail(Json::array({1})), defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
    // The order of keys is what a reader of the log sees, so it is pinned as well as the values.
    EXPECT_EQ(keys_of(c.got), keys_of(c.expected));
  }
}

TEST(AuditDetails, KpiMillisecondsKeepOneDecimal) {
  // Rounding follows the exact binary value, and a true tie goes to the even digit. 0.25 and 2.25
  // are exact ties and give 0.2 and 2.2. The double nearest 0.05 lies slightly above it and gives
  // 0.1; multiplying by ten first would turn it into an exact 0.5 and lose that. Blank text, other
  // text, null and arrays give no value, which differs from 0.
  const std::pair<Json, std::optional<double>> cases[] = {
      {12.34, 12.3},
      {12.36, 12.4},
      {0.25, 0.2},
      {0.05, 0.1},
      {"7", 7.0},
      {0, 0.0},
      {" 2.25 ", 2.2},
      {true, 1.0},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(_kpi_ms(value), expected) << value.dump();
  // Kept out of the table because NaN does not compare equal to itself.
  EXPECT_TRUE(std::isnan(*_kpi_ms("nan")));
}

TEST(AuditDetails, ProfileAndSettingsDetails) {
  const Json profile = {{"profile_name", "Desk A"},
                        {"velmo_chat_title", nullptr},
                        {"excel_workbook", "book.xlsx"},
                        {"excel_sheet", 0},
                        {"mode", "2"},
                        {"sent_after", "loop"},
                        {"instrument", "KTB"},
                        {"required_qty", 100},
                        {"looking_for", "OFFER"},
                        {"threshold_op", ""},
                        {"threshold", 0.0},
                        {"yield_input_cell", "B2"},
                        {"pnl_cell", "C2"},
                        {"yield_prefix", 3.5}};
  // Null and the number 0 both become empty text in the text fields. With no "loop" key, the value
  // comes from sent_after. The trading settings in the same profile are left out, as they belong
  // to settings_detail().
  EXPECT_EQ(profile_detail(profile), (Json{{"profile_name", "Desk A"},
                                           {"velmo_chat_title", ""},
                                           {"excel_workbook", "book.xlsx"},
                                           {"excel_sheet", ""},
                                           {"mode", 2},
                                           {"loop", "loop"}}));
  EXPECT_EQ(profile_detail(Json(nullptr))["mode"], 0);
  // A fractional mode is cut off, not rounded: 2.9 gives 2. When both names are present, "loop"
  // wins over sent_after.
  EXPECT_EQ(profile_detail(Json{{"mode", 2.9}, {"loop", "one-shot"}, {"sent_after", "loop"}}),
            (Json{{"profile_name", ""},
                  {"velmo_chat_title", ""},
                  {"excel_workbook", ""},
                  {"excel_sheet", ""},
                  {"mode", 2},
                  {"loop", "one-shot"}}));
  // Stricter than status_detail(), which keeps such a mode as text.
  EXPECT_THROW(profile_detail(Json{{"mode", "two"}}), base::ValueError);

  // An empty threshold_op becomes "<=", but a threshold of 0.0 is a value and stays. A
  // position_check that was not given shows as a dash.
  EXPECT_EQ(settings_detail(profile), (Json{{"target", "KTB"},
                                            {"quantity", 100},
                                            {"looking_for", "OFFER"},
                                            {"threshold_op", "<="},
                                            {"threshold", 0.0},
                                            {"yield_input_cell", "B2"},
                                            {"output_cell", "C2"},
                                            {"yield_prefix", 3.5},
                                            {"position_check", "\u2014"}}));
  // Holds both the detail names and the profile names, and the detail names win even when their
  // value is 0 or false: quantity is 0, not 5, and position_check stays false and does not become
  // the dash. The threshold is missing and comes out as null.
  const Json detail_names = {
      {"target", "LKTB"},     {"instrument", "KTB"}, {"quantity", 0},          {"required_qty", 5},
      {"threshold_op", ">="}, {"output_cell", "D9"}, {"position_check", false}};
  const Json settings = settings_detail(detail_names);
  EXPECT_EQ(settings["target"], "LKTB");
  EXPECT_EQ(settings["quantity"], 0);
  EXPECT_EQ(settings["threshold_op"], ">=");
  EXPECT_EQ(settings["output_cell"], "D9");
  EXPECT_EQ(settings["position_check"], false);
  EXPECT_EQ(settings["threshold"], nullptr);

  // The same rules through the overload for a TraderProfile. The quantity, mode and loop checked
  // below are not set here, so they come from the profile's own defaults.
  TraderProfile trader;
  trader.instrument = "KTB";
  trader.threshold_op = "";
  trader.pnl_cell = "C2";
  const Json from_profile = settings_detail(trader);
  EXPECT_EQ(from_profile["target"], "KTB");
  EXPECT_EQ(from_profile["quantity"], 100);
  EXPECT_EQ(from_profile["threshold_op"], "<=");
  EXPECT_EQ(from_profile["output_cell"], "C2");
  EXPECT_EQ(from_profile["position_check"], "\u2014");
  EXPECT_EQ(profile_detail(trader)["loop"], "one-shot");
  EXPECT_EQ(profile_detail(trader)["mode"], 2);
}

TEST(AuditDetails, CalibrationAndServerDetails) {
  // Without arguments the keys are still present, with empty text for names and null for numbers,
  // so a reader of the log finds the same shape.
  EXPECT_EQ(calibration_detail(), (Json{{"mode", ""},
                                        {"click_window", ""},
                                        {"send_input_x", nullptr},
                                        {"send_input_y", nullptr}}));
  EXPECT_EQ(
      calibration_detail(2, "메모장", 0.5, 0.9),
      (Json{
          {"mode", 2}, {"click_window", "메모장"}, {"send_input_x", 0.5}, {"send_input_y", 0.9}}));
  EXPECT_EQ(server_detail(), (Json{{"host", ""}, {"port", nullptr}, {"engine_version", "0.3.9"}}));
  EXPECT_EQ(server_detail("127.0.0.1", 8765)["port"], 8765);
}

TEST_F(AuditTest, UploadStatusReadsAsDefinedDefaults) {
  const fs::path path = dev_dir() / "audit_upload_status.json";
  const Json unreadable = {
      {"ok", false}, {"pending", 0}, {"stale", true}, {"error", "status unreadable"}};
  // No file yet means that nothing has gone wrong: the answer is ok, with nothing pending.
  EXPECT_EQ(read_audit_upload_status(), (Json{{"ok", true}, {"pending", 0}, {"stale", false}}));
  struct Case {
    const char* name;
    std::string content;
    Json expected;
  };
  // Content that cannot be parsed gives the "unreadable" answer. A list parses but is no status,
  // and gives a shorter one without "pending" or "error". An object is returned as it is, extra
  // keys included, with no defaults filled in.
  const Case cases[] = {
      {"empty", "", unreadable},
      {"broken", "{\"ok\": tru", unreadable},
      {"not utf-8", "{\"error\": \"\xff\"}", unreadable},
      {"list", "[1]", Json{{"ok", false}, {"stale", true}}},
      {"object", "{\"ok\": true, \"pending\": 3, \"extra\": \"kept\"}",
       Json{{"ok", true}, {"pending", 3}, {"extra", "kept"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::write_file(path, c.content);
    const Json got = read_audit_upload_status();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(keys_of(got), keys_of(c.expected));
  }
  // The file has to go first, since a folder cannot be created under a name that is taken.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(read_audit_upload_status()["ok"], true);  // a folder is no status file
}

TEST_F(AuditTest, UploadStatusWrittenReadsBackEqual) {
  const Json payload = {{"ok", true}, {"pending", 0}, {"last_error", "서버 오류"}, {"at", 1.5}};
  write_audit_upload_status(payload);
  EXPECT_EQ(read_audit_upload_status(), payload);
  // Pins the format on disk: two spaces of indent, CRLF line ends including the last, keys in the
  // order given and Korean text unescaped.
  EXPECT_EQ(base::read_file(dev_dir() / "audit_upload_status.json"),
            "{\r\n  \"ok\": true,\r\n  \"pending\": 0,\r\n  \"last_error\": \"서버 오류\",\r\n"
            "  \"at\": 1.5\r\n}\r\n");
}

}  // namespace
}  // namespace orvane::app::state
