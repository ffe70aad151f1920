// Unicode character data for the text functions: general categories, decimal digit values,
// full case mappings and the two properties of the final-sigma rule. The tables are generated
// at build time from the build machine's ICU (tools/unicode_tables), so the program carries its
// own copy and gives the same answers on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::base::unicode {

// General categories, numbered as ICU numbers them.
enum class Category : std::uint8_t {
  UNASSIGNED = 0,  // Cn
  UPPERCASE_LETTER,
  LOWERCASE_LETTER,
  TITLECASE_LETTER,
  MODIFIER_LETTER,
  OTHER_LETTER,
  NON_SPACING_MARK,
  ENCLOSING_MARK,
  COMBINING_SPACING_MARK,
  DECIMAL_DIGIT_NUMBER,  // Nd
  LETTER_NUMBER,
  OTHER_NUMBER,
  SPACE_SEPARATOR,      // Zs
  LINE_SEPARATOR,       // Zl
  PARAGRAPH_SEPARATOR,  // Zp
  CONTROL_CHAR,         // Cc
  FORMAT_CHAR,          // Cf
  PRIVATE_USE_CHAR,     // Co
  SURROGATE,            // Cs
  DASH_PUNCTUATION,
  START_PUNCTUATION,
  END_PUNCTUATION,
  CONNECTOR_PUNCTUATION,
  OTHER_PUNCTUATION,
  MATH_SYMBOL,
  CURRENCY_SYMBOL,
  MODIFIER_SYMBOL,
  OTHER_SYMBOL,
  INITIAL_PUNCTUATION,
  FINAL_PUNCTUATION,
};

// The category of a code point; UNASSIGNED beyond U+10FFFF.
Category general_category(char32_t c) noexcept;
// The value 0..9 of a decimal digit (category Nd), -1 for anything else.
int digit_value(char32_t c) noexcept;
// The Cased and Case_Ignorable properties.
bool is_cased(char32_t c) noexcept;
bool is_case_ignorable(char32_t c) noexcept;

// A full case mapping of one code point: one to three code points ("ß" upper-cases to "SS").
struct Mapped {
  char32_t code[3];
  int size;
};
// Each code point on its own, without a locale and without context (the final sigma is the
// caller's: U+03A3 lower-cases here to U+03C3).
Mapped to_upper_full(char32_t c) noexcept;
Mapped to_lower_full(char32_t c) noexcept;
Mapped fold_full(char32_t c) noexcept;

// The generated tables.
struct CategoryRun {
  char32_t first;  // the category holds up to the next run's first code point
  std::uint8_t category;
};
struct DigitRun {
  char32_t first, last;
  int first_value;
};
struct CaseMapping {
  char32_t code;
  char32_t mapped[3];  // unused places are 0
};
struct CodeRange {
  char32_t first, last;
};

extern const CategoryRun CATEGORY_RUNS[];
extern const std::size_t CATEGORY_RUNS_COUNT;
extern const DigitRun DIGIT_RUNS[];
extern const std::size_t DIGIT_RUNS_COUNT;
extern const CaseMapping UPPER_MAPPINGS[];
extern const std::size_t UPPER_MAPPINGS_COUNT;
extern const CaseMapping LOWER_MAPPINGS[];
extern const std::size_t LOWER_MAPPINGS_COUNT;
extern const CaseMapping FOLD_MAPPINGS[];
extern const std::size_t FOLD_MAPPINGS_COUNT;
extern const CodeRange CASED_RANGES[];
extern const std::size_t CASED_RANGES_COUNT;
extern const CodeRange CASE_IGNORABLE_RANGES[];
extern const std::size_t CASE_IGNORABLE_RANGES_COUNT;

}  // namespace orvane::base::unicode
