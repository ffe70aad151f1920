#include "platform/shared_library.h"

#include <dlfcn.h>

namespace orvane::platform {
namespace {

std::string loader_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return text ? std::string(text) : fallback;
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr)
    throw SharedLibraryError("cannot load " + name + ": " + loader_error("not found"));
}

void* SharedLibrary::symbol(const char* name) const {
  ::dlerror();  // clears an earlier error, so that a null symbol can be told from a failure
  void* address = ::dlsym(handle_, name);
  if (address == nullptr)
    throw SharedLibraryError(name_ + " has no " + name + ": " + loader_error("null symbol"));
  return address;
}

}  // namespace orvane::platform
