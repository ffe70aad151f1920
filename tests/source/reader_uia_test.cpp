// The mode-3 reader: the titled window and its Text controls through UI Automation, and the
// snapshot difference with the highest counts, against the in-process simulated desktop.
#include "source/reader_uia.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/com.h"
#include "source/reader_fixture.h"

namespace orvane::source {
namespace {

using testing::error_of;
using testing::Json;
using testing::ReaderDesk;
using testing::texts;

// Drives one UiaSourceReader through polls of a scripted window and checks which lines it hands
// back. The usual path is open_source, then show to replace a control's text, then a read or poll,
// whose result depends on the snapshot and counts left by the polls before it. Failures are queued
// with fault just before the call that should meet them; unless a count is given, a fault is used
// up by one matching call, and several tests rely on the following call succeeding.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

class UiaReader : public ReaderDesk, public ::testing::Test {
 protected:
  // A window titled `title` with Text controls holding the given texts.
  Json open_source(const std::string& title, const std::vector<std::string>& controls) {
    // Starts as an explicit array, so that a window without controls still sends an empty list.
    Json children = Json::array();
    for (const auto& t : controls) children.push_back(Json{{"class", "Static"}, {"text", t}});
    return call("desktop.open_window",
                {{"image", "Tembrix.exe"}, {"title", title}, {"children", children}});
  }
  // Replaces the control's whole text, as the reader compares complete snapshots. The handle comes
  // from `source`, so open_source must have been assigned to it first.
  void show(const std::vector<std::string>& lines, int control = 0) {
    set_pane_text(source["children"][control].get<platform::Hwnd>(), join(lines));
  }
  // The reply of the latest open_source, with the window's handle and those of its children. A
  // test that replaces the window must assign it again, or show would write to the closed one.
  Json source;
  UiaSourceReader reader{"TEMBRIX", platform};
};

TEST_F(UiaReader, SnapshotDifferenceFollowsTheHighestCounts) {
  source = open_source("TEMBRIX messenger", {""});
  show({"A", "B", "C"});
  reader.find_source_window();
  reader.initialize_watermark(true);  // the flag changes nothing: present lines are not new
  struct Poll {
    std::vector<std::string> shown;
    std::vector<std::string> returned;
  } polls[] = {
      {{"A", "B", "C"}, {}},          // unchanged
      {{"B", "C", "D"}, {"D"}},       // A scrolled off, D arrived
      {{"B", "C", "D", "B"}, {"B"}},  // B twice against a maximum of 1
      {{"C", "D", "B", "E"}, {"E"}},  // the older B left
      {{"D", "B", "E", "C"}, {}},     // C again after its copy left: not above its maximum
      {{"X", "Y"}, {}},               // nothing shared
      {{"X", "Y", "Z"}, {"Z"}},
      {{"Z", "Y", "X"}, {}},                    // another order
      {{"Z", "Y", "X", "N", "N"}, {"N", "N"}},  // a new text twice in one poll
  };
  // The order of the cases matters: each poll is compared with the snapshot left by the one
  // before, and the counts carry on. B reaches 2 in the third poll, so the single B in the fourth
  // is not new. X and Y share nothing with the lines before them, so they only become the
  // reference against which Z is then found.
  for (const auto& p : polls) {
    show(p.shown);
    EXPECT_EQ(texts(reader.get_new_message_lines()), p.returned) << join(p.shown);
  }
  // B is no longer on show, yet its highest count is kept.
  EXPECT_EQ(reader.max_counts().at("B"), 2);
  reader.reseed_watermark_from_visible();  // does nothing
  show({"Z", "Y", "X", "N", "N", "Q"});
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"Q"});
}

TEST(NewLinesAfter, HandsBackTheUpperCopyAtItsPosition) {
  auto lines = [](std::vector<std::string> t) { return as_source_lines(t); };
  // A goes from one copy to two, so one copy is new. The result takes the A above B, not the one
  // below it, hence A, B and not B, A.
  EXPECT_EQ(texts(new_lines_after(lines({"X", "A"}), lines({"X", "A", "B", "A"}))),
            (std::vector<std::string>{"A", "B"}));
  // Without earlier lines there is nothing to compare with, so even an unseen A is not reported.
  EXPECT_TRUE(new_lines_after({}, lines({"A"})).empty());
  CountMap empty;
  // A given map takes the place of the earlier snapshot's counts: it holds 0 for A, so both copies
  // exceed it, where the snapshot's count of 1 would have let only one through.
  EXPECT_EQ(texts(new_lines_after(lines({"A"}), lines({"A", "A"}), &empty)),
            (std::vector<std::string>{"A", "A"}));
  CountMap m{{"A", 3}};
  // Counts are only raised: one A leaves the 3 as it is, while B enters with its 2 copies.
  bump_max_counts(m, lines({"A", "B", "B"}));
  EXPECT_EQ(m, (CountMap{{"A", 3}, {"B", 2}}));
}

TEST_F(UiaReader, FirstPollInitialisesAndReportsNothing) {
  source = open_source("TEMBRIX", {""});
  show({"a", "b"});
  // This poll does the work of initialize_watermark: a and b become the reference, which leaves c
  // as the only new line next time.
  EXPECT_TRUE(reader.get_new_message_lines(true).empty());
  EXPECT_TRUE(reader.initialized());
  show({"a", "b", "c"});
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"c"});
}

TEST_F(UiaReader, AnEmptyReadAfterLinesIsNotTheNewReference) {
  source = open_source("TEMBRIX", {""});
  show({"a", "b"});
  reader.initialize_watermark(false);
  show({});
  EXPECT_TRUE(reader.get_new_message_lines().empty());
  // Had the empty read replaced the snapshot, the next poll would have had nothing to compare with
  // and the line that arrived meanwhile would be lost.
  EXPECT_EQ(texts(reader.prev_snapshot()), (std::vector<std::string>{"a", "b"}));
  show({"a", "b", "arrived meanwhile"});
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"arrived meanwhile"});
}

TEST_F(UiaReader, AnEmptyStartComparesOnlyFromTheNextPoll) {
  source = open_source("TEMBRIX", {""});
  reader.initialize_watermark(false);
  show({"a"});
  // The reference is still empty, so a is taken as the first snapshot without being reported.
  EXPECT_TRUE(reader.get_new_message_lines().empty());
  show({"a", "b"});
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"b"});
}

TEST_F(UiaReader, OnlyTheNewest1000LinesAreCompared) {
  source = open_source("TEMBRIX", {""});
  std::vector<std::string> many;
  for (int i = 0; i < 1200; ++i) many.push_back(std::string("m").append(std::to_string(i)));
  show(many);
  reader.initialize_watermark(false);
  EXPECT_EQ(reader.prev_snapshot().size(), 1000u);
  // Of m0 to m1199 the last 1000 remain, which start at m200. One more line moves the start to
  // m201, and the line that drops out causes no report.
  EXPECT_EQ(reader.prev_snapshot().front().text, "m200");
  many.push_back("new");
  show(many);
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"new"});
}

TEST_F(UiaReader, ReadsEveryTextControlsLinesInOrder) {
  // Lines are split at either kind of line end and trimmed, and blank ones are dropped. The b in
  // two controls stays twice, since copies count in the comparison.
  source = open_source("TEMBRIX", {"  a \r\n\r\nb", "", " \t ", "b", "c\nd"});
  EXPECT_EQ(texts(reader.get_visible_message_lines()),
            (std::vector<std::string>{"a", "b", "b", "c", "d"}));
}

TEST_F(UiaReader, FindsTheOneTitledWindowHiddenOrNot) {
  // The title is matched as a part of the window's title and without regard to case.
  source = open_source("Chat - tembrix (2)", {"x"});
  call("desktop.open_window", {{"image", "Other.exe"}, {"title", "Other"}});
  EXPECT_EQ(std::get<platform::UiaElement>(reader.find_source_window()).id, source["hwnd"]);
  // A hidden window is found, but every read looks it up again.
  call("desktop.set_window", {{"hwnd", source["hwnd"]}, {"visible", false}});
  // Makes a lookup visible: a read that reused the window found above would not create a client
  // and would succeed.
  fault({{"call", "uia.create_client"}});
  EXPECT_EQ(error_of([&] { reader.get_visible_message_lines(); }),
            "Source window resolve failed: Creating the UI Automation client failed");
  EXPECT_EQ(texts(reader.get_visible_message_lines()), std::vector<std::string>{"x"});
}

TEST_F(UiaReader, AWindowWithoutAKnownHandleIsLookedUpAtEveryRead) {
  source = open_source("TEMBRIX", {"x"});
  // The fault is queued after the find, so that it is the lookup made by the read that meets it.
  auto expect_lookup_at_read = [&] {
    reader.find_source_window();
    fault({{"call", "uia.create_client"}});
    EXPECT_EQ(error_of([&] { reader.get_visible_message_lines(); }),
              "Source window resolve failed: Creating the UI Automation client failed");
  };
  fault({{"call", "uia.native_handle"}, {"target", source["hwnd"]}});  // absent
  expect_lookup_at_read();
  call("desktop.set_window", {{"hwnd", source["hwnd"]}, {"windowless", true}});  // 0
  expect_lookup_at_read();
}

TEST_F(UiaReader, FollowsAWindowReplacedByAnotherWithTheSameTitle) {
  source = open_source("TEMBRIX", {"a"});
  reader.initialize_watermark(false);
  call("desktop.close_window", {{"hwnd", source["hwnd"]}});
  source = open_source("TEMBRIX", {"a\nb"});
  // The snapshot belongs to the reader and outlives the window, so a is still known in the new
  // one.
  EXPECT_EQ(texts(reader.get_new_message_lines()), std::vector<std::string>{"b"});
  EXPECT_EQ(std::get<platform::UiaElement>(reader.find_source_window()).id, source["hwnd"]);
}

TEST_F(UiaReader, WindowLookupErrors) {
  EXPECT_EQ(error_of([&] { reader.find_source_window(); }),
            "Window containing title 'TEMBRIX' not found");
  // The title matches, but a window without Text controls is not accepted as the source.
  source = open_source("TEMBRIX", {});
  EXPECT_EQ(error_of([&] { reader.find_source_window(); }), "No UIA Text controls");
  open_source("TEMBRIX", {"x"});
  open_source("it's TEMBRIX", {"x"});
  // Three open windows now match the title, but the one without Text controls is not listed as a
  // candidate.
  EXPECT_EQ(error_of([&] { reader.find_source_window(); }),
            "Ambiguous source windows matching 'TEMBRIX': ['TEMBRIX', \"it's TEMBRIX\"]");
  try {
    UiaSourceReader(" \t", platform);
    ADD_FAILURE() << "no error";
  } catch (const SourceReaderError& e) {
    EXPECT_STREQ(e.what(), "Source_window_title is required");
  }
}

TEST_F(UiaReader, ComInitialisationResults) {
  source = open_source("TEMBRIX", {"x"});
  // A null error means that the lookup must succeed. The value 1 is S_FALSE, COM already
  // initialised on this thread, and a changed mode means that it runs under another threading
  // model; COM can be used in both cases.
  struct Case {
    std::int64_t hresult;
    const char* error;
  } cases[] = {
      {1, nullptr},
      {platform::HR_RPC_E_CHANGED_MODE, nullptr},
      {platform::HR_E_FAIL,
       "COM initialize failed for UIA source: Unspecified error (HRESULT 0x80004005)"},
  };
  for (const auto& c : cases) {
    fault({{"call", "uia.co_initialize"},
           {"effect", "hresult"},
           {"params", {{"hresult", c.hresult}}}});
    EXPECT_EQ(error_of([&] { reader.find_source_window(); }), c.error ? c.error : "(no error)");
  }
}

TEST_F(UiaReader, ATypeLibraryMismatchIsTriedOnceMore) {
  source = open_source("TEMBRIX", {"x"});
  const Json mismatch{{"call", "uia.root_children"},
                      {"params", {{"message", "Typelib different than module"}}}};
  fault(mismatch);
  EXPECT_EQ(std::get<platform::UiaElement>(reader.find_source_window()).id, source["hwnd"]);
  // Two faults use up the first try and its single repeat, so the message reaches the caller.
  fault(mismatch);
  fault(mismatch);
  EXPECT_EQ(error_of([&] { reader.find_source_window(); }),
            "Failed to enumerate UIA desktop windows: Typelib different than module");
  // Another failure is not retried.
  fault({{"call", "uia.root_children"}});
  // Only one fault was queued, so a second try would have succeeded and shown no error.
  EXPECT_EQ(error_of([&] { reader.find_source_window(); }),
            "Failed to enumerate UIA desktop windows: Listing the desktop's windows failed");
  EXPECT_EQ(std::get<platform::UiaElement>(reader.find_source_window()).id, source["hwnd"]);
}

TEST_F(UiaReader, TheTextControlSearchIsRetriedTwice) {
  source = open_source("TEMBRIX", {"x"});
  reader.find_source_window();
  const double start = clock.monotonic();
  fault({{"call", "uia.text_descendants"}, {"times", 2}});
  EXPECT_EQ(texts(reader.get_visible_message_lines()), std::vector<std::string>{"x"});
  // Two failures are followed by waits that add up to 0.1 seconds on the simulated clock, and the
  // third try succeeds. Three failures, as below, leave no try over.
  EXPECT_NEAR(clock.monotonic() - start, 0.1, 1e-9);
  fault({{"call", "uia.text_descendants"}, {"times", 3}, {"params", {{"message", "third"}}}});
  EXPECT_EQ(error_of([&] { reader.get_visible_message_lines(); }),
            "Failed to enumerate Text controls: third");
  // A COM failure of the search is an empty result, not retried.
  fault({{"call", "uia.text_descendants"}, {"effect", "com_error"}});
  EXPECT_EQ(error_of([&] { reader.get_visible_message_lines(); }), "No UIA Text controls");
}

TEST_F(UiaReader, AnUnreadableTextFallsBackToTheName) {
  source = open_source("TEMBRIX", {"doc"});
  const Json control = source["children"][0];
  // The title is what the control reports as its name, kept different from its text to show which
  // of the two was read.
  call("desktop.set_window", {{"hwnd", control}, {"title", "by name"}});
  fault({{"call", "uia.document_text"}, {"target", control}});
  EXPECT_EQ(texts(reader.get_visible_message_lines()), std::vector<std::string>{"by name"});
  // The document text is readable this time, but without the class name the reader still takes the
  // name.
  fault({{"call", "uia.class_name"}, {"target", control}});
  EXPECT_EQ(texts(reader.get_visible_message_lines()), std::vector<std::string>{"by name"});
  fault({{"call", "uia.document_text"}, {"target", control}});
  fault({{"call", "uia.name"}, {"target", control}});
  // With text and name both failing, the control adds no lines and the read does not throw. The
  // faults are then used up, so the next read gives the document text again.
  EXPECT_TRUE(reader.get_visible_message_lines().empty());
  EXPECT_EQ(texts(reader.get_visible_message_lines()), std::vector<std::string>{"doc"});
}

TEST_F(UiaReader, DiagnoseDescribesTheWindowAndItsFirstLines) {
  source = open_source("TEMBRIX desk", {"one\ntwo", "three"});
  const auto h = source["hwnd"].get<platform::Hwnd>();
  const std::string head = fmt::format(
      "window title: 'TEMBRIX desk'\nHWND: 0x{:08X} ({})\nText control count: 2\n", h, h);
  // The limit counts lines across controls, not controls: both lines shown come from the first
  // one, while the total still includes the second.
  EXPECT_EQ(reader.diagnose(2),
            head + "message lines: 3 (showing 2)\n---- messages ----\none\ntwo");
  // A negative limit shows no lines, just as 0 would, and leaves the total at 3.
  EXPECT_EQ(reader.diagnose(-1), head + "message lines: 3 (showing 0)\n---- messages ----");
}

}  // namespace
}  // namespace orvane::source
