#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/error.h"

namespace orvane::base {
namespace {

TEST(Base64, EncodesUrlSafeWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"\xfb\xff\xbf", "-_-_"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(b64url_encode(to_bytes(c.bytes)), c.text) << c.text;
}

TEST(Base64, RoundTripsEveryLength) {
  for (std::size_t n = 0; n < 70; ++n) {
    const Bytes data = random_bytes(n);
    EXPECT_EQ(b64url_decode(b64url_encode(data)), data) << n;
  }
}

// Expected bytes (as hex) taken from the lenient reading of a text with "==" appended.
TEST(Base64, DecodesLeniently) {
  struct Case {
    std::string_view text;
    const char* hex;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ", "61"},     // no padding
      {"YQ=", "61"},    // partial padding
      {"YQ==", "61"},   // full padding
      {"YQ===", "61"},  // extra padding
      {"YWI", "6162"},
      {"YWI=", "6162"},
      {"YWJj", "616263"},
      {"QUJD-_8", "414243fbff"},   // URL-safe alphabet
      {"QUJD+/8=", "414243fbff"},  // standard alphabet reads the same
      {"YW Jj\n", "616263"},       // characters outside the alphabet are skipped
      {"Y!Q", "61"},
      {"=YWJj", "616263"},  // a pad before two characters of a group is skipped
      {"YW=Jj", "616263"},  // one pad after two characters does not end the input
      {"YQ==YQ==", "61"},   // the pads that complete a group end the input
      {"YWJj=ZGVm", "616263646566"},
      {"ab=cdef=g=", "69b71d79f8"},  // a data character resets the pad count
      {"ab=cd=", "69b71d"},
      {"====", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(b64url_decode(c.text)), c.hex) << "text " << c.text;
  }
}

TEST(Base64, RefusesOneExtraCharacterAndNonAscii) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {
      {"YWJjZ",
       "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a "
       "multiple of 4"},
      {"YWJjZ=", nullptr},
      {"Y", nullptr},
      {"YWJjZA=xYQ", nullptr},
      {"\xc3\xa9", "string argument should contain only ASCII characters"},
      {"YWJj\xed\x95\x9c", nullptr},
  };
  for (const auto& c : cases) {
    try {
      b64url_decode(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ValueError& e) {
      if (c.message) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// Decoding into a caller's buffer writes no further than its size and tells how many bytes the
// text holds, in the fast path of whole groups and in the lenient reading alike.
TEST(Base64, DecodesIntoABufferNoFurtherThanItsSize) {
  struct Case {
    std::string_view text;
    std::size_t size;
    const char* written;  // hex
    std::size_t total;
  };
  const Case cases[] = {
      {"YWJjZGVm", 8, "616263646566", 6}, {"YWJjZGVm", 6, "616263646566", 6},
      {"YWJjZGVm", 4, "61626364", 6},     {"YWJjZGVm", 0, "", 6},
      {"YWJjZA", 8, "61626364", 4},       {"YWJjZA", 3, "616263", 4},
      {"YW Jj ZGVm", 5, "6162636465", 6},
  };
  for (const auto& c : cases) {
    Bytes buffer(8, 0xEE);
    EXPECT_EQ(b64url_decode(c.text, buffer.data(), c.size), c.total) << c.text << " " << c.size;
    const std::string written = c.written;
    EXPECT_EQ(to_hex(buffer).substr(0, written.size()), written) << c.text << " " << c.size;
    EXPECT_EQ(to_hex(buffer).substr(written.size()), std::string(16 - written.size(), 'e'))
        << c.text << " " << c.size;
  }
  std::string text = "> ";
  append_b64url(text, to_bytes("abcd"));
  EXPECT_EQ(text, "> YWJjZA==");
}

}  // namespace
}  // namespace orvane::base
