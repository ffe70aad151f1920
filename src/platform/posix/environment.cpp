/*
 * Copies environment variables and arguments out of the C runtime's storage into owned strings.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace orvane::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // With argc 0, argv + 1 would start past argv + argc.
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void use_utf8_console_output() {}

}  // namespace orvane::platform
