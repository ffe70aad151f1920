// The error of a failed window-manager or process call: it names the operation and carries the
// Windows error code (what GetLastError gives after the failure).
#pragma once

#include <string>

#include "base/error.h"

namespace orvane::platform {

class PlatformError : public base::Error {
 public:
  PlatformError(const std::string& message, std::string operation, int code)
      : Error(message), operation_(std::move(operation)), code_(code) {}
  const std::string& operation() const noexcept { return operation_; }
  int code() const noexcept { return code_; }

 private:
  std::string operation_;
  int code_;
};

}  // namespace orvane::platform
