// The process's environment and command line, as UTF-8 text whatever the system's language.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// The value of the environment variable `name` (which may be empty); nullopt when it is not
// set. Windows reads it in UTF-16, so a value with letters outside the system's code page
// (a Korean user folder on a Western system) arrives whole.
std::optional<std::string> environment_variable(const char* name);

// The program's arguments after its own name. POSIX takes argv as it is; Windows reads the
// wide command line instead, for the same reason.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes a console window show the program's UTF-8 output as it is (Korean included): Windows
// sets the console's output code page to UTF-8 when the program has a console; POSIX terminals
// take UTF-8 already.
void use_utf8_console_output();

}  // namespace orvane::platform
