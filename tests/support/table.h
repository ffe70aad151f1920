// Golden tables in tests/data: one row a line, fields separated by tabs, texts often in hex.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"

namespace orvane::testing {

// An empty field between tabs is kept, a trailing one is not ("a\t" gives one field), and an empty
// line gives a row without fields.
inline std::vector<std::vector<std::string>> read_table(const char* name) {
  std::istringstream in(base::read_file(std::string(ORVANE_TEST_DATA_DIR "/") + name));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

inline std::string from_hex(std::string_view hex) {
  // Setting bit 0x20 folds upper case to lower: 'A' and 'a' both give 10. The input must be hex
  // digits only.
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(hex.size() / 2);
  // An unpaired last digit is ignored: "4a6" gives the single byte 0x4A.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  }
  return out;
}

}  // namespace orvane::testing
