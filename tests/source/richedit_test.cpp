// Finding the messenger's chat pane and reading its text, whole or by the cross-process tail.
#include "source/richedit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/text.h"
#include "source/reader_fixture.h"

namespace orvane::source {
namespace {

using testing::error_of;
using testing::Json;
using testing::ReaderDesk;

// ---- choosing among candidates ----

EditCandidate cand(platform::Hwnd hwnd, platform::Hwnd root, const std::string& title, int width,
                   int height, bool visible = true) {
  EditCandidate c;
  c.hwnd = hwnd;
  c.parent_hwnd = root;
  c.parent_title = title;
  c.left = 10, c.top = 20, c.right = 10 + width, c.bottom = 20 + height;
  c.visible = visible;
  return c;
}

TEST(SelectChatByTitle, PicksTheLargestEligiblePaneOfTheOneMatchingWindow) {
  struct Case {
    const char* what;
    std::vector<EditCandidate> candidates;
    const char* needle;
    platform::Hwnd expected;
  } cases[] = {
      {"larger area wins",
       {cand(1, 9, "Bond Desk", 300, 100), cand(2, 9, "Bond Desk", 500, 100)},
       "desk",
       2},
      {"first of equal areas",
       {cand(1, 9, "Bond Desk", 200, 150), cand(2, 9, "Bond Desk", 300, 100)},
       "desk",
       1},
      {"bounds are inclusive", {cand(1, 9, "Bond Desk", 250, 80)}, "desk", 1},
      {"hidden panes do not count",
       {cand(1, 9, "Bond Desk", 900, 900, false), cand(2, 9, "Bond Desk", 300, 100)},
       "desk",
       2},
      {"case and outer blanks of the needle",
       {cand(1, 9, "[Bond Desk] chat", 300, 100)},
       "  bond desk  ",
       1},
      {"other windows' titles",
       {cand(1, 8, "Other", 900, 900), cand(2, 9, "Desk", 300, 100)},
       "desk",
       2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_chat_by_title(c.candidates, c.needle).hwnd, c.expected) << c.what;
}

TEST(SelectChatByTitle, ReportsEachWayOfFindingNoSinglePane) {
  struct Case {
    std::vector<EditCandidate> candidates;
    std::optional<std::string_view> needle;
    const char* message;
  } cases[] = {
      {{cand(1, 9, "Desk", 300, 100)}, "  ", "Chat window title is required"},
      {{cand(1, 9, "Desk", 300, 100)}, std::nullopt, "Chat window title is required"},
      {{}, "desk", "No visible TJvRichEdit whose window title contains 'desk'"},
      {{cand(1, 9, "[Bond Desk] chat", 300, 100)},
       "bonddesk",
       "No visible TJvRichEdit whose window title contains 'bonddesk'"},
      {{cand(1, 9, "Desk", 300, 100, false)},
       " desk ",
       "No visible TJvRichEdit whose window title contains 'desk'"},
      // A second matching window counts even when all its panes are too small.
      {{cand(1, 9, "Desk B", 300, 100), cand(2, 8, "Desk A", 5, 5), cand(3, 7, "Desk A", 5, 5)},
       "desk",
       "Ambiguous chat windows matching 'desk': ['Desk A', 'Desk B']"},
      {{cand(1, 9, "Desk", 300, 100), cand(2, 8, "Desk", 300, 100)},
       "desk",
       "Ambiguous chat windows matching 'desk': ['Desk']"},
      {{cand(1, 9, "Desk", 1000, 79), cand(2, 9, "Desk", 199, 100), cand(3, 9, "Desk", -5, 900)},
       "desk",
       "No visible TJvRichEdit chat pane in window matching 'desk'"},
      {{cand(1, 9, "Desk", 300, 100)},
       "it's",
       "No visible TJvRichEdit whose window title contains \"it's\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<RichEditReaderError>([&] { select_chat_by_title(c.candidates, c.needle); }),
              c.message);
}

TEST(EditCandidateSize, ClampsNegativeExtentsAtZero) {
  EXPECT_EQ(cand(1, 1, "", -5, 100).area(), 0);
  EXPECT_EQ(cand(1, 1, "", 100, -5).height(), 0);
  EXPECT_EQ(cand(1, 1, "", 250, 80).area(), 20000);
}

// ---- discovery on the desktop ----

class Discovery : public ReaderDesk, public ::testing::Test {};

TEST_F(Discovery, FindsTheRootWindowAndThePaneByClassPrefixWithinTheMessenger) {
  // Panes of another process never count, whatever their class and title.
  call("desktop.open_window", {{"image", "Other.exe"},
                               {"title", "[Bond Desk] chat"},
                               {"children", {pane("TJvRichEdit", 900, 900)}}});
  Json w = open_window("[Bond Desk] chat",
                       {pane("tjvrichedit", 900, 900), pane("XTJvRichEdit", 900, 900),
                        pane("TJvRichEdit20", 400, 300)});
  auto [root, found] = find_chat_richedit(platform, "velmomessenger.exe", "bond desk");
  EXPECT_EQ(root, w["hwnd"]);
  EXPECT_EQ(found, w["children"][2]);

  auto candidates = list_richedit_candidates(platform, "VelmoMessenger.exe");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].parent_title, "[Bond Desk] chat");
  EXPECT_EQ(candidates[0].parent_class, "Window");
  EXPECT_EQ(candidates[0].right - candidates[0].left, 400);
}

TEST_F(Discovery, AHiddenWindowHidesItsPanes) {
  open_window("Desk", Json::array({pane("TJvRichEdit", 400, 300)}), /*visible=*/false);
  EXPECT_EQ(error_of<RichEditReaderError>(
                [&] { find_chat_richedit(platform, "VelmoMessenger.exe", "desk"); }),
            "No visible TJvRichEdit whose window title contains 'desk'");
}

TEST_F(Discovery, TheProcessIsCheckedBeforeTheNeedle) {
  EXPECT_EQ(error_of<RichEditReaderError>(
                [&] { find_chat_richedit(platform, "VelmoMessenger.exe", " "); }),
            "Process not running: 'VelmoMessenger.exe'");
  open_window("Desk", Json::array());  // windows, but no pane
  EXPECT_EQ(error_of<RichEditReaderError>(
                [&] { find_chat_richedit(platform, "VelmoMessenger.exe", " "); }),
            "Chat window title is required");
  EXPECT_EQ(error_of<RichEditReaderError>(
                [&] { find_chat_richedit(platform, "VelmoMessenger.exe", "Desk"); }),
            "No visible TJvRichEdit whose window title contains 'Desk'");
}

TEST_F(Discovery, AWindowThatFailsAQueryIsPassedOver) {
  Json a = open_window("Desk", Json::array({pane("TJvRichEdit", 400, 300)}));
  Json b = open_window("Desk", Json::array({pane("TJvRichEdit", 400, 300)}));
  fault({{"call", "window.rect"}, {"target", b["children"][0]}});
  EXPECT_EQ(find_chat_richedit(platform, "VelmoMessenger.exe", "desk").second, a["children"][0]);
  // A pane whose root is not reported falls back to its parent.
  fault({{"call", "window.root"}, {"target", a["children"][0]}});
  for (const auto& c : list_richedit_candidates(platform, "VelmoMessenger.exe"))
    EXPECT_EQ(c.parent_hwnd, c.hwnd == a["children"][0] ? a["hwnd"] : b["hwnd"]);
}

TEST_F(Discovery, AFailedTopLevelEnumerationPassesOn) {
  open_window("Desk", Json::array({pane("TJvRichEdit", 400, 300)}));
  fault({{"call", "window.enum_top"}});
  EXPECT_THROW(find_chat_richedit(platform, "VelmoMessenger.exe", "desk"), platform::PlatformError);
}

// ---- reading ----

TEST(Gettext, ClippingAndCacheDecisions) {
  EXPECT_FALSE(is_gettext_clipped(200000));
  EXPECT_TRUE(is_gettext_clipped(200001));
  EXPECT_EQ(resolve_gettext_read(5, std::nullopt), GettextRead::fetch);
  EXPECT_EQ(resolve_gettext_read(5, 4), GettextRead::fetch);
  EXPECT_EQ(resolve_gettext_read(5, 5), GettextRead::use_cache);
  EXPECT_EQ(resolve_gettext_read(0, 0), GettextRead::use_cache);
}

TEST(PackTextrange, LaysTheRecordOutForTheTargetsBitness) {
  const std::uint64_t address = 0x000001D4C5A30010ULL;
  base::Bytes r32 = pack_textrange(1, 200001, address, true);
  base::Bytes r64 = pack_textrange(1, 200001, address, false);
  EXPECT_EQ(r32, (base::Bytes{0x01, 0, 0, 0, 0x41, 0x0D, 0x03, 0, 0x10, 0, 0xA3, 0xC5}));
  EXPECT_EQ(r64, (base::Bytes{0x01, 0, 0, 0, 0x41, 0x0D, 0x03, 0, 0x10, 0, 0xA3, 0xC5, 0xD4, 0x01,
                              0, 0}));
  EXPECT_EQ(pack_textrange(-1, 0, 0, true).front(), 0xFF);
}

class Reading : public ReaderDesk, public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    Json m = open_messenger("Desk", GetParam());
    pane = m["pane"].get<platform::Hwnd>();
  }
  platform::Hwnd pane = 0;
};

// "line NNNNNN\r\n" lines (13 characters each) followed by `tail`, padded to `length` characters.
std::string pane_text(std::size_t length, const std::string& tail = "") {
  std::string text;
  for (int i = 0; text.size() + 13 + tail.size() <= length; ++i)
    text += fmt::format("line {:06}\r\n", i);
  text += std::string(length - text.size() - tail.size(), 'x');
  return text + tail;
}

TEST_P(Reading, AnEmptyPaneSendsNothingMore) {
  EXPECT_EQ(read_richedit_snapshot(recorded, pane), (RichEditSnapshot{{}, 0, false}));
  EXPECT_TRUE(recorded.memory.opened_access.empty());
}

TEST_P(Reading, ExactlyTheLimitIsReadWholeWithoutTouchingTheProcess) {
  set_pane_text(pane, pane_text(200000, "\r\nlast"));
  RichEditSnapshot s = read_richedit_snapshot(recorded, pane);
  EXPECT_EQ(s.char_len, 200000);
  EXPECT_FALSE(s.clipped);
  EXPECT_EQ(s.lines.front(), "line 000000");
  EXPECT_EQ(s.lines.back(), "last");
  EXPECT_TRUE(recorded.memory.opened_access.empty());
}

TEST_P(Reading, OneMoreCharacterIsReadByTheTailWithTheRecordInTheMessengersMemory) {
  const bool is32 = GetParam() == 32;
  set_pane_text(pane, pane_text(200001, "\r\nlast"));
  RichEditSnapshot s = read_richedit_snapshot(recorded, pane);
  EXPECT_EQ(s.char_len, 200001);
  EXPECT_TRUE(s.clipped);
  // The tail starts one character into "line 000000": that fragment is not a chat line.
  EXPECT_EQ(s.lines.front(), "line 000001");
  EXPECT_EQ(s.lines.back(), "last");

  // The range starts one character before the tail (position 0), which the buffer holds too.
  auto& m = recorded.memory;
  const std::size_t record = is32 ? 12 : 16;
  EXPECT_EQ(m.opened_access, std::vector<std::uint32_t>{0x0438});
  EXPECT_EQ(m.alloc_sizes, std::vector<std::size_t>{record + 400004});
  ASSERT_EQ(m.writes.size(), 2u);
  EXPECT_EQ(m.writes[0].address, m.blocks[0]);
  EXPECT_EQ(m.writes[0].data, pack_textrange(0, 200001, m.blocks[0] + record, is32));
  EXPECT_EQ(m.writes[1].address, m.blocks[0] + record);
  EXPECT_EQ(m.writes[1].data, std::vector<std::uint8_t>(400004, 0));
  EXPECT_EQ(m.read_sizes, std::vector<std::size_t>{400004});
  expect_nothing_held();
}

// Whether the tail's first line is whole is told by the character just before the tail: a tail
// that starts right after a line boundary keeps its first line.
TEST_P(Reading, ATailThatStartsAtALineStartKeepsItsFirstLine) {
  struct Case {
    std::u16string before;  // the characters in front of the 200000-character tail
    const char* tail_head;  // where the tail begins, before its "line 000000"
    const char* first;
  } cases[] = {
      {u"first line\r\n", "", "line 000000"},
      {u"first line \n", "", "line 000000"},
      {u"first line \r", "", "line 000000"},
      {u"first line \u2028", "", "line 000000"},
      {u"first line \u0085", "", "line 000000"},
      // The tail begins with the LF of a CR LF pair, so its first line is empty.
      {u"first line\r", "\n", "line 000000"},
      // A tail that begins inside a line drops that fragment.
      {u"first line x", "", "line 000001"},
      {u"first line  ", "", "line 000001"},
  };
  for (const auto& c : cases) {
    const std::string head = c.tail_head;
    set_pane_text(
        pane, base::utf16_to_utf8(c.before) + head + pane_text(200000 - head.size(), "\r\nlast"));
    RichEditSnapshot s = read_richedit_snapshot(platform, pane);
    const std::string what = base::quote_text(base::utf16_to_utf8(c.before));
    EXPECT_TRUE(s.clipped) << what;
    ASSERT_FALSE(s.lines.empty()) << what;
    EXPECT_EQ(s.lines.front(), c.first) << what;
    EXPECT_EQ(s.lines.back(), "last") << what;
  }
}

TEST_P(Reading, ATailWithoutALineBoundaryYieldsNoLine) {
  set_pane_text(pane, std::string(250000, 'y'));
  RichEditSnapshot s = read_richedit_snapshot(platform, pane);
  EXPECT_TRUE(s.clipped);
  EXPECT_TRUE(s.lines.empty());
}

TEST_P(Reading, ATailEndsAtAZeroCharacter) {
  set_pane_text(pane, pane_text(200010, "\r\nkept") + std::string(1, '\0') + "\r\ncut");
  EXPECT_EQ(read_richedit_snapshot(platform, pane).lines.back(), "kept");
}

TEST_P(Reading, ALimitOfZeroReportsTheLengthWithoutOpeningTheProcess) {
  set_pane_text(pane, "a\r\nb");
  RichEditText t = read_richedit_text(recorded, pane, 0);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.char_len, 4);
  EXPECT_TRUE(t.clipped);
  EXPECT_TRUE(recorded.memory.opened_access.empty());
}

TEST_P(Reading, ATextThatGrewSinceTheLengthQueryIsCutAtTheFirstLength) {
  set_pane_text(pane, "abc\r\ndef\r\nrepeat\r\nrepeat");
  fault({{"call", "message.get_text_length"}, {"effect", "value"}, {"params", {{"value", 7}}}});
  RichEditText t = read_richedit_text(platform, pane);
  EXPECT_EQ(t.text, "abc\r\nde");
  EXPECT_EQ(t.char_len, 7);
  // Repeated lines appear once.
  EXPECT_EQ(read_richedit_lines(platform, pane),
            (std::vector<std::string>{"abc", "def", "repeat"}));
}

TEST_P(Reading, EveryFailureReleasesWhatItHeld) {
  struct Case {
    Json fault;
    std::string message;
  } cases[] = {
      {{{"call", "message.get_text_length"}},
       "WM_GETTEXTLENGTH failed: SendMessageW failed: [WinError 5] Access is denied."},
      {{{"call", "process.is_wow64"}}, "IsWow64Process failed: IsWow64Process failed"},
      {{{"call", "process.alloc"}}, "VirtualAllocEx failed"},
      {{{"call", "process.write"}}, "WriteProcessMemory failed"},
      {{{"call", "process.write"}, {"nth", 2}}, "WriteProcessMemory text buffer failed"},
      {{{"call", "process.read"}}, "ReadProcessMemory failed"},
  };
  set_pane_text(pane, pane_text(200100, "\r\nlast"));
  for (const auto& c : cases) {
    fault(c.fault);
    EXPECT_EQ(error_of<RichEditReaderError>([&] { read_richedit_snapshot(platform, pane); }),
              c.message)
        << c.fault;
    expect_nothing_held();
  }
  std::uint32_t pid = 0;
  platform.windows().get_window_thread_process_id(pane, &pid);
  fault({{"call", "process.open"}});
  EXPECT_EQ(error_of<RichEditReaderError>([&] { read_richedit_snapshot(platform, pane); }),
            "OpenProcess failed for pid=" + std::to_string(pid));
  // The message itself failing passes on as the platform's error, after the release.
  fault({{"call", "message.get_text_range"}});
  EXPECT_THROW(read_richedit_snapshot(platform, pane), platform::PlatformError);
  expect_nothing_held();
  EXPECT_EQ(read_richedit_snapshot(platform, pane).lines.back(), "last");
}

TEST_P(Reading, AFailedWholeTextReadNamesTheMessage) {
  set_pane_text(pane, "a");
  fault({{"call", "message.get_text"}});
  EXPECT_EQ(error_of<RichEditReaderError>([&] { read_richedit_snapshot(platform, pane); }),
            "WM_GETTEXT failed: SendMessageW failed: [WinError 5] Access is denied.");
}

INSTANTIATE_TEST_SUITE_P(Bitness, Reading, ::testing::Values(32, 64));

}  // namespace
}  // namespace orvane::source
