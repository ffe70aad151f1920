/*
 * Checks that the calibration file is created once with a generated id, is not rewritten by a
 * later load, and is left alone when it cannot be used. Because loading can also create the file,
 * the tests compare its raw bytes or modification time before and after. Two kinds of failure are
 * kept apart: a MachineError for a missing id or a ratio out of range, and another
 * base::ValueError for content that cannot be read or converted.
 */
#include "app/state/machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>

#include "app/state/paths.h"
#include "app/state/temp_data_dir.h"
#include "base/error.h"
#include "base/file.h"

namespace fs = std::filesystem;

namespace orvane::app::state {
namespace {

using base::Json;

class MachineTest : public orvane::testing::TempDataDir {
 protected:
  fs::path file() const { return dev_dir() / "machine.json"; }
  // The folder has to exist first, since ofstream creates files but no folders. Binary mode keeps
  // the bytes exactly as given.
  void write(const std::string& content) {
    fs::create_directories(dev_dir());
    std::ofstream(file(), std::ios::binary) << content;
  }
};

TEST_F(MachineTest, CreatedOnceAndNotRewrittenByALaterLoad) {
  const MachineCalibration first = load_or_create_machine();
  const auto& id = first.machine_id.get_ref<const std::string&>();
  // A random (version 4) UUID in lower case: the fixed 4 is the version, and one of 8, 9, a or b
  // carries the variant.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(base::read_file(file()), "{\r\n  \"machine_id\": \"" + id +
                                         "\",\r\n  \"send_input_x\": 0.5,\r\n"
                                         "  \"send_input_y\": 0.9\r\n}\r\n");

  const auto written = fs::last_write_time(file());
  // Moving the time back an hour makes any rewrite visible. Without it, a second write within the
  // clock's resolution could leave the same time stamp.
  fs::last_write_time(file(), written - std::chrono::hours(1));
  const MachineCalibration second = load_or_create_machine();
  EXPECT_EQ(second, first);
  EXPECT_EQ(fs::last_write_time(file()), written - std::chrono::hours(1));
}

TEST_F(MachineTest, PartialFileLoadsWithDefaultsAndStaysAsItWas) {
  write(R"({"machine_id": " m1 ", "note": 1})");
  const MachineCalibration m = load_or_create_machine();
  // Blanks around an id are kept as read, although an id made only of blanks is refused.
  EXPECT_EQ(m.machine_id, " m1 ");
  EXPECT_EQ(m.send_input_x, 0.5);
  EXPECT_EQ(m.send_input_y, 0.9);
  EXPECT_EQ(base::read_file(file()), R"({"machine_id": " m1 ", "note": 1})");

  // The unknown member survives the load because nothing is written then; it disappears only with
  // a save, which writes the known members.
  save_machine(m);
  EXPECT_FALSE(Json::parse(base::read_file(file())).contains("note"));
}

struct CorruptCase {
  const char* name;
  const char* content;
  std::function<void()> expect_throw;
};

TEST_F(MachineTest, CorruptFileIsNeverReplaced) {
  // Builds a check for one message. The inner lambda copies the pointer because it runs after this
  // call has returned; the string literals it points to live for the whole program.
  auto machine_error = [](const char* message) {
    return [message] {
      try {
        load_or_create_machine();
        ADD_FAILURE() << "loaded";
      } catch (const MachineError& e) {
        EXPECT_STREQ(e.what(), message);
      }
    };
  };
  // Passes only for a base::ValueError that is not a MachineError. The MachineError handler stands
  // first so that such an error is reported instead of being taken for a reader error.
  auto reader_error = [] {
    try {
      load_or_create_machine();
      ADD_FAILURE() << "loaded";
    } catch (const MachineError& e) {
      ADD_FAILURE() << "got a MachineError: " << e.what();
    } catch (const base::ValueError&) {
    }
  };
  const CorruptCase cases[] = {
      {"array", "[1]", machine_error("Machine_id is required")},
      {"empty id", R"({"machine_id": ""})", machine_error("Machine_id is required")},
      {"blank id", R"({"machine_id": "   "})", machine_error("Machine_id is required")},
      {"null id", R"({"machine_id": null})", machine_error("Machine_id is required")},
      {"ratio out of range", R"({"machine_id": "m", "send_input_y": 1.5})",
       machine_error("send_input_y must be between 0 and 1")},
      {"ratio NaN", R"({"machine_id": "m", "send_input_y": NaN})",
       machine_error("send_input_y must be between 0 and 1")},
      {"broken JSON", R"({"machine_id": )", reader_error},
      {"byte-order mark", "\xEF\xBB\xBF{\"machine_id\": \"m\"}", reader_error},
      {"ratio text", R"({"machine_id": "m", "send_input_x": "left"})", reader_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    c.expect_throw();
    c.expect_throw();  // a second call fails the same way: nothing was replaced
    EXPECT_EQ(base::read_file(file()), c.content);
  }
}

TEST_F(MachineTest, RatioRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ratios are held as JSON values, so numeric text counts too: "0.25" passes, while "inf"
  // converts to a number and then fails the range. Both ends, 0 and 1, are allowed. With 2.0 in
  // both, the message names send_input_x, so x is checked first.
  struct {
    Json x, y;
    const char* error;  // nullptr: passes
  } cases[] = {
      {0.0, 1.0, nullptr},
      {"0.25", 0.9, nullptr},
      {1.0000001, 0.5, "send_input_x must be between 0 and 1"},
      {0.5, -0.1, "send_input_y must be between 0 and 1"},
      {0.5, nan, "send_input_y must be between 0 and 1"},
      {"inf", 0.5, "send_input_x must be between 0 and 1"},
      {2.0, 2.0, "send_input_x must be between 0 and 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x.dump() + " " + c.y.dump());
    const MachineCalibration m{.machine_id = "m", .send_input_x = c.x, .send_input_y = c.y};
    if (!c.error) {
      EXPECT_NO_THROW(m.validate());
      continue;
    }
    try {
      m.validate();
      ADD_FAILURE() << "passed";
    } catch (const MachineError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(MachineTest, SaveValidatesAndWritesValuesAsHeld) {
  const MachineCalibration good = load_or_create_machine();
  const std::string before = base::read_file(file());
  MachineCalibration bad = good;
  // 1.5 lies above the upper end of 1, so the save must throw before it touches the existing file.
  bad.send_input_y = 1.5;
  EXPECT_THROW(save_machine(bad), MachineError);
  EXPECT_EQ(base::read_file(file()), before);

  MachineCalibration changed = good;
  // A ratio given as text is written back as text, with its quotes, and not turned into the number
  // 0.25.
  changed.send_input_x = "0.25";
  save_machine(changed);
  const std::string after = base::read_file(file());
  EXPECT_NE(after.find("\"send_input_x\": \"0.25\""), std::string::npos);
  EXPECT_TRUE(after.ends_with("}\r\n"));

  // Neither x nor y exists yet, so saving to an explicit path must create the missing folders.
  const fs::path elsewhere = root / "x" / "y" / "machine.json";
  save_machine(changed, elsewhere);
  EXPECT_EQ(load_or_create_machine(elsewhere), changed);
}

}  // namespace
}  // namespace orvane::app::state
