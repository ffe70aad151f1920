// Files that hold secrets: created once, in one step, readable by their owner only.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::platform {

// Creates `path` holding `content`, readable and writable by the current user alone. The
// content is written to a temporary sibling first and then linked into place, so no reader
// ever sees a partly written file. Returns false, leaving the existing file untouched, when
// `path` exists already (another thread or process won the race). Throws base::OSError for
// other failures; no temporary file is left behind.
bool create_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace orvane::platform
