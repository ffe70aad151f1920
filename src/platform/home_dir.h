// The current user's home folder.
#pragma once

#include <filesystem>

namespace orvane::platform {

// HOME when it is set and not empty; otherwise the account's home folder from the user
// database. Throws base::OSError (ENOENT) "Could not determine home directory." when neither
// gives one.
std::filesystem::path home_dir();

}  // namespace orvane::platform
