// Process lookup by image name and the normalisation of chat text into lines.
#include "source/win32mem.h"

#include <gtest/gtest.h>

#include "simdesk/desk_fixture.h"

namespace orvane::source {
namespace {

using Pids = std::set<std::uint32_t>;

class ProcessPids : public simdesk::testing::DeskFixture, public ::testing::Test {
 protected:
  std::uint32_t start(const std::string& image) {
    return call("desktop.start_process", {{"image", image}}).get<std::uint32_t>();
  }
  Pids pids(std::string_view name) { return process_pids(name, platform.processes()); }
};

TEST_F(ProcessPids, MatchesTheWholeImageNameInAnyLetterCase) {
  const auto a = start("notepad.exe");
  const auto b = start("Notepad.EXE");
  start("notepad.exe.bak");
  start("mynotepad.exe");
  const Pids both{a, b};
  struct Case {
    const char* name;
    Pids expected;
  } cases[] = {
      {"notepad.exe", both}, {"NOTEPAD.EXE", both}, {"notepad", {}},
      {" notepad.exe", {}},  {"otepad.exe", {}},    {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pids(c.name), c.expected) << c.name;
}

TEST_F(ProcessPids, SkipsAProcessThatEndsDuringTheEnumeration) {
  const auto a = start("notepad.exe");
  const auto b = start("notepad.exe");
  fault({{"call", "process.list"}, {"effect", "vanish"}, {"target", a}});
  EXPECT_EQ(pids("notepad.exe"), Pids{b});
  EXPECT_EQ(pids("notepad.exe"), (Pids{a, b}));  // enumerated afresh
}

TEST_F(ProcessPids, SkipsAProcessThatDeniesAccess) {
  const auto a = start("notepad.exe");
  const auto b = start("notepad.exe");
  call("desktop.set_process", {{"pid", a}, {"denied", true}});
  EXPECT_EQ(pids("notepad.exe"), Pids{b});
}

TEST_F(ProcessPids, AFailedEnumerationPassesOn) {
  start("notepad.exe");
  fault({{"call", "process.list"}});
  EXPECT_THROW(pids("notepad.exe"), platform::PlatformError);
}

TEST(NormalizeLines, SplitsStripsAndDropsBlanksAndRepeats) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::vector<std::string_view> chunks;
    Lines expected;
  } cases[] = {
      {{"a\r\nb\r\n\r\n  a  \r\n"}, {"a", "b"}},
      {{"x", "x\ny"}, {"x", "y"}},  // repeats across chunks
      {{"A", "a"}, {"A", "a"}},     // case-sensitive
      {{}, {}},
      {{""}, {}},
      {{"\u00a0\u00a0\n\u3000x\u2003\n"}, {"x"}},  // no-break and other wide spaces
      {{"a\rb\rc"}, {"a", "b", "c"}},
      {{"a\nb\nc\n"}, {"a", "b", "c"}},
      {{"a\x0b"
        "b\x0c"
        "c\x1c"
        "d\u0085e\u2028f\u2029g"},
       {"a", "b", "c", "d", "e", "f", "g"}},
      {{"\u200bz\ufeff"}, {"\u200bz\ufeff"}},  // zero-width space and BOM are not white space
      {{"in  side"}, {"in  side"}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_lines(c.chunks), c.expected);
}

TEST(ProcessIs32Bit, AnswersTheTargetsBitnessAndFailsWhenTheQueryFails) {
  simdesk::testing::DeskFixture desk;
  auto& pm = desk.platform.processes();
  for (int bits : {32, 64}) {
    auto pid = desk.call("desktop.start_process", {{"image", "x.exe"}, {"bits", bits}})
                   .get<std::uint32_t>();
    auto h = pm.open_process(PROCESS_ACCESS, false, pid);
    EXPECT_EQ(process_is_32bit(pm, h), bits == 32);
    desk.fault({{"call", "process.is_wow64"}});
    try {
      process_is_32bit(pm, h);
      ADD_FAILURE() << "no error";
    } catch (const SourceReaderError& e) {
      EXPECT_STREQ(e.what(), "IsWow64Process failed");
    }
    pm.close_handle(h);
  }
}

}  // namespace
}  // namespace orvane::source
