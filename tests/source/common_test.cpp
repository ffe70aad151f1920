// The chat-line record, fingerprints, the newest-N window and the watermarking reader base.
#include "source/common.h"

#include <gtest/gtest.h>

#include "core/logger.h"
#include "source/reader_fixture.h"

namespace orvane::source {
namespace {

using testing::texts;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(SourceLine, KeyDefaultsToTheText) {
  EXPECT_EQ(source_line("a"), (SourceLine{"a", "a"}));
  EXPECT_EQ(source_line("a", "k"), (SourceLine{"a", "k"}));
  EXPECT_EQ(source_line("a", ""), (SourceLine{"a", ""}));
  EXPECT_EQ(as_source_lines({"x", "y"}), (std::vector<SourceLine>{{"x", "x"}, {"y", "y"}}));
  EXPECT_NE(std::hash<SourceLine>{}({"a", "b"}), std::hash<SourceLine>{}({"b", "a"}));
}

TEST(MessageFingerprint, IsTheLowerCaseSha1OfTheUtf8Bytes) {
  EXPECT_EQ(message_fingerprint(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(message_fingerprint("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(message_fingerprint("국고"), "e09ff8d7317f8d4d2f7878681295fc991266b453");
  EXPECT_NE(message_fingerprint("ABC"), message_fingerprint("abc"));
}

TEST(WatermarkWindow, KeepsTheNewestElements) {
  std::vector<int> n1500(1500), n999(999);
  for (int i = 0; i < 1500; ++i) n1500[i] = i;
  auto last = watermark_window(n1500);
  ASSERT_EQ(last.size(), 1000u);
  EXPECT_EQ(last.front(), 500);
  EXPECT_EQ(watermark_window(n999).size(), 999u);
  const std::vector<char> abc{'a', 'b', 'c'};
  EXPECT_EQ(watermark_window(abc, 2), (std::vector<char>{'b', 'c'}));
  EXPECT_EQ(watermark_window(abc, 0), abc);
  EXPECT_EQ(watermark_window(abc, -3), abc);
  EXPECT_EQ(n1500.size(), 1500u);
}

// A reader whose source shows `lines`; `fail` makes the next read fail.
class ListReader : public BaseSourceReader {
 public:
  std::vector<std::string> lines;
  bool fail = false;
  int reads = 0;

  SourceWindow find_source_window() override { return platform::Hwnd{1}; }
  std::vector<SourceLine> get_visible_message_lines() override {
    ++reads;
    if (fail) throw SourceReaderError("gone");
    return as_source_lines(lines);
  }
  std::string diagnose(std::int64_t) override { return ""; }
  void add(int from, int to) {
    for (int i = from; i < to; ++i) lines.push_back("line " + std::to_string(i));
  }
  using BaseSourceReader::remember;
};

class Watermark : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset_logging_for_tests();
    core::get_logger();
  }
  void TearDown() override { core::reset_logging_for_tests(); }
  ListReader r;
};

TEST_F(Watermark, FirstPollRemembersWhatIsThereAndLaterPollsReportOnlyArrivals) {
  r.lines = {"a", "b", "c"};
  CaptureStderr();
  EXPECT_TRUE(r.get_new_message_lines(false).empty());
  EXPECT_NE(
      GetCapturedStderr().find(
          "INFO source watermark | existing=3 | dump=3 | window=1000 | process_existing=False"),
      std::string::npos);
  EXPECT_EQ(r.reads, 1);  // the set-up reuses the poll's read
  r.lines.push_back("d");
  EXPECT_EQ(texts(r.get_new_message_lines(true)), std::vector<std::string>{"d"});
  EXPECT_TRUE(r.get_new_message_lines(true).empty());  // the flag no longer matters
}

TEST_F(Watermark, ProcessingExistingLinesReportsEachDistinctKeyOnce) {
  r.lines = {"a", "b", "a", "c"};
  EXPECT_EQ(texts(r.get_new_message_lines(true)), (std::vector<std::string>{"a", "b", "c"}));
  r.lines.push_back("e");
  r.lines.push_back("e");
  EXPECT_EQ(texts(r.get_new_message_lines()), std::vector<std::string>{"e"});
}

TEST_F(Watermark, InitialisingWithAGivenEmptyListReadsNothing) {
  r.lines = {"a"};
  CaptureStderr();
  r.initialize_watermark(false, std::vector<SourceLine>{});
  EXPECT_NE(GetCapturedStderr().find("existing=0 | dump=0 | window=1000 | process_existing=False"),
            std::string::npos);
  EXPECT_EQ(r.reads, 0);
  EXPECT_TRUE(r.initialized());
  EXPECT_EQ(texts(r.get_new_message_lines()), std::vector<std::string>{"a"});
}

TEST_F(Watermark, OnlyTheNewest1000LinesAreEverConsidered) {
  r.add(0, 1200);
  CaptureStderr();
  r.initialize_watermark(true);
  EXPECT_NE(GetCapturedStderr().find("existing=1000 | dump=1200 | window=1000 | "
                                     "process_existing=True"),
            std::string::npos);
  auto fresh = r.get_new_message_lines();
  ASSERT_EQ(fresh.size(), 1000u);
  EXPECT_EQ(fresh.front().text, "line 200");
}

TEST_F(Watermark, RememberIsFirstInFirstOutWithinTheBound) {
  for (int i = 0; i < 1001; ++i) r.remember(message_fingerprint(std::to_string(i)));
  ASSERT_EQ(r.watermark_order().size(), 1000u);
  EXPECT_EQ(r.watermark_order().front(), message_fingerprint("1"));
  // A held fingerprint neither moves nor doubles.
  r.remember(message_fingerprint("1"));
  EXPECT_EQ(r.watermark_order().front(), message_fingerprint("1"));
  EXPECT_EQ(r.watermark_order().size(), 1000u);
  r.remember("x", 0);  // no bound: nothing dropped
  EXPECT_EQ(r.watermark_order().size(), 1001u);
  r.remember("y", 2);
  EXPECT_EQ(r.watermark_order(), (std::deque<std::string>{"x", "y"}));
}

// A busy chat shows new lines on every poll: the fingerprints kept to spare recomputing them
// stay bounded rather than growing with every line the chat ever showed.
TEST_F(Watermark, TheFingerprintsKeptForLaterPassesStayBoundedInABusyChat) {
  r.add(0, 1000);
  r.initialize_watermark(false);
  for (int pass = 1; pass <= 6; ++pass) {
    r.lines.clear();
    r.add(pass * 1000, (pass + 1) * 1000);
    EXPECT_EQ(r.get_new_message_lines().size(), 1000u) << pass;
    EXPECT_LE(r.cached_fingerprints(), 2000u) << pass;
  }
}

TEST_F(Watermark, AForgottenLineIsReportedAgain) {
  r.lines = {"old"};
  r.initialize_watermark(false);
  r.lines.clear();
  r.add(0, 1000);
  EXPECT_EQ(r.get_new_message_lines().size(), 1000u);  // pushes "old" out
  r.lines.push_back("old");
  EXPECT_EQ(texts(r.get_new_message_lines()), std::vector<std::string>{"old"});
}

TEST_F(Watermark, ReseedAddsTheVisibleLinesAndDropsTheOldest) {
  r.add(0, 1000);
  r.initialize_watermark(false);
  r.add(1000, 1010);
  r.lines.push_back("line 1000");  // a key shown twice is remembered once
  CaptureStderr();
  r.reseed_watermark_from_visible();
  EXPECT_NE(GetCapturedStderr().find("INFO source watermark reseed | visible=1011 | window=1000 | "
                                     "total=1000"),
            std::string::npos);
  EXPECT_EQ(r.watermark_order().front(), message_fingerprint("line 10"));
  EXPECT_TRUE(r.get_new_message_lines().empty());
}

// A reader that says when its lines are unchanged (the same stamp) and counts the lines the
// watermark looks at.
class StampedReader : public BaseSourceReader {
 public:
  std::vector<std::string> lines;
  std::uint64_t stamp = 1;
  mutable int looked = 0;

  SourceWindow find_source_window() override { return platform::Hwnd{1}; }
  std::vector<SourceLine> get_visible_message_lines() override { return as_source_lines(lines); }
  std::string diagnose(std::int64_t) override { return ""; }
  using BaseSourceReader::remember;

 protected:
  const VisibleLines& read_visible_lines(std::uint64_t* s) override {
    *s = stamp;
    return view_;
  }

 private:
  class View : public VisibleLines {
   public:
    explicit View(const StampedReader& r) : r_(r) {}
    std::size_t size() const override { return r_.lines.size(); }
    std::string_view watermark_key(std::size_t i) const override {
      ++r_.looked;
      return r_.lines[i];
    }
    SourceLine line(std::size_t i) const override {
      ++r_.looked;
      return source_line(r_.lines[i]);
    }

   private:
    const StampedReader& r_;
  };
  View view_{*this};
};

// An idle poll of lines already taken in (the same stamp) looks at none of them, however many
// there are; new lines, a reader that promises nothing (stamp 0) or a memory that lost one of
// the lines since make the poll look again.
TEST_F(Watermark, APollOfUnchangedLinesLooksAtNoLine) {
  StampedReader s;
  for (int i = 0; i < 1500; ++i) s.lines.push_back("line " + std::to_string(i));
  EXPECT_TRUE(s.get_new_message_lines().empty());
  s.looked = 0;
  EXPECT_TRUE(s.get_new_message_lines().empty());
  EXPECT_EQ(s.looked, 0);

  s.lines.push_back("new");
  ++s.stamp;
  EXPECT_EQ(texts(s.get_new_message_lines()), std::vector<std::string>{"new"});
  s.looked = 0;
  EXPECT_TRUE(s.get_new_message_lines().empty());
  EXPECT_EQ(s.looked, 0);

  s.stamp = 0;
  EXPECT_TRUE(s.get_new_message_lines().empty());
  EXPECT_EQ(s.looked, 1000);  // the newest 1000, each looked up again
  EXPECT_TRUE(s.get_new_message_lines().empty());
  EXPECT_EQ(s.looked, 2000);

  // Remembering other lines pushes the shown lines out: the same lines are then new again.
  s.lines = {"a", "b"};
  s.stamp = 7;
  EXPECT_EQ(texts(s.get_new_message_lines()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.get_new_message_lines().empty());
  for (int i = 0; i < 1000; ++i) s.remember(message_fingerprint("other " + std::to_string(i)));
  EXPECT_EQ(texts(s.get_new_message_lines()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Watermark, AFailedReadChangesNothing) {
  r.lines = {"a"};
  r.fail = true;
  EXPECT_THROW(r.get_new_message_lines(), SourceReaderError);
  EXPECT_FALSE(r.initialized());
  r.fail = false;
  EXPECT_TRUE(r.get_new_message_lines().empty());  // the set-up is tried again
  r.lines.push_back("b");
  r.fail = true;
  EXPECT_THROW(r.reseed_watermark_from_visible(), SourceReaderError);
  EXPECT_THROW(r.initialize_watermark(false), SourceReaderError);
  r.fail = false;
  EXPECT_EQ(texts(r.get_new_message_lines()), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace orvane::source
