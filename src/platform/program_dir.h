// The program folder: the folder of the running executable, where files shipped beside it live.
#pragma once

#include <filesystem>

namespace orvane::platform {

// The folder of the running executable, or the folder set by set_program_dir_for_testing.
// Throws base::OSError when the executable's path cannot be found.
std::filesystem::path program_dir();

// Points program_dir() at `dir` for the rest of the process; an empty path restores the real one.
void set_program_dir_for_testing(const std::filesystem::path& dir);

// The folder of the running executable as the system tells it (each platform's own).
std::filesystem::path running_executable_dir();

}  // namespace orvane::platform
