// The chat source reader that a run configuration's mode asks for.
#pragma once

#include <memory>

#include "config/loader.h"
#include "platform/platform.h"
#include "source/common.h"

namespace orvane::source {

// Modes 1 and 2: a VelmoSourceReader of source_window_title and source_process_name; mode 3:
// a UiaSourceReader of source_window_title (the process name is not read). The reader has not
// looked for its window yet. SourceReaderError "Unsupported MODE: <mode>" for another mode;
// the readers' own constructor errors pass on.
std::unique_ptr<BaseSourceReader> create_source_reader(
    const config::Config& cfg, platform::Platform& platform = platform::default_platform());

}  // namespace orvane::source
