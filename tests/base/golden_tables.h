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

}  // namespace orvane::base::testing
