// Pieces of the readers' diagnostic reports.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/window_manager.h"

namespace orvane::source {

// "0x0001A2B4 (107188)": upper-case hexadecimal, at least 8 digits, then the decimal value.
inline std::string hwnd_text(platform::Hwnd h) {
  return fmt::format("0x{:08X} ({})", h, h);
}

// The report lines joined by line feeds, none at the end.
inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace orvane::source
