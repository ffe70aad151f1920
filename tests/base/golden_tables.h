// The golden tables of the text and number-form conventions (tests/data/text_tables.json,
// made once by tests/data/gen_text_tables.py). Odd code points are stored as JSON escapes.
#pragma once

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace orvane::base::testing {

inline const nlohmann::json& text_tables() {
  static const nlohmann::json tables = [] {
    std::ifstream in(ORVANE_TEST_DATA_DIR "/text_tables.json", std::ios::binary);
    if (!in) throw std::runtime_error("missing text_tables.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(text);
  }();
  return tables;
}

// tests/data/format_double.txt: doubles (stored as bit patterns) and their shortest forms.
inline std::vector<std::pair<double, std::string>> double_forms() {
  std::ifstream in(ORVANE_TEST_DATA_DIR "/format_double.txt");
  if (!in) throw std::runtime_error("missing format_double.txt");
  std::vector<std::pair<double, std::string>> forms;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string hex, text;
    fields >> hex >> text;
    forms.emplace_back(std::bit_cast<double>(std::stoull(hex, nullptr, 16)), text);
  }
  return forms;
}

}  // namespace orvane::base::testing
