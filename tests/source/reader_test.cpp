// The reader chosen by the run configuration's mode.
#include "source/reader.h"

#include <gtest/gtest.h>

#include "source/reader_fixture.h"
#include "source/reader_uia.h"
#include "source/reader_velmo.h"
#include "support/sample_config.h"

namespace orvane::source {
namespace {

// Builds a sample configuration from a mode and a process name, hands it to create_source_reader
// with a simulated desktop, and checks the concrete type or the error that comes back. No
// messenger window is opened here, so choosing and constructing a reader must not depend on one
// being there.
config::Config config(std::int64_t mode, std::string process = "VelmoMessenger.exe") {
  return orvane::testing::sample_config({.mode = mode, .source_process_name = std::move(process)});
}

TEST(CreateSourceReader, ChoosesTheReaderByMode) {
  testing::ReaderDesk desk;
  for (int mode : {1, 2}) {
    auto r = create_source_reader(config(mode), desk.platform);
    auto* velmo = dynamic_cast<VelmoSourceReader*>(r.get());
    ASSERT_NE(velmo, nullptr);
    EXPECT_EQ(velmo->source_window_title(), "Desk Room");
    EXPECT_EQ(velmo->source_process_name(), "VelmoMessenger.exe");
  }
  // An empty process name is accepted in mode 3, while mode 1 refuses a blank one in the next
  // test: the UI Automation reader is built from the title alone.
  auto r = create_source_reader(config(3, ""), desk.platform);
  auto* uia = dynamic_cast<UiaSourceReader*>(r.get());
  ASSERT_NE(uia, nullptr);
  EXPECT_EQ(uia->source_window_title(), "Desk Room");
}

TEST(CreateSourceReader, RefusesOtherModesAndPassesConstructorErrorsOn) {
  testing::ReaderDesk desk;
  struct Case {
    config::Config cfg;
    const char* message;
  } cases[] = {
      {config(0), "Unsupported MODE: 0"},
      {config(4), "Unsupported MODE: 4"},
      {config(1, "  "), "Source_process_name is required"},
  };
  for (const auto& c : cases) {
    try {
      create_source_reader(c.cfg, desk.platform);
      ADD_FAILURE() << "no error";
    } catch (const SourceReaderError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace orvane::source
