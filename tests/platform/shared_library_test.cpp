// Libraries opened at run time: a function found is the library's own; a library or function
// that is not there fails with the loader's reason and the name asked for.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace orvane::platform {
namespace {

TEST(SharedLibraryTest, FunctionOfALoadedLibraryIsCallable) {
  const SharedLibrary libc("libc.so.6");
  const auto length = libc.function<std::size_t (*)(const char*)>("strlen");
  EXPECT_EQ(length("quote"), 5u);
}

TEST(SharedLibraryTest, WhatIsMissingIsNamed) {
  struct Case {
    const char* what;
    const char* library;
    const char* function;  // null: only open the library
    const char* named;     // in the message
  };
  const Case cases[] = {
      {"no such library", "liborvane-absent.so.1", nullptr, "liborvane-absent.so.1"},
      {"no such function", "libc.so.6", "orvane_absent_function", "orvane_absent_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const SharedLibrary lib(c.library);
      if (c.function) (void)lib.function<void (*)()>(c.function);
      FAIL() << "no error";
    } catch (const SharedLibraryError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane::platform
