/*
 * Builds errno failures with the system's text for the code, sorts them by that code, and reads a
 * stored cause back as text.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace orvane::base {

std::string Error::cause_message() const {
  if (!cause_) return {};
  try {
    // An exception_ptr gives no direct access to its object, so rethrowing it is the way to reach
    // what().
    std::rethrow_exception(cause_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

OSError OSError::from_errno(int code, const std::string& filename) {
  std::string message = "[Errno " + std::to_string(code) + "] " + std::strerror(code);
  if (!filename.empty()) message += ": '" + filename + "'";
  return OSError(code, message, filename);
}

bool OSError::is_permission_error() const noexcept {
  return code_ == EACCES || code_ == EPERM;
}
bool OSError::is_not_found() const noexcept {
  return code_ == ENOENT;
}

}  // namespace orvane::base
