// Which open workbook a configured text names, and binding it: the matching rule and candidate
// paths as tables, the two-stage search against the simulated desktop's running workbooks.
#include "excel/workbook_binding.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "excel/bridge_fixture.h"
#include "excel/errors.h"

namespace orvane::excel {
namespace {

using testing::BOOK;
using testing::error_of;

const PathContext PATHS{"C:\\Users\\trader", "C:\\Work"};

TEST(WorkbookMatch, NamesTheSameFileWhateverTheFormOfTheText) {
  struct Case {
    const char* configured;
    const char* name;
    const char* full_name;
    bool match;
  };
  const Case cases[] = {
      {"Q1.xlsx", "Q1.xlsx", "D:\\Books\\Q1.xlsx", true},  // file name, any folder
      {" d:/books/q1.XLSX ", "Q1.xlsx", "D:\\Books\\Q1.xlsx", true},
      {"C:\\Old\\Q1.xlsx", "Q1.xlsx", "D:\\Books\\Q1.xlsx", true},  // another folder
      {"1.xlsx", "Q1.xlsx", "D:\\Books\\Q1.xlsx", true},            // the name ends with it
      {"Q1", "Q1.xlsx", "D:\\Books\\Q1.xlsx", false},               // no extension
      {"Q2.xlsx", "Q1.xlsx", "D:\\Books\\Q1.xlsx", false},
      {"D:\\Books\\", "Books", "D:\\Books", true},  // a trailing separator ends no component
      // Only the resolved path names these (the open workbook's Name is set apart).
      {"~/Books/Q1.xlsx", "Other", "C:\\Users\\trader\\Books\\Q1.xlsx", true},
      {"Sub\\..\\Q1.xlsx", "Other", "C:\\Work\\Q1.xlsx", true},
      {"\\Books\\.\\Q1.xlsx", "Other", "c:\\books\\q1.xlsx", true},
      {"D:Q1.xlsx", "Other", "D:\\Q1.xlsx", true},  // another drive's relative path: its root
      {"ÄRGER.xlsx", "ärger.XLSX", "", true},       // full Unicode lower-casing
      {"", "Q1.xlsx", "D:\\Books\\Q1.xlsx", false},
      {"   ", "", "", false},
      {"Q1.xlsx", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workbook_matches_open(c.configured, c.name, c.full_name, PATHS), c.match)
        << c.configured << " / " << c.full_name;
  }
}

TEST(WorkbookBindPaths, TextAsTypedThenItsResolvedPath) {
  struct Case {
    const char* configured;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"Q1.xlsx", {"Q1.xlsx", "C:\\Work\\Q1.xlsx"}},
      {"~/Books/Q1.xlsx", {"~\\Books\\Q1.xlsx", "C:\\Users\\trader\\Books\\Q1.xlsx"}},
      {"~other\\Q1.xlsx", {"~other\\Q1.xlsx", "C:\\Users\\other\\Q1.xlsx"}},
      {"C:\\Books\\Q1.xlsx", {"C:\\Books\\Q1.xlsx"}},
      {" C:/Books/Q1.xlsx ", {"C:\\Books\\Q1.xlsx"}},
      {"c:\\Books\\..\\..\\Q1.xlsx", {"c:\\Books\\..\\..\\Q1.xlsx", "c:\\Q1.xlsx"}},
      {"\\Books\\Q1.xlsx", {"\\Books\\Q1.xlsx", "C:\\Books\\Q1.xlsx"}},
      {"\\\\srv\\share\\a\\..\\Q1.xlsx",
       {"\\\\srv\\share\\a\\..\\Q1.xlsx", "\\\\srv\\share\\Q1.xlsx"}},
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(workbook_bind_paths(c.configured, PATHS), c.paths);
}

TEST(WorkbookBindPaths, ATildeWithoutAHomeFolderFails) {
  const PathContext homeless{std::nullopt, "C:\\Work"};
  EXPECT_THROW(workbook_bind_paths("~\\Q1.xlsx", homeless), base::OSError);
  EXPECT_THROW(workbook_matches_open("~\\Q1.xlsx", "Q1.xlsx", "", homeless), base::OSError);
  EXPECT_EQ(workbook_bind_paths("Q1.xlsx", homeless).size(), 2u);
}

TEST(RotNamesMatchingWorkbook, KeepsMatchingWorkbookNamesInOrder) {
  const std::vector<std::string> names = {
      "!{00024500-0000-0000-C000-000000000046}",
      " D:\\Books\\Q1.xlsx ",
      "",
      "!D:\\Books\\Q1.xlsx",
      "E:\\Q1.xlsx!Sheet1",
      "D:\\Other\\Q2.xlsx",
      "E:\\Second\\q1.xlsx",
      "D:\\Books\\Q1.xlsx",
  };
  EXPECT_EQ(rot_names_matching_workbook("Q1.xlsx", names, PATHS),
            (std::vector<std::string>{"D:\\Books\\Q1.xlsx", "E:\\Second\\q1.xlsx",
                                      "D:\\Books\\Q1.xlsx"}));
  EXPECT_EQ(rot_names_matching_workbook("D:\\Books\\A!B.xlsx", {"D:\\Books\\A!B.xlsx"}, PATHS),
            (std::vector<std::string>{"D:\\Books\\A!B.xlsx"}));
  EXPECT_TRUE(rot_names_matching_workbook(" ", names, PATHS).empty());
}

class BindTest : public testing::BridgeTest {
 protected:
  std::shared_ptr<platform::ExcelWorkbook> bind(const std::string& text) {
    return bind_open_workbook(text, platform.com(), PATHS);
  }
  void open_second_instance() {
    call("excel.open", base::Json{{"full_name", "E:\\Second\\Q1.xlsx"}, {"instance", 2}});
  }
  void TearDown() override {
    call("excel.fault.clear");
    EXPECT_EQ(live_references(), 0);  // every object of every search released
  }
};

TEST_F(BindTest, FindsTheOpenWorkbookDirectlyOrThroughTheTable) {
  open_second_instance();
  struct Case {
    const char* configured;
    const char* full_name;
  };
  const Case cases[] = {
      {"Q1.xlsx", BOOK},           // table; the first instance's entry comes first
      {"d:/books/q1.XLSX", BOOK},  // direct
      {"C:\\Old\\Q1.xlsx", BOOK},  // no such file: the table's same-named workbook
      {"1.xlsx", BOOK},            // ends-with
      {"E:\\Second\\Q1.xlsx", "E:\\Second\\Q1.xlsx"},  // open in another instance
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bind(c.configured)->full_name(), c.full_name) << c.configured;
  }
}

TEST_F(BindTest, NothingMatchingIsNotOpenWithTheLastFailureAsCause) {
  auto e = error_of<ExcelDisconnected>([&] { bind(" Q2.xlsx "); });
  EXPECT_STREQ(e->what(), "Workbook 'Q2.xlsx' is not open in Excel");
  // The direct lookups failed; the table walk found nothing and failed nothing.
  EXPECT_NE(e->cause_message().find("HRESULT 0x800401E3"), std::string::npos);

  // Busy Excel is not waited for here: the busy failure becomes the cause.
  com_fault("*", "rejected", 0);
  e = error_of<ExcelDisconnected>([&] { bind("Q1.xlsx"); });
  EXPECT_STREQ(e->what(), "Workbook 'Q1.xlsx' is not open in Excel");
  EXPECT_NE(e->cause_message().find("0x80010001"), std::string::npos);
  call("excel.fault.clear");

  // A failing table walk ends the search with that failure as the cause.
  com_fault("rot.enum", "fail");
  e = error_of<ExcelDisconnected>([&] { bind("Q1.xlsx"); });
  EXPECT_NE(e->cause_message().find("0x80004005"), std::string::npos);

  e = error_of<ExcelDisconnected>([&] { bind("  "); });
  EXPECT_STREQ(e->what(), "Workbook path is empty");
  EXPECT_EQ(e->cause(), nullptr);
}

TEST_F(BindTest, AnUnreadableFullNameEndsTheSearchAtOnce) {
  com_fault("wb.full_name", "fail", 1, "no name");
  auto e = error_of<ExcelBridgeError>([&] { bind(BOOK); });
  EXPECT_STREQ(e->what(),
               "Failed to read FullName for workbook 'Q1.xlsx': Unspecified error no name "
               "(HRESULT 0x80004005)");
  EXPECT_FALSE(dynamic_cast<const ExcelDisconnected*>(&*e));
}

TEST_F(BindTest, OneBadCandidateOrMonikerDoesNotEndTheSearch) {
  // The direct binding's Name read fails; the table's entry is tried next.
  com_fault("wb.name", "fail");
  EXPECT_EQ(bind(BOOK)->full_name(), BOOK);

  // The first instance's two monikers cannot name themselves; the second instance's can.
  open_second_instance();
  com_fault("rot.display_name", "fail", 2);
  EXPECT_EQ(bind("Q1.xlsx")->full_name(), "E:\\Second\\Q1.xlsx");
}

TEST_F(BindTest, InitialisesComAtEveryCallAndLetsItsFailurePass) {
  const auto before = excel_stats()["initialize_calls"].get<int>();
  bind(BOOK);
  error_of<ExcelDisconnected>([&] { bind(""); });
  EXPECT_EQ(excel_stats()["initialize_calls"].get<int>(), before + 2);
  com_fault("com.initialize", "fail");
  auto e = error_of<platform::ComError>([&] { bind(BOOK); });
  EXPECT_EQ(e->hresult(), platform::HR_E_FAIL);
}

TEST_F(BindTest, PickTakesTheFirstMatchingCandidate) {
  platform.com().initialize();
  auto wb = platform.com().bind_running_file(BOOK);
  const std::vector<WorkbookCandidate> candidates = {
      {"Q2.xlsx", "D:\\Books\\Q2.xlsx", nullptr},
      {"Q1.xlsx", BOOK, wb},
  };
  EXPECT_EQ(pick_matching_workbook("q1.xlsx", candidates, PATHS), wb);
  auto e = error_of<ExcelDisconnected>([&] { pick_matching_workbook(" Q3 ", candidates, PATHS); });
  EXPECT_STREQ(e->what(), "Workbook ' Q3 ' is not open in Excel");
}

}  // namespace
}  // namespace orvane::excel
