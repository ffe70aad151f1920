/*
 * Checks that an Error keeps its own message and reads its cause's message from the stored
 * exception pointer.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(Error, CarriesMessageAndCause) {
  Error inner("inner failure");
  Error outer("outer failure", std::make_exception_ptr(inner));
  EXPECT_STREQ(outer.what(), "outer failure");
  EXPECT_EQ(outer.cause_message(), "inner failure");
  EXPECT_EQ(Error("alone").cause_message(), "");
}

}  // namespace
}  // namespace orvane::base
