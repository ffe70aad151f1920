// The audit uploader against the admin-server double over real HTTPS: what each pass sends,
// where the cursor moves, the status record's shapes and the pause between passes.
#include "app/web/audit_uploader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/admin/admin_fixture.h"
#include "app/state/audit.h"
#include "app/state/paths.h"
#include "base/file.h"
#include "base/json.h"

namespace orvane::app::web {
namespace {

namespace fs = std::filesystem;
using base::Json;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class AuditUploaderTest : public testing::AdminLinkTest {
 protected:
  void SetUp() override {
    AdminLinkTest::SetUp();
    use_admin_url(sim->url());
  }

  // Appends `count` STATUS records; returns their event ids.
  // `count` records, each with `padding` more characters in its detail.
  static std::vector<std::string> append_records(int count, std::size_t padding = 0) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      state::AuditAppend record;
      record.event_detail = "record " + std::to_string(i) + std::string(padding, '.');
      ids.push_back(state::append_audit("STATUS", record));
    }
    return ids;
  }

  // The event ids the server holds for the device, in the order it received them.
  std::vector<std::string> server_ids() const {
    std::vector<std::string> ids;
    const Json audit = sim->control("/control/state").at("audit");
    if (!audit.contains(device.device_id)) return ids;
    for (const Json& event : audit.at(device.device_id))
      ids.push_back(event.value("event_id", std::string("<none>")));
    return ids;
  }
  std::size_t ingest_requests() const {
    std::size_t count = 0;
    for (const Json& request : sim->requests())
      if (request.at("path") == "/api/audit/ingest") ++count;
    return count;
  }

  static Json upload_status() {
    return base::parse_json(base::read_file(state::audit_upload_status_path()));
  }
  static std::string cursor_file() { return base::read_file(state::audit_cursor_path()); }
  void fault(const Json& fault) const { sim->control("/control/fault", fault); }
};

TEST_F(AuditUploaderTest, WithoutAnAdminUrlNothingIsReadSentOrWritten) {
  append_records(2);
  for (const char* blank : {"", "   "}) {
    set_env("VELMO_ADMIN_URL", blank);
    AuditUploader uploader;
    EXPECT_EQ(uploader.pass(), UPLOAD_PERIOD_SECONDS);
    EXPECT_EQ(uploader.pass(), UPLOAD_PERIOD_SECONDS);
  }
  ::unsetenv("VELMO_ADMIN_URL");
  EXPECT_EQ(AuditUploader().pass(), UPLOAD_PERIOD_SECONDS);
  _flush_audit_best_effort();
  EXPECT_FALSE(fs::exists(state::audit_upload_status_path()));
  EXPECT_FALSE(fs::exists(state::audit_cursor_path()));
  EXPECT_EQ(ingest_requests(), 0u);
}

TEST_F(AuditUploaderTest, NothingPendingWritesTheIdleShape) {
  AuditUploader uploader;
  uploader.pass();  // no log at all
  EXPECT_EQ(upload_status().dump(),
            R"({"ok":true,"last_event_id":null,"pending":0,"stale":false,"error":""})");
  EXPECT_EQ(ingest_requests(), 0u);
}

// Several thousand records go up, the server goes away and comes back, and in the end it holds
// every record once, in log order.
TEST_F(AuditUploaderTest, LargeLogIsUploadedSurvivesAnOutageAndResumesFromItsCursor) {
  // Large enough to span three reads of the log (64 KiB each), in few and long records: the
  // double (built under the sanitizers too) then answers well within the admin link's 5 s wait
  // on a machine whose every core is busy with other work.
  constexpr int large = 200, waiting = 150, added = 50;
  std::vector<std::string> ids = append_records(large, 600);
  AuditUploader uploader;
  EXPECT_EQ(uploader.pass(), 10.0);
  EXPECT_EQ(server_ids(), ids);
  EXPECT_EQ(cursor_file(), ids.back());
  Json status = upload_status();
  EXPECT_EQ(keys_of(status),
            (std::vector<std::string>{"ok", "last_upload_at", "last_event_id", "accepted",
                                      "duplicates", "pending", "error"}));
  EXPECT_EQ(status["accepted"], large);
  EXPECT_EQ(status["duplicates"], 0);
  EXPECT_EQ(status["last_event_id"], ids.back());
  EXPECT_TRUE(status["last_upload_at"].is_number_float());

  // Nothing new: idle, and the upload time is gone from the record.
  uploader.pass();
  EXPECT_EQ(keys_of(upload_status()),
            (std::vector<std::string>{"ok", "last_event_id", "pending", "stale", "error"}));

  // The server is down (nobody listens), then answers errors: the pause grows by 1.5 up to
  // 120 s, the cursor stays, and the status counts what waits.
  const std::vector<std::string> later = append_records(waiting);
  ids.insert(ids.end(), later.begin(), later.end());
  set_env("VELMO_ADMIN_URL", "https://localhost:1");
  const std::vector<double> pauses = {15.0, 22.5, 33.75, 50.625, 75.9375, 113.90625, 120.0};
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    if (i == 3) {
      use_admin_url(sim->url());
      fault({{"status", 503}, {"body", "maintenance"}});
    }
    EXPECT_EQ(uploader.pass(), pauses[i]) << i;
  }
  EXPECT_EQ(uploader.pass(), 120.0);
  status = upload_status();
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"ok", "last_attempt_at", "last_event_id",
                                                       "pending", "error", "stale"}));
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["pending"], waiting);
  EXPECT_EQ(status["error"], "Admin HTTP 503: maintenance");
  EXPECT_EQ(status["stale"], true);
  EXPECT_EQ(status["last_event_id"], ids[large - 1]);
  EXPECT_EQ(cursor_file(), ids[large - 1]);

  // Back again: the waiting records and those added since, once; the pause is 10 s again.
  fault(Json::object());
  const std::vector<std::string> more = append_records(added);
  ids.insert(ids.end(), more.begin(), more.end());
  EXPECT_EQ(uploader.pass(), 10.0);
  EXPECT_EQ(server_ids(), ids);
  EXPECT_EQ(upload_status()["accepted"], waiting + added);
  EXPECT_EQ(upload_status()["duplicates"], 0);

  // A console started anew resumes from the cursor file: nothing to send.
  AuditUploader restarted;
  EXPECT_EQ(restarted.cursor(), ids.back());
  restarted.pass();
  EXPECT_EQ(upload_status()["pending"], 0);
  EXPECT_EQ(server_ids().size(), ids.size());
}

TEST_F(AuditUploaderTest, FailedPassRecordsItsErrorAndWhatWaits) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"server down", [] { set_env("VELMO_ADMIN_URL", "https://localhost:1"); },
       "Admin request failed: "},
      {"HTTP error",
       [this] {
         fault({{"status", 500}, {"body", "boom"}});
       },
       "Admin HTTP 500: boom"},
      {"wrong device secret",
       [this] {
         sim->control("/control/device",
                      {{"device_id", device.device_id},
                       {"secret", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}});
       },
       "Admin HTTP 401: "},
      {"http in the pilot deploy mode",
       [this] {
         use_pilot_mode();
         set_env("VELMO_ADMIN_URL", sim->url("http"));
       },
       "Pilot mode requires HTTPS VELMO_ADMIN_URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("VELMO_DEPLOY_MODE");
    use_admin_url(sim->url());
    register_device(*sim);
    fault(Json::object());
    for (const fs::path& file :
         {state::audit_path(), state::audit_cursor_path(), state::audit_upload_status_path()})
      fs::remove(file);

    c.arrange();
    append_records(3);  // into the data folder of the mode now in force
    AuditUploader uploader;
    EXPECT_EQ(uploader.pass(), 15.0);
    const Json status = upload_status();
    EXPECT_EQ(status["ok"], false);
    EXPECT_EQ(status["pending"], 3);
    EXPECT_EQ(status["stale"], true);
    EXPECT_EQ(status["last_event_id"], nullptr);
    EXPECT_EQ(status["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << status["error"];
    EXPECT_FALSE(fs::exists(state::audit_cursor_path()));
  }
}

TEST_F(AuditUploaderTest, CursorThatNoRecordCarriesIsAFailureNotIdle) {
  append_records(3);
  base::write_file(state::audit_cursor_path(), "  from-a-log-that-was-replaced\n");
  AuditUploader uploader;
  EXPECT_EQ(uploader.cursor(), "from-a-log-that-was-replaced");
  EXPECT_EQ(uploader.pass(), 15.0);
  const Json status = upload_status();
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["error"], "audit cursor not found");
  EXPECT_EQ(status["pending"], 3);
  EXPECT_EQ(status["last_event_id"], "from-a-log-that-was-replaced");
  EXPECT_EQ(ingest_requests(), 0u);

  _flush_audit_best_effort();
  EXPECT_EQ(upload_status()["error"], "audit cursor not found");
  EXPECT_EQ(ingest_requests(), 0u);
}

// A pass reads on from where it last saw the cursor's record, but only while that line still
// holds it: a log changed under the uploader is looked through from its start.
TEST_F(AuditUploaderTest, ALogChangedUnderTheUploaderIsReadFromItsStart) {
  const std::vector<std::string> ids = append_records(3);
  AuditUploader uploader;
  uploader.pass();
  ASSERT_EQ(server_ids(), ids);

  // A record put in front moves the cursor's line: the cursor is found further down, and only
  // the records after it go.
  base::write_file(state::audit_path(),
                   "{\"event_id\": \"in-front\"}\r\n" + base::read_file(state::audit_path()));
  const std::vector<std::string> more = append_records(1);
  EXPECT_EQ(uploader.pass(), 10.0);
  EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[0], ids[1], ids[2], more[0]}));

  // The cursor's line now holds another record: the cursor is not in the log.
  std::string log = base::read_file(state::audit_path());
  std::size_t at = log.rfind(more[0]);
  log[at] = log[at] == 'a' ? 'b' : 'a';
  base::write_file(state::audit_path(), log);
  EXPECT_EQ(uploader.pass(), 15.0);
  EXPECT_EQ(upload_status()["error"], "audit cursor not found");
  EXPECT_EQ(upload_status()["pending"], 5);

  // The log cut before the cursor's line: the same.
  log[at] = more[0][0];
  base::write_file(state::audit_path(), log.substr(0, log.rfind(ids[2])));
  EXPECT_EQ(uploader.pass(), 22.5);
  EXPECT_EQ(upload_status()["error"], "audit cursor not found");
  EXPECT_EQ(server_ids().size(), 4u);
}

// Every pass sends the records after the first record that carries the cursor's event id, as a
// console started anew would: when the id comes twice in the log, what follows its first record
// goes again (the server counts those as duplicates).
TEST_F(AuditUploaderTest, APassSendsWhatFollowsTheFirstRecordThatCarriesTheCursor) {
  const std::vector<std::string> ids = append_records(3);
  AuditUploader uploader;
  uploader.pass();
  ASSERT_EQ(server_ids(), ids);
  auto append_with_id = [](const std::string& id) {
    base::append_file(state::audit_path(),
                      "{\"event_id\": \"" + id + "\", \"event_detail\": \"again\"}\r\n");
  };

  // The second record's id comes again at the end: the cursor moves to it.
  append_with_id(ids[1]);
  uploader.pass();
  EXPECT_EQ(upload_status()["duplicates"], 1);
  EXPECT_EQ(cursor_file(), ids[1]);

  // The next pass sends what follows the second record: the third, the repeated record and
  // the new one.
  const std::vector<std::string> more = append_records(1);
  EXPECT_EQ(uploader.pass(), 10.0);
  EXPECT_EQ(upload_status()["accepted"], 1);
  EXPECT_EQ(upload_status()["duplicates"], 2);
  EXPECT_EQ(cursor_file(), more[0]);

  // An earlier record rewritten to carry the cursor's id: the records after it go.
  std::string log = base::read_file(state::audit_path());
  ASSERT_EQ(ids[0].size(), more[0].size());
  log.replace(log.find(ids[0]), ids[0].size(), more[0]);
  base::write_file(state::audit_path(), log);
  const std::vector<std::string> last = append_records(1);
  EXPECT_EQ(uploader.pass(), 10.0);
  EXPECT_EQ(upload_status()["accepted"], 1);
  EXPECT_EQ(upload_status()["duplicates"], 4);
  EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[0], ids[1], ids[2], more[0], last[0]}));
}

TEST_F(AuditUploaderTest, CursorMovesToTheLastSentRecordThatHasAnEventId) {
  const std::vector<std::string> ids = append_records(2);
  // A record without an id, then lines that are no records at all.
  base::append_file(state::audit_path(), "{\"event\": \"STATUS\", \"event_detail\": \"no id\"}\n");
  base::append_file(state::audit_path(), "[1, 2]\n\"text\"\nnot json\n\n");
  AuditUploader uploader;
  uploader.pass();
  EXPECT_EQ(cursor_file(), ids[1]);
  EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[0], ids[1], "<none>"}));

  // The record without an id goes again only until a record with one follows it.
  const std::vector<std::string> next = append_records(1);
  uploader.pass();
  EXPECT_EQ(cursor_file(), next[0]);
  uploader.pass();
  EXPECT_EQ(upload_status()["pending"], 0);
  EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[0], ids[1], "<none>", "<none>", next[0]}));
}

// An upload of records that carry no event id leaves the cursor where it was: the next pass
// sends what follows it again, never the whole log.
TEST_F(AuditUploaderTest, RecordsWithoutAnEventIdLeaveTheCursorWhereItWas) {
  const std::vector<std::string> ids = append_records(2);
  AuditUploader uploader;
  uploader.pass();
  ASSERT_EQ(cursor_file(), ids[1]);
  base::append_file(state::audit_path(), "{\"event\": \"STATUS\", \"event_detail\": \"no id\"}\n");
  uploader.pass();
  EXPECT_EQ(uploader.cursor(), ids[1]);
  EXPECT_EQ(cursor_file(), ids[1]);
  EXPECT_EQ(upload_status()["last_event_id"], ids[1]);
  uploader.pass();
  _flush_audit_best_effort();
  EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[0], ids[1], "<none>", "<none>", "<none>"}));
}

TEST_F(AuditUploaderTest, ReplyThatIsNoObjectFailsAfterTheCursorMoved) {
  const std::vector<std::string> ids = append_records(2);
  fault({{"status", 200}, {"body", "[1]"}});
  AuditUploader uploader;
  EXPECT_EQ(uploader.pass(), 15.0);
  EXPECT_EQ(upload_status()["error"], "Admin reply is not a JSON object");
  EXPECT_EQ(upload_status()["last_event_id"], ids[1]);
  EXPECT_EQ(cursor_file(), ids[1]);  // the server has them: they are not sent again
  fault(Json::object());
  uploader.pass();
  EXPECT_EQ(ingest_requests(), 1u);
}

TEST_F(AuditUploaderTest, ShutdownFlushSendsOnceFromTheCursorFileWithoutRetry) {
  // Nothing pending: no request, no status written.
  _flush_audit_best_effort();
  EXPECT_FALSE(fs::exists(state::audit_upload_status_path()));

  const std::vector<std::string> ids = append_records(3);
  fault({{"status", 502}, {"body", "down"}});
  _flush_audit_best_effort();
  EXPECT_EQ(ingest_requests(), 1u);
  EXPECT_EQ(upload_status()["error"], "Admin HTTP 502: down");
  EXPECT_EQ(upload_status()["pending"], 3);

  fault(Json::object());
  base::write_file(state::audit_cursor_path(), ids[0]);
  _flush_audit_best_effort();
  EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[1], ids[2]}));
  EXPECT_EQ(cursor_file(), ids[2]);
  EXPECT_EQ(upload_status()["accepted"], 2);
}

// A clock that records the pauses and ends the loop after a few of them.
class CountingClock : public platform::FakeClock {
 public:
  struct Done {};
  explicit CountingClock(std::size_t limit) : limit_(limit) {}
  void sleep(double seconds) override {
    pauses.push_back(seconds);
    if (pauses.size() == limit_) throw Done{};
  }
  std::vector<double> pauses;

 private:
  std::size_t limit_;
};

TEST_F(AuditUploaderTest, LoopPausesAfterEveryPassAndBacksOffWhenAPassCannotRun) {
  append_records(1);
  CountingClock clock(4);
  AuditUploader uploader(clock);
  // The status cannot be written (a folder holds its place): every pass fails outside the
  // upload, is logged, and the loop goes on with a longer pause.
  const fs::path status_file = state::audit_upload_status_path();
  fs::create_directories(status_file / "in-the-way");
  EXPECT_THROW(uploader.run(), CountingClock::Done);
  EXPECT_EQ(clock.pauses, (std::vector<double>{15.0, 22.5, 33.75, 50.625}));
  EXPECT_EQ(ingest_requests(), 1u);  // the record went up once; the cursor moved with it

  fs::remove_all(status_file);
  CountingClock again(2);
  AuditUploader recovered(again);
  EXPECT_THROW(recovered.run(), CountingClock::Done);
  EXPECT_EQ(again.pauses, (std::vector<double>{10.0, 10.0}));
  EXPECT_EQ(ingest_requests(), 1u);
}

}  // namespace
}  // namespace orvane::app::web
