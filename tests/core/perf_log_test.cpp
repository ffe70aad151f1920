/*
 * Exercises the CSV log of send timings from both ends: append_sent writes rows, and summarize
 * reads them back into counts, means and medians. Each fixture test works in its own temporary
 * directory, with the time zone forced to UTC because the expected rows spell out a local
 * timestamp. The last test joins the two halves by summarizing rows that append_sent wrote.
 */
#include "core/perf_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "core/logger.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace orvane::core {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr const char* HEADER =
    "ts,total_ms,excel_ms,send_ms,mode,looking_for,raw_line,sent_message\n";

// The header line followed by `rows`.
std::string with_header(std::string_view rows) {
  std::string text = HEADER;
  text += rows;
  return text;
}

class PerfLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging_for_tests();
    setenv("TZ", "UTC0", 1);
    tzset();
    dir_ = orvane::testing::make_temp_dir("orvane-perf-");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write a
    // bare sent_perf.csv into the working directory.
    ASSERT_FALSE(dir_.empty());
    csv_ = dir_ / "sent_perf.csv";
  }
  void TearDown() override {
    reset_logging_for_tests();
    orvane::testing::remove_temp_dir(dir_);
  }

  static SentPerfRow row(std::string raw_line = "KTB 45-", std::int64_t mode = 2) {
    SentPerfRow r;
    r.mode = mode;
    r.looking_for = "BID";
    r.raw_line = std::move(raw_line);
    r.sent_message = "KTB 45 done";
    r.total_ms = 812.45;
    r.excel_ms = 2.25;
    r.send_ms = 1234;
    // This is 09:15:02 UTC plus 987 ms. The expected rows say 09:15:02, so the fraction must be
    // cut off, not rounded up to 09:15:03.
    r.ts = std::chrono::system_clock::from_time_t(1741079702) + std::chrono::milliseconds(987);
    return r;
  }

  fs::path dir_;
  fs::path csv_;
};

TEST(PerfLogFormat, MillisecondsHaveOneDigitRoundedToNearestStoredValue) {
  // 2.25 and 0.25 are exact in binary, so they are true ties and go to the even digit: 2.2 and
  // 0.2. The others have no exact form: 0.35 is stored just below and gives 0.3, while 0.05 and
  // 812.45 are stored just above and give 0.1 and 812.5. Large values must not switch to an
  // exponent.
  const std::pair<double, const char*> cases[] = {
      {812.45, "812.5"}, {2.25, "2.2"},   {0.25, "0.2"}, {0.35, "0.3"},
      {1234, "1234.0"},  {-0.04, "-0.0"}, {0.05, "0.1"}, {1e16, "10000000000000000.0"},
      {0.0, "0.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(_ms(value), text) << value;
  EXPECT_EQ(sent_perf_path(fs::path("/data/logs/watcher.log")),
            fs::path("/data/logs/sent_perf.csv"));
}

TEST_F(PerfLogTest, FirstAppendCreatesFolderFileAndHeader) {
  const fs::path path = dir_ / "logs" / "sent_perf.csv";
  append_sent(path, row());
  // The second append must not repeat the header. Its comma and quotes force the field into
  // quotes, with each inner quote doubled.
  append_sent(path, row("KTB 44.5+, \"fast\"", 3));
  EXPECT_EQ(
      base::read_file(path),
      with_header(
          "2025-03-04T09:15:02,812.5,2.2,1234.0,2,BID,KTB 45-,KTB 45 done\n"
          "2025-03-04T09:15:02,812.5,2.2,1234.0,3,BID,\"KTB 44.5+, \"\"fast\"\"\",KTB 45 done\n"));
}

TEST_F(PerfLogTest, HeaderOnlyIntoAnEmptyFile) {
  base::write_file(csv_, "");
  append_sent(csv_, row("line\nbreak"));
  // A file that already has text gets no header, even when its first line names other columns. A
  // lone carriage return forces quoting just as a line feed does.
  base::write_file(dir_ / "other.csv", "a,b\n");
  append_sent(dir_ / "other.csv", row("cr\rhere"));
  EXPECT_EQ(
      base::read_file(csv_),
      with_header("2025-03-04T09:15:02,812.5,2.2,1234.0,2,BID,\"line\nbreak\",KTB 45 done\n"));
  EXPECT_EQ(base::read_file(dir_ / "other.csv"),
            "a,b\n2025-03-04T09:15:02,812.5,2.2,1234.0,2,BID,\"cr\rhere\",KTB 45 done\n");
}

TEST_F(PerfLogTest, CurrentTimeWhenNoneIsGiven) {
  SentPerfRow r = row();
  // The current time cannot be predicted, so the checks below look at the shape of the timestamp
  // only.
  r.ts.reset();
  append_sent(csv_, r);
  const std::string content = base::read_file(csv_);
  const std::string line = content.substr(std::string(HEADER).size());
  EXPECT_EQ(line.find(','), 19u) << line;  // YYYY-MM-DDTHH:MM:SS, no fraction, no offset
  EXPECT_EQ(line[10], 'T');
}

TEST_F(PerfLogTest, AFailedAppendIsLoggedAndSwallowed) {
  fs::create_directory(csv_);  // cannot be opened as a file
  CaptureStderr();
  EXPECT_NO_THROW(append_sent(csv_, row()));
  const std::string err = GetCapturedStderr();
  // Errno 21 is EISDIR on Linux, the error for opening a directory for writing. The check stops at
  // the number and leaves out the system's own wording.
  EXPECT_NE(err.find(" ERROR Failed to append sent perf log " + csv_.string() + ": [Errno 21]"),
            std::string::npos)
      << err;
}

TEST_F(PerfLogTest, SummarizeReportsCountsMeansAndMedians) {
  struct Case {
    const char* name;
    std::string content;   // nullopt-like: "<missing>" for no file
    std::string expected;  // "{path}" stands for the file's path
  };
  // In "modes" the totals 100, 200, 250 and 7 have mean 139.25, printed as 139.2, and median (100
  // + 200) / 2 = 150. Empty cells are skipped, not counted as zero: excel_ms averages 1, 3 and 1.
  // A row without a mode counts in the overall figures but gets no mode line, and modes sort as
  // text, so 10 comes before 2. In the last case the spaces around 2 and 10 are ignored, and
  // missing columns report count=0.
  const Case cases[] = {
      {"missing", "<missing>", "No sent perf log: {path}"},
      {"empty", "", "No sent perf log: {path}"},
      {"header only", with_header(""), "No sent perf rows: {path}"},
      {"modes",
       with_header("t,100,1,,2,BID,a,b\n"
                   "t,200,3,,2,BID,a,b\r\n"
                   "t,250,,,3,BID,\"multi\nline\",b\r\r\n"
                   "t,7,,,,BID,x,y\n"
                   "t,,1,,10,BID,x,y\n"),
       "file={path}\n"
       "total_ms count=4 mean=139.2 median=150.0\n"
       "excel_ms count=3 mean=1.7 median=1.0\n"
       "send_ms count=0\n"
       "mode=10 total_ms count=0\n"
       "mode=2 total_ms count=2 mean=150.0 median=150.0\n"
       "mode=3 total_ms count=1 mean=250.0 median=250.0"},
      {"columns found by name, short rows", "mode,total_ms\n 2 ,1\n2,2\n2,3\n2, 10 \n2\n",
       "file={path}\n"
       "total_ms count=4 mean=4.0 median=2.5\n"
       "excel_ms count=0\n"
       "send_ms count=0\n"
       "mode=2 total_ms count=4 mean=4.0 median=2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The cases share one path, so the previous file has to go first; otherwise a "<missing>" case
    // placed later would read old content.
    fs::remove(csv_, ec);
    if (c.content != "<missing>") base::write_file(csv_, c.content);
    std::string expected = c.expected;
    for (std::size_t at; (at = expected.find("{path}")) != std::string::npos;) {
      expected.replace(at, 6, csv_.string());
    }
    EXPECT_EQ(summarize(csv_), expected);
  }
}

TEST_F(PerfLogTest, SummarizeFailsOnBadCells) {
  base::write_file(csv_, with_header("t,abc,1,1,2,BID,a,b\n"));
  EXPECT_THROW(summarize(csv_), base::ValueError);
  // The byte 0xff cannot occur in UTF-8. It sits in raw_line, which the summary does not report,
  // yet the whole file is still refused.
  base::write_file(csv_, with_header("t,1,1,1,2,BID,\xff,b\n"));
  EXPECT_THROW(summarize(csv_), base::UnicodeError);
}

TEST_F(PerfLogTest, WrittenRowsReadBack) {
  append_sent(csv_, row("comma, \"quote\"\nand line"));
  SentPerfRow r = row("plain", 3);
  r.total_ms = 100;
  append_sent(csv_, r);
  // The line break inside the quoted field must not split the first row, or the counts would be
  // off. The mean is (812.5 + 100) / 2 = 456.25, a tie that prints as 456.2.
  EXPECT_EQ(summarize(csv_), "file=" + csv_.string() +
                                 "\ntotal_ms count=2 mean=456.2 median=456.2\n"
                                 "excel_ms count=2 mean=2.2 median=2.2\n"
                                 "send_ms count=2 mean=1234.0 median=1234.0\n"
                                 "mode=2 total_ms count=1 mean=812.5 median=812.5\n"
                                 "mode=3 total_ms count=1 mean=100.0 median=100.0");
}

}  // namespace
}  // namespace orvane::core
