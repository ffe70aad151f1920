/*
 * Answers questions about single code points by binary search in the generated tables. A lookup
 * finds the last entry that starts at or below the character, then decides whether that entry
 * covers it: digit runs and property ranges compare their end, case mappings need an exact match,
 * and a category run reaches up to the next run.
 */
#include "base/unicode_data.h"

#include <algorithm>

namespace orvane::base::unicode {
namespace {

// The entry of a sorted table whose key is the last one not above `c`, or nullptr.
template <typename Entry, typename Key>
const Entry* last_not_above(const Entry* table, std::size_t count, char32_t c, Key key) {
  const Entry* end = table + count;
  // upper_bound stops at the first key above `c`, so the entry before it is the wanted one; this
  // holds only while the table is in ascending key order.
  const Entry* it =
      std::upper_bound(table, end, c, [&](char32_t v, const Entry& e) { return v < key(e); });
  return it == table ? nullptr : it - 1;
}

bool in_ranges(const CodeRange* ranges, std::size_t count, char32_t c) {
  const CodeRange* r = last_not_above(ranges, count, c, [](const CodeRange& e) { return e.first; });
  return r && c <= r->last;
}

Mapped mapped(const CaseMapping* table, std::size_t count, char32_t c) {
  const CaseMapping* m =
      last_not_above(table, count, c, [](const CaseMapping& e) { return e.code; });
  if (!m || m->code != c) return {{c, 0, 0}, 1};
  // The size starts at 1 and grows until the first 0, so {0x53, 0x53, 0} counts as two code
  // points.
  Mapped out{{m->mapped[0], m->mapped[1], m->mapped[2]}, 1};
  while (out.size < 3 && out.code[out.size] != 0) ++out.size;
  return out;
}

}  // namespace

Category general_category(char32_t c) noexcept {
  // The last run has no stored end, so without this check it would also claim values beyond
  // U+10FFFF.
  if (c > 0x10FFFF) return Category::UNASSIGNED;
  const CategoryRun* run = last_not_above(CATEGORY_RUNS, CATEGORY_RUNS_COUNT, c,
                                          [](const CategoryRun& e) { return e.first; });
  return run ? static_cast<Category>(run->category) : Category::UNASSIGNED;
}

int digit_value(char32_t c) noexcept {
  const DigitRun* run =
      last_not_above(DIGIT_RUNS, DIGIT_RUNS_COUNT, c, [](const DigitRun& e) { return e.first; });
  if (!run || c > run->last) return -1;
  // In a run from U+0660 with first value 0, U+0663 gives 0 + 3.
  return run->first_value + static_cast<int>(c - run->first);
}

bool is_cased(char32_t c) noexcept {
  return in_ranges(CASED_RANGES, CASED_RANGES_COUNT, c);
}

bool is_case_ignorable(char32_t c) noexcept {
  return in_ranges(CASE_IGNORABLE_RANGES, CASE_IGNORABLE_RANGES_COUNT, c);
}

Mapped to_upper_full(char32_t c) noexcept {
  return mapped(UPPER_MAPPINGS, UPPER_MAPPINGS_COUNT, c);
}

Mapped to_lower_full(char32_t c) noexcept {
  return mapped(LOWER_MAPPINGS, LOWER_MAPPINGS_COUNT, c);
}

Mapped fold_full(char32_t c) noexcept {
  return mapped(FOLD_MAPPINGS, FOLD_MAPPINGS_COUNT, c);
}

}  // namespace orvane::base::unicode
