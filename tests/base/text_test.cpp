/*
 * Checks the character classes, case mapping, trimming, line splitting and UTF conversions of the
 * text functions. Whole-range tests walk the code points up to U+10FFFF against golden tables,
 * mostly leaving out characters newer than the tables' Unicode version. The splitting, trimming
 * and validity functions are also compared with simple reference walks on pseudo-random texts
 * built from awkward pieces. Many cases hold ill-formed bytes, because some functions must keep
 * them, some must replace them and others must throw.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/golden_tables.h"
#include "support/unicode_age.h"

namespace orvane::base {
namespace {

using testing::text_tables;

// The tables were made with an older Unicode version than the one ICU carries here; characters
// that version added (unassigned, and so non-printable, in the tables) are left out of the
// comparison.
bool newer_than_tables(char32_t c) {
  // Static, so the version is looked up and parsed once and not again for each of the many code
  // points asked about.
  static const int table_major = std::stoi(text_tables()["unicode_version"].get<std::string>());
  return orvane::testing::unicode_age_major(c) > table_major;
}

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// Expands a table of [first, last] ranges into a per-code-point membership test and compares
// it with `pred` over the whole code space.
template <typename Pred>
void expect_ranges_match(const nlohmann::json& ranges, Pred pred, const char* what) {
  // One flag for each code point from 0 to 0x10FFFF, so the second loop can index it directly.
  std::vector<bool> member(0x110000, false);
  for (const auto& r : ranges) {
    for (auto c = r[0].get<char32_t>(); c <= r[1].get<char32_t>(); ++c) member[c] = true;
  }
  int mismatches = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // The order of the conditions matters. The age is looked up only after a mismatch, and the
    // counter goes up only for mismatches that count. From the eleventh on nothing is printed, but
    // counting goes on, so the final check still shows the full number.
    if (pred(c) != member[c] && !newer_than_tables(c) && ++mismatches <= 10) {
      ADD_FAILURE() << what << " differs at U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(TextClasses, SpaceMatchesGoldenTableExactly) {
  std::vector<bool> member(0x110000, false);
  for (const auto& r : text_tables()["space"]) {
    for (auto c = r[0].get<char32_t>(); c <= r[1].get<char32_t>(); ++c) member[c] = true;
  }
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Unlike the other classes, this one has no allowance for newer characters: the white space
    // set must equal the table's. The first difference ends the test.
    ASSERT_EQ(is_space(c), member[c]) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(is_space(0x200B));
  EXPECT_FALSE(is_space(0xFEFF));
}

TEST(TextClasses, PrintableMatchesGoldenTable) {
  expect_ranges_match(text_tables()["printable"], is_printable, "is_printable");
  // One past the last code point, which the loop above does not reach; the function must answer
  // false for it.
  EXPECT_FALSE(is_printable(0x110000));
}

TEST(TextClasses, DecimalDigitsMatchGoldenTable) {
  // -1 stands for "no decimal digit" here as in the result of decimal_digit_value, so the two
  // compare directly for every code point.
  std::vector<int> value(0x110000, -1);
  for (const auto& d : text_tables()["digits"]) value[d[0].get<char32_t>()] = d[1].get<int>();
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Must come before the comparison, since ASSERT_EQ would end the test at the first digit the
    // tables do not know.
    if (newer_than_tables(c)) continue;
    ASSERT_EQ(decimal_digit_value(c), value[c]) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(decimal_digit_value(0xFF12), 2);   // full-width two
  EXPECT_EQ(decimal_digit_value(0x00B2), -1);  // superscript two is no decimal digit
}

TEST(CaseMapping, EveryCodePointMapsAsInGoldenTable) {
  // All code points in one text, each between spaces so that none is the context of another
  // (the final-sigma rule is the only context-dependent mapping without a locale).
  std::vector<char32_t> chars;
  std::string all;
  // Planes 4 to 13 are unassigned and planes 15 and 16 private; a sample of each suffices.
  for (char32_t c = 0x21; c < 0x110000; ++c) {
    // Below 0x40000 every code point stays. Above it one in 0x1000 does, so 0x41000 is kept and
    // 0x41001 skipped; the range 0xE0000 to 0xE01EF is kept whole.
    if (c >= 0x40000 && c != 0xE0000 && (c < 0xE0001 || c > 0xE01EF) && (c & 0xFFF) != 0) continue;
    // Surrogates have no UTF-8 form, so they cannot be part of the text.
    if ((c >= 0xD800 && c <= 0xDFFF) || is_space(c) || newer_than_tables(c)) continue;
    chars.push_back(c);
    append_utf8(all, c);
    all.push_back(' ');
  }
  for (const char* which : {"upper", "lower"}) {
    // The table lists just the characters that change. One that is missing from it is expected to
    // map to itself, and one that is present may map to several characters.
    std::map<char32_t, std::string> changed;
    for (const auto& m : text_tables()[which]) changed[m[0].get<char32_t>()] = m[1];
    std::string want;
    for (char32_t c : chars) {
      const auto it = changed.find(c);
      want += it == changed.end() ? utf8(c) : it->second;
      want.push_back(' ');
    }
    const std::string got = std::string(which) == "upper" ? to_upper(all) : to_lower(all);
    // One comparison of the whole text settles the usual case; the costly split into items runs
    // only after a mismatch.
    if (got == want) continue;
    // Name the first code points that differ.
    std::istringstream got_items(got), want_items(want);
    std::string g, w;
    int reported = 0;
    for (char32_t c : chars) {
      // Each character was followed by one space, so reading both texts up to the next space keeps
      // the items in step with chars.
      std::getline(got_items, g, ' ');
      std::getline(want_items, w, ' ');
      if (g != w && ++reported <= 10) {
        ADD_FAILURE() << which << " U+" << std::hex << static_cast<unsigned>(c);
      }
    }
    // Fails the test even when no single item differs, for instance when one text merely has
    // something extra at its end.
    ADD_FAILURE() << which << " differs";
  }
  EXPECT_EQ(to_upper("abc xyz"), "ABC XYZ");  // the pure-ASCII shortcut
  EXPECT_EQ(to_lower("ABC XYZ"), "abc xyz");
}

TEST(CaseMapping, TextsMapAsInGoldenTable) {
  // Includes the context-dependent final sigma and the one-to-many mappings (ß, ﬁ, ŉ, İ).
  for (const auto& c : text_tables()["case"]) {
    const auto in = c[0].get<std::string>();
    EXPECT_EQ(to_upper(in), c[1].get<std::string>()) << in;
    EXPECT_EQ(to_lower(in), c[2].get<std::string>()) << in;
  }
}

TEST(CaseMapping, KeepsBytesThatAreNotUtf8) {
  // The stray FF stays in place while the letters on both sides are mapped: a becomes A, and é (C3
  // A9) becomes É (C3 89).
  EXPECT_EQ(to_upper("a\xff\xc3\xa9"), "A\xff\xc3\x89");
  EXPECT_EQ(to_lower("\x80Q"), "\x80q");
}

TEST(Strip, MatchesGoldenTable) {
  for (const auto& c : text_tables()["strip"]) {
    EXPECT_EQ(strip(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
  }
}

TEST(Strip, KeepsInvalidBytesAtTheEnds) {
  // An invalid byte counts as content, so trimming stops at it and the spaces further in remain.
  EXPECT_EQ(strip(" \xff a \xfe "), "\xff a \xfe");
  EXPECT_EQ(strip("\xc2 x"), "\xc2 x");  // a cut-off sequence is no white space
}

TEST(SplitLines, MatchesGoldenTable) {
  for (const auto& c : text_tables()["split_lines"]) {
    EXPECT_EQ(split_lines(c[0].get<std::string>()), c[1].get<std::vector<std::string>>()) << c[0];
  }
}

// The splitting, trimming and UTF-8 checks look at several bytes at a time and at byte
// patterns; they must answer as a plain walk over the decoded characters does, also for
// invalid bytes next to the patterns they look for.
TEST(SplitStripValid, AgreeWithACharacterByCharacterWalk) {
  // The pieces include near misses of the white space characters, such as U+0084 beside U+0085 and
  // U+2027 beside U+2028, which share their leading bytes. Cut-off sequences can join with the
  // piece after them: E2 80 followed by 80 forms U+2000, a real space. Nine letters exceed an
  // eight-byte word. The zero byte needs an explicit length, because a literal would end before
  // it.
  const std::vector<std::string> pieces = {"a",
                                           "Bond desk ",
                                           "25-10 45+",
                                           "가나다",
                                           "😀",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\r",
                                           "\r\n",
                                           "\v",
                                           "\f",
                                           "\x1c",
                                           "\x1d",
                                           "\x1e",
                                           "\x1f",
                                           "\u0085",
                                           "\u00a0",
                                           "\u1680",
                                           "\u2000",
                                           "\u200a",
                                           "\u2028",
                                           "\u2029",
                                           "\u202f",
                                           "\u205f",
                                           "\u3000",
                                           "\u0084",
                                           "\u00a1",
                                           "\u2027",
                                           "\u202a",
                                           "\u200b",
                                           "\u2060",
                                           "\u3001",
                                           "\ufeff",
                                           "\xff",
                                           "\xc2",
                                           "\xe2",
                                           "\xe2\x80",
                                           "\x80",
                                           "\xe1\x9a",
                                           "\xf0\x9f",
                                           std::string(9, 'x'),
                                           std::string(1, '\0')};
  // Reference for split_lines: decodes one character at a time and cuts at each line boundary,
  // leaving the boundary itself out. Empty lines between boundaries are kept, so "a\n\nb" gives
  // "a", "" and "b".
  const auto walk_split = [](std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
      const auto d = decode_utf8_char(text, pos);
      // The test for INVALID_CHAR comes first, so an ill-formed sequence is treated as line
      // content and never classified as a character.
      if (d.code == INVALID_CHAR || !is_line_boundary(d.code)) {
        pos += d.size;
        continue;
      }
      lines.emplace_back(text.substr(start, pos - start));
      pos += d.size;
      // CR LF is one boundary. Without this step "a\r\nb" would give an empty line between "a" and
      // "b".
      if (d.code == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
      start = pos;
    }
    // Text after the last boundary is a line only if there is some: "a\n" gives just "a", and an
    // empty text gives no lines.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
  };
  // Reference for strip. It skips leading white space, then walks forward and remembers where the
  // last character that is not white space ended, so nothing has to be decoded backward. For a
  // text of nothing but spaces, begin reaches the size, end equals it and the result is empty.
  const auto walk_strip = [](std::string_view text) {
    std::size_t begin = 0;
    for (; begin < text.size();) {
      const auto d = decode_utf8_char(text, begin);
      if (d.code == INVALID_CHAR || !is_space(d.code)) break;
      begin += d.size;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
      const auto d = decode_utf8_char(text, pos);
      pos += d.size;
      // Invalid sequences move the end as well, so they survive at the tail of the text.
      if (d.code == INVALID_CHAR || !is_space(d.code)) end = pos;
    }
    return std::string(text.substr(begin, end - begin));
  };
  const auto walk_valid = [](std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const auto d = decode_utf8_char(text, pos);
      if (d.code == INVALID_CHAR) return false;
      pos += d.size;
    }
    return true;
  };
  // A fixed seed gives the same 5000 texts on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps around by definition.
  std::uint32_t seed = 20261217;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat after short periods, so the
    // lowest eight are dropped before the remainder is taken.
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // Joins 0 to 29 pieces, so the empty text occurs too.
    for (std::uint32_t n = next(30); n > 0; --n)
      text += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
    ASSERT_EQ(split_lines(text), walk_split(text)) << ascii_quote_text(text);
    ASSERT_EQ(strip(text), walk_strip(text)) << ascii_quote_text(text);
    ASSERT_EQ(is_valid_utf8(text), walk_valid(text)) << ascii_quote_text(text);
  }
}

TEST(Utf8, DecodesAndRejectsMalformedSequences) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  // The valid and invalid entries sit on both sides of the limits: U+D7FF and U+E000 enclose the
  // surrogates, and U+10FFFF is followed by U+110000. An overlong form spends more bytes than its
  // character needs, as C0 AF does for the one-byte '/'.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},           // U+00E9
      {"\xed\x9f\xbf", true},       // U+D7FF
      {"\xee\x80\x80", true},       // U+E000
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xc0\xaf", false},          // overlong '/'
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xf0\x80\x80\xaf", false},  // overlong, four bytes
      {"\xed\xa0\x80", false},      // U+D800 (surrogate)
      {"\xed\xbf\xbf", false},      // U+DFFF (surrogate)
      {"\xf4\x90\x80\x80", false},  // U+110000
      {"\xf5\x80\x80\x80", false},  // lead byte beyond the range
      {"\x80", false},              // stray continuation byte
      {"\xc3", false},              // cut off
      {"\xe2\x82", false},          // cut off
      {"a\xc3(", false},            // bad continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    if (c.valid) {
      // Valid text must survive the way through UTF-32 and UTF-16 and back unchanged. Ill-formed
      // text must throw in both decoders instead of being repaired.
      EXPECT_EQ(utf32_to_utf8(utf8_to_utf32(c.bytes)), c.bytes);
      EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(c.bytes)), c.bytes);
    } else {
      EXPECT_THROW(utf8_to_utf32(c.bytes), UnicodeError) << c.bytes;
      EXPECT_THROW(utf8_to_utf16(c.bytes), UnicodeError) << c.bytes;
    }
  }
}

TEST(Utf8, DecodeErrorNamesByteAndPosition) {
  // The position is a byte offset counted from 0 and names the start of the bad sequence. In the
  // last case it is 1, where ED stands, although A0 is the byte that cannot follow it.
  const std::pair<const char*, const char*> cases[] = {
      {"ab\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"\xe2\x82", "'utf-8' codec can't decode byte 0xe2 in position 0: unexpected end of data"},
      {"x\xed\xa0\x80",
       "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      utf8_to_utf32(bytes);
      ADD_FAILURE() << "no error for " << message;
    } catch (const UnicodeError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(Utf8, LenientDecodeReplacesEachIllFormedRunOnce) {
  // Expected values from Python's bytes.decode("utf-8", "replace").
  const std::string R = "\xEF\xBF\xBD";
  // A run is the longest start of a well-formed sequence. E2 82 could still be completed, so it
  // gives one replacement. F4 cannot be followed by 90, so F4 stands alone and the three bytes
  // after it are strays: four replacements. E0 80 gives two, because 80 is too low after E0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok", "ok"},
      {"\xFF", R},
      {"a\xE2\x82Z", "a" + R + "Z"},  // a cut-off sequence is one replacement
      {"\xE2\x82", R},
      {"\xED\xA0\x80", R + R + R},  // a surrogate: no valid prefix
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + R},
      {"\xC0\xAF", R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xE0\x80", R + R},
      {"\x80\x80x", R + R + "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_replace(in), out) << in;
}

TEST(Utf8, WidthsOfTheOtherForms) {
  // Holds one character each of one, two, three and four UTF-8 bytes.
  const std::string text = "a\xc3\xa9\xea\xb0\x80\xf0\x9f\x98\x80";  // a é 가 😀
  EXPECT_EQ(utf8_to_utf32(text), (std::u32string{U'a', 0xE9, 0xAC00, 0x1F600}));
  // U+1F600 lies beyond 16 bits and becomes a pair. 0x1F600 - 0x10000 is 0xF600; its upper ten
  // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
  EXPECT_EQ(utf8_to_utf16(text), (std::u16string{u'a', 0xE9, 0xAC00, 0xD83D, 0xDE00}));
}

TEST(Utf8, LoneSurrogatesInUtf16BecomeReplacementCharacters) {
  // The expected literal is split because a hexadecimal escape takes every hex digit that follows:
  // "\xbdb" would be read as one escape.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}),
            "a\xef\xbf\xbd"
            "b");
  // Both halves are present but in the wrong order, so they form no pair and each is replaced on
  // its own.
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDE00, 0xD83D}), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf8, EncodingRefusesWhatIsNoCharacter) {
  // UTF-32 input is handled more strictly than UTF-16 above: a surrogate throws instead of
  // becoming a replacement character.
  EXPECT_THROW(utf32_to_utf8(std::u32string{0xD800}), UnicodeError);
  EXPECT_THROW(utf32_to_utf8(std::u32string{0x110000}), UnicodeError);
}

TEST(Ascii, TellsAsciiFromTheRest) {
  EXPECT_TRUE(is_ascii(""));
  // The explicit length carries the text past its zero byte, on to 7F, the highest ASCII value.
  EXPECT_TRUE(is_ascii(std::string("a\0\x7f", 3)));
  EXPECT_FALSE(is_ascii("caf\xc3\xa9"));
}

}  // namespace
}  // namespace orvane::base
