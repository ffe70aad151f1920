// A shared library opened at run time, for a library only one role of the program uses: the
// other role never loads it (and never pays for its pages and its start-up).
#pragma once

#include <string>

#include "base/error.h"

namespace orvane::platform {

// The library could not be opened, or lacks a symbol asked for. The message is the loader's.
class SharedLibraryError : public base::Error {
 public:
  using Error::Error;
};

class SharedLibrary {
 public:
  // Opens `name` (a file name the loader searches for, such as "libfoo.so.1"), resolving all of
  // its symbols now. SharedLibraryError when it cannot be loaded.
  explicit SharedLibrary(const std::string& name);
  // The library stays loaded for the life of the process: code may still hold its functions.
  ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the function `name`, as the caller's function pointer type.
  // SharedLibraryError when the library has no such symbol.
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace orvane::platform
