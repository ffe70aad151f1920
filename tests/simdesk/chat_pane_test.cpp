// Reading the messenger's chat pane through the sim window and process-memory interfaces.
#include <gtest/gtest.h>

#include "base/text.h"
#include "simdesk/desk_fixture.h"

namespace orvane::simdesk {
namespace {

using platform::Hwnd;

// Reads the same chat text in two ways, by window messages and by a range read through the other
// process's memory, and expects them to agree. The parameter is the bitness of the simulated
// messenger, which decides how the range record must be packed. Set-up opens the messenger and
// appends two lines, whose exact rendering is the reference text. The two plain tests build their
// own desktop and cover a record packed for the wrong bitness and the rules for handles and memory
// blocks.
class ChatPane : public testing::DeskFixture, public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    Json m = call("desktop.open_messenger", {{"title", "[Bond Desk] chat"}, {"bits", GetParam()}});
    top = m["hwnd"].get<Hwnd>();
    pane = m["pane"].get<Hwnd>();
    call(
        "chat.append",
        {{"room", "Bond Desk"}, {"sender", "김대리"}, {"time", "09:15:02"}, {"text", "25-10 45+"}});
    call("chat.append",
         {{"room", "Bond Desk"}, {"sender", "Lee"}, {"time", "09:16"}, {"text", "hi"}});
  }
  Hwnd top = 0, pane = 0;
  // Kept in UTF-16 because the pane counts in those units: 27 for the first line and 17 for the
  // second, 44 in all, while UTF-8 would take 50 bytes. The time appears as it was given, with or
  // without seconds, and every line ends in CR LF.
  const std::u16string expected =
      base::utf8_to_utf16("김대리 (09:15:02): 25-10 45+\r\nLee (09:16): hi\r\n");
};

TEST_P(ChatPane, LengthAndTextMessagesAndRemoteRangeReadAgree) {
  auto& wm = platform.windows();
  auto& pm = platform.processes();
  // The pane is found the way a reader finds it.
  std::vector<Hwnd> children = wm.enum_child_windows(top);
  ASSERT_FALSE(children.empty());
  // A prefix test: rfind with position 0 can match only at the start, so a class name with a
  // suffix also passes.
  EXPECT_EQ(wm.get_class_name(children[0]).rfind("TJvRichEdit", 0), 0u);
  EXPECT_EQ(wm.get_ancestor_root(pane), top);
  EXPECT_EQ(wm.get_window_text(top), "[Bond Desk] chat");

  const auto n = wm.send_get_text_length(pane);
  ASSERT_EQ(n, static_cast<std::int64_t>(expected.size()));
  std::u16string buffer;
  // The size passed in includes the terminating zero, the returned count does not; hence n + 1 in
  // and n out.
  EXPECT_EQ(wm.send_get_text(pane, static_cast<std::size_t>(n) + 1, buffer), n);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(n)), expected);
  EXPECT_EQ(buffer[static_cast<std::size_t>(n)], u'\0');

  // A buffer smaller than the text gets its first units and a terminating zero.
  EXPECT_EQ(wm.send_get_text(pane, 4, buffer), 3);
  // The explicit length 4 keeps the zero in the expected string; without it the literal would end
  // after three units.
  EXPECT_EQ(buffer, std::u16string(u"김대리\0", 4));

  std::uint32_t pid = 0;
  wm.get_window_thread_process_id(pane, &pid);
  auto h = pm.open_process(0x0438, false, pid);
  bool wow64 = false;
  ASSERT_TRUE(pm.is_wow64_process(h, &wow64));
  // The flag is true for the 32-bit target; the range read below needs it to choose the record
  // layout.
  EXPECT_EQ(wow64, GetParam() == 32);
  // This handle must be closed here, as the count of open handles is expected to be 0 at the end.
  pm.close_handle(h);

  // Offset 5 skips the three name characters, the space and the bracket, so the tail starts at
  // "09:15:02".
  auto tail = testing::remote_text_range(wm, pm, pane, 5, static_cast<std::int32_t>(n), wow64);
  EXPECT_EQ(tail, expected.substr(5));
  Json stats = call("stats")["desktop"];
  // The range read has to give back whatever it opened or allocated in the other process.
  EXPECT_EQ(stats["open_handles"], 0);
  EXPECT_EQ(stats["remote_allocations"], 0);
}

INSTANTIATE_TEST_SUITE_P(Bitness, ChatPane, ::testing::Values(32, 64));

TEST(ChatPaneRecord, PackedForTheWrongBitnessYieldsNothingUseful) {
  testing::DeskFixture desk;
  Json m = desk.call("desktop.open_messenger", {{"title", "Desk"}, {"bits", 64}});
  desk.call("chat.append", {{"room", "Desk"}, {"sender", "A"}, {"time", "09:00"}, {"text", "x"}});
  auto& wm = desk.platform.windows();
  auto pane = m["pane"].get<Hwnd>();
  auto n = static_cast<std::int32_t>(wm.send_get_text_length(pane));
  // A 64-bit target reads 8 pointer bytes at offset 8: the truncated address plus the first
  // buffer bytes, which points nowhere.
  auto wrong = testing::remote_text_range(wm, desk.platform.processes(), pane, 0, n, true);
  // The wrong layout is not reported as a failure: the result is present but empty, just as for a
  // range without text.
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(*wrong, u"");
  auto right = testing::remote_text_range(wm, desk.platform.processes(), pane, 0, n, false);
  EXPECT_EQ(right, base::utf8_to_utf16("A (09:00): x\r\n"));
}

TEST(ChatPaneMemory, AccessRightsAndBlockBoundsAreEnforced) {
  testing::DeskFixture desk;
  Json m = desk.call("desktop.open_messenger", {{"title", "Desk"}, {"bits", 32}});
  auto& pm = desk.platform.processes();
  auto pid = m["pid"].get<std::uint32_t>();
  EXPECT_EQ(pm.open_process(0x0438, false, 999999), 0u);
  auto read_only = pm.open_process(0x0010, false, pid);
  // Rights are checked on use: this handle opens, but allocation and the bitness query are both
  // refused.
  EXPECT_EQ(pm.virtual_alloc_ex(read_only, 0, 64, 0x3000, 0x04), 0u);
  bool wow64 = false;
  EXPECT_FALSE(pm.is_wow64_process(read_only, &wow64));
  auto h = pm.open_process(0x0438, false, pid);
  auto block = pm.virtual_alloc_ex(h, 0, 16, 0x3000, 0x04);
  ASSERT_NE(block, 0u);
  EXPECT_LT(block, 0x100000000u);  // a 32-bit process's address
  // One byte more than the block holds, so the oversized write below breaks the remote bound
  // without reading past this array.
  std::uint8_t data[17] = {1};
  std::size_t n = 0;
  EXPECT_TRUE(pm.write_process_memory(h, block, data, 16, &n));
  EXPECT_FALSE(pm.write_process_memory(h, block, data, 17, &n));  // past the block
  EXPECT_FALSE(pm.read_process_memory(h, block + 0x100000, data, 1, &n));
  EXPECT_FALSE(pm.virtual_free_ex(h, block, 16, 0x8000));  // release needs size 0
  // The refused release left the block allocated.
  EXPECT_EQ(desk.call("stats")["desktop"]["remote_allocations"], 1);
  EXPECT_TRUE(pm.virtual_free_ex(h, block, 0, 0x8000));
  EXPECT_TRUE(pm.close_handle(h));
  EXPECT_TRUE(pm.close_handle(read_only));
  EXPECT_EQ(desk.call("stats")["desktop"]["open_handles"], 0);
}

}  // namespace
}  // namespace orvane::simdesk
