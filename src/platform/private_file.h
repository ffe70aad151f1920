// Files that hold secrets: created once, in one step, readable by their owner only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Creates `path` holding `content`, readable and writable by the current user alone. The
// content is written to a temporary sibling first and then linked into place, so no reader
// ever sees a partly written file. Returns false, leaving the existing file untouched, when
// `path` exists already (another thread or process won the race). Throws base::OSError for
// other failures; no temporary file is left behind.
bool create_private_file(const std::filesystem::path& path, std::string_view content);

// The content of the secret file `path`, which is first made readable and writable by the
// current user alone when others could read or change it (POSIX: mode 0600; Windows: an access
// list of the user alone, nothing inherited); nullopt when there is no such file. Throws
// base::OSError when it cannot be opened, made private or read, when it is not a regular file
// (a link included), and with EPERM when it belongs to another user, whose file is neither
// changed nor read.
std::optional<std::string> read_private_file(const std::filesystem::path& path);

}  // namespace orvane::platform
