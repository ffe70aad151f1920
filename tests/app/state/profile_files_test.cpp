/*
 * Checks how profiles are written and read back: exact bytes, load errors, version numbers and
 * what is on disk after a refused or failed write. The three saves treat the version differently:
 * save_profile raises it by one, save_profile_raw writes it as held, and save_profile_draft makes
 * it an integer without raising it and writes a separate file. Many tests first save a valid
 * profile, then try something and compare the file's bytes with those from before. The last two
 * tests cover the atomic write underneath, including the cleanup of temporary files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "app/state/paths.h"
#include "app/state/profile.h"
#include "app/state/temp_data_dir.h"
#include "base/error.h"
#include "base/file.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;

class ProfileFilesTest : public orvane::testing::TempDataDir {
 protected:
  // A profile that passes validation, used as the starting point for single changes. Version 7 is
  // the base for the version arithmetic below; fields not named here keep their defaults, such as
  // "BID" and mode 2 in the expected file.
  static TraderProfile valid() {
    return TraderProfile{.profile_name = "Desk A",
                         .profile_version = 7,
                         .instrument = "25-10",
                         .excel_workbook = "C:\\Desk\\Book1.xlsx",
                         .excel_sheet = "Sheet1",
                         .yield_input_cell = "D19",
                         .pnl_cell = "E5"};
  }
  // Does not create the folder. Callers get the path from profile_path(), which creates it.
  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
};

// Every line of a state file written by the program, exactly.
const char* const EXPECTED_FILE =
    "{\r\n"
    "  \"profile_name\": \"Desk A\",\r\n"
    "  \"profile_version\": 7,\r\n"
    "  \"profile_schema_version\": 2,\r\n"
    "  \"trader_id\": \"\",\r\n"
    "  \"instrument\": \"25-10\",\r\n"
    "  \"looking_for\": \"BID\",\r\n"
    "  \"required_qty\": \"100\",\r\n"
    "  \"threshold\": NaN,\r\n"
    "  \"threshold_op\": \"<=\",\r\n"
    "  \"excel_workbook\": \"C:\\\\Desk\\\\Book1.xlsx\",\r\n"
    "  \"excel_sheet\": \"Sheet1\",\r\n"
    "  \"yield_input_cell\": \"D19\",\r\n"
    "  \"pnl_cell\": \"E5\",\r\n"
    "  \"yield_prefix\": 2.0,\r\n"
    "  \"yield_prefix_cell\": \"\",\r\n"
    "  \"mode\": 2,\r\n"
    "  \"velmo_chat_title\": \"채권 \\\"데스크\\\"\",\r\n"
    "  \"sent_after\": \"one-shot\",\r\n"
    "  \"message_template\": \"{instrument} {confirm_token} ㅎㅈ\"\r\n"
    "}\r\n";

TEST_F(ProfileFilesTest, WrittenFileIsExactAndReadsBack) {
  TraderProfile p = valid();
  // These values are the ones a rewrite could easily alter: digits held as text, a NaN, which
  // standard JSON lacks, a whole number held as a float, and a title with quotes to escape and
  // Korean letters to keep as UTF-8.
  p.required_qty = "100";
  p.threshold = std::numeric_limits<double>::quiet_NaN();
  p.yield_prefix = 2.0;
  p.velmo_chat_title = "채권 \"데스크\"";
  save_profile_raw(p);
  EXPECT_EQ(base::read_file(dev_dir() / "profile.json"), EXPECTED_FILE);

  // A load and a raw save of what was read give the same bytes again: 2.0 stays 2.0, the
  // text "100" stays a text, NaN stays NaN.
  TraderProfile loaded = load_profile();
  // Comparing with 2.0 would not be enough, since an integer 2 compares equal; the type decides
  // whether the file says 2.0 or 2.
  EXPECT_TRUE(loaded.yield_prefix.is_number_float());
  save_profile_raw(loaded);
  EXPECT_EQ(base::read_file(dev_dir() / "profile.json"), EXPECTED_FILE);
}

// prepare puts something at the target path, or nothing; expect_throw then loads the profile and
// checks which error comes out.
struct LoadErrorCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  std::function<void()> expect_throw;
};

TEST_F(ProfileFilesTest, LoadErrors) {
  // The call also creates the data folder, which the rows need before they can write into it.
  const fs::path target = profile_path();
  const std::string not_found = "Profile not found: " + target.string();
  auto expect_profile_error = [](const std::string& message) {
    try {
      load_profile();
      ADD_FAILURE() << "loaded, expected " << message;
    } catch (const ProfileError& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  // Unreadable text must surface as a base::ValueError and not as a ProfileError, which is kept
  // for a missing file, a non-object or invalid content.
  auto expect_reader_error = [] {
    try {
      load_profile();
      ADD_FAILURE() << "loaded, expected a reader error";
    } catch (const ProfileError& e) {
      ADD_FAILURE() << "got a ProfileError: " << e.what();
    } catch (const base::ValueError&) {
    }
  };
  // A folder at the path counts as a missing profile. The last row is readable JSON but has no
  // instrument, so it gets past the reader and fails in validation.
  const LoadErrorCase cases[] = {
      {"missing", [](const fs::path&) {}, [&] { expect_profile_error(not_found); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); },
       [&] { expect_profile_error(not_found); }},
      {"byte-order mark", [](const fs::path& p) { write(p, "\xEF\xBB\xBF{}"); },
       expect_reader_error},
      {"broken JSON", [](const fs::path& p) { write(p, "{\"profile_name\": "); },
       expect_reader_error},
      {"not UTF-8", [](const fs::path& p) { write(p, "{\"profile_name\": \"\xFF\"}"); },
       expect_reader_error},
      {"array", [](const fs::path& p) { write(p, "[]"); },
       [&] { expect_profile_error("Profile must be a JSON object"); }},
      {"string", [](const fs::path& p) { write(p, "\"profile\""); },
       [&] { expect_profile_error("Profile must be a JSON object"); }},
      {"invalid profile", [](const fs::path& p) { write(p, "{\"profile_name\": \"A\"}"); },
       [&] { expect_profile_error("Instrument must contain only digits and '-'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder row leaves a directory at the target, and the next row could not open a file
    // there until it is gone.
    fs::remove_all(target);
    c.prepare(target);
    c.expect_throw();
  }
  // Nothing here has written a draft, so loading one fails whatever stands at the profile path.
  EXPECT_THROW(load_profile_draft(), ProfileError);
}

TEST_F(ProfileFilesTest, LoadDropsUnknownMembersAndReadsExitAsOneShot) {
  // Starts from a complete object so that only the three edits matter: one unknown member, one old
  // value and one missing member.
  Json data = valid().to_dict();
  data["note"] = "keep me?";
  data["sent_after"] = "exit";
  data.erase("trader_id");
  write(profile_path(), data.dump());  // LF and compact: any JSON layout reads
  TraderProfile p = load_profile();
  EXPECT_EQ(p.sent_after, "one-shot");
  EXPECT_EQ(p.trader_id, "");
  save_profile_raw(p);
  const Json saved = Json::parse(base::read_file(profile_path()));
  EXPECT_FALSE(saved.contains("note"));
  // The count is back to the 19 members of the expected file above: the unknown one is dropped and
  // the erased trader_id is written again as empty text.
  EXPECT_EQ(saved.size(), 19u);
}

TEST_F(ProfileFilesTest, VersionsOfTheThreeSaves) {
  TraderProfile p = valid();
  // The raised version is in the returned copy and in the file; the caller's profile stays at 7.
  TraderProfile saved = save_profile(p);
  EXPECT_EQ(saved.profile_version, 8);
  EXPECT_EQ(p.profile_version, 7);
  EXPECT_EQ(load_profile().profile_version, 8);

  // Text is converted before it is raised, and the result is stored as an integer. The file
  // already holds 8, so getting 8 and not 9 shows that the version comes from the argument, not
  // from the file.
  p.profile_version = "7";
  EXPECT_EQ(save_profile(p).profile_version, 8);
  EXPECT_TRUE(load_profile().profile_version.is_number_integer());

  save_profile_raw(p);
  EXPECT_EQ(load_profile().profile_version, "7");

  // The draft save cuts off the fraction, so 7.9 becomes 7; it neither rounds nor raises.
  p.profile_version = 7.9;
  TraderProfile draft = save_profile_draft(p);
  EXPECT_EQ(draft.profile_version, 7);
  EXPECT_EQ(load_profile_draft().profile_version, 7);
  EXPECT_TRUE(fs::exists(dev_dir() / "profile.draft.json"));
}

TEST_F(ProfileFilesTest, InvalidProfileWritesNothing) {
  save_profile_raw(valid());
  const std::string before = base::read_file(profile_path());
  TraderProfile bad = valid();
  // Mode 9 fails validation. All three saves must refuse it before they write, so the old file
  // keeps its bytes and no draft appears.
  bad.mode = 9;
  EXPECT_THROW(save_profile(bad), ProfileError);
  EXPECT_THROW(save_profile_raw(bad), ProfileError);
  EXPECT_THROW(save_profile_draft(bad), ProfileError);
  EXPECT_EQ(base::read_file(profile_path()), before);
  EXPECT_FALSE(fs::exists(dev_dir() / "profile.draft.json"));
}

TEST_F(ProfileFilesTest, VersionAtTheLimitIsRefusedAndWritesNothing) {
  save_profile_raw(valid());
  const std::string before = base::read_file(profile_path());
  TraderProfile top = valid();
  // The largest 64-bit integer, once as a number and once as text. Adding one would overflow, so
  // both are refused with the same message.
  for (const Json& version :
       {Json(std::numeric_limits<std::int64_t>::max()), Json("9223372036854775807")}) {
    top.profile_version = version;
    try {
      save_profile(top);
      ADD_FAILURE() << version;
    } catch (const ProfileError& e) {
      EXPECT_STREQ(e.what(), "Profile_version 9223372036854775807 cannot be raised");
    }
  }
  EXPECT_EQ(base::read_file(profile_path()), before);
  // No other entry may be left in the folder, so the refusal leaves no temporary file either.
  for (const auto& e : fs::directory_iterator(dev_dir())) {
    EXPECT_EQ(e.path().filename(), "profile.json");
  }
  // One below the limit still saves.
  top.profile_version = std::numeric_limits<std::int64_t>::max() - 1;
  // The limit minus one is raised to exactly the limit, the highest version a save can produce.
  EXPECT_EQ(save_profile(top).profile_version, std::numeric_limits<std::int64_t>::max());
}

TEST_F(ProfileFilesTest, AtomicWriteCreatesFolderAndLeavesNoTemporaryFile) {
  const fs::path target = root / "a" / "b" / "state.json";
  atomic_write_json(target, Json{{"k", 1}});
  // The second write replaces the whole file, so the member k is gone and an empty object is left,
  // followed by CRLF.
  atomic_write_json(target, Json::object());
  EXPECT_EQ(base::read_file(target), "{}\r\n");
  std::size_t entries = 0;
  // The temporary file would be in the target's own folder, so a single entry means that only the
  // target remains.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ProfileFilesTest, FailedWriteLeavesTargetAndNoTemporaryFile) {
  // A folder in the target's place makes the final replace fail.
  const fs::path target = dev_dir() / "profile.json";
  fs::create_directories(target);
  // The file inside shows that the failed save did not clear the folder away to make room.
  std::ofstream(target / "inside") << "kept";
  EXPECT_THROW(save_profile_raw(valid(), target), base::OSError);
  EXPECT_EQ(base::read_file(target / "inside"), "kept");
  // The temporary file already exists when the replace fails, so this checks that the error path
  // removes it.
  for (const auto& e : fs::directory_iterator(dev_dir())) {
    EXPECT_EQ(e.path().filename(), "profile.json");
  }
  // A file in the folder's place makes the folder creation fail.
  std::ofstream(root / "blocker") << "x";
  // The parent is a plain file, so this write fails earlier than the one above, before a temporary
  // file can be made.
  EXPECT_THROW(atomic_write_json(root / "blocker" / "state.json", Json::object()), base::OSError);
}

}  // namespace
}  // namespace orvane::app::state
