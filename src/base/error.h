// Error conventions shared by every component.
//
// Every failure is an exception whose what() is a fixed English one-line message. A component
// that re-raises a lower-level failure attaches it as the cause. The kinds below mirror the
// small set of generic failures the rest of the system distinguishes.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace orvane::base {

// Root of all of the system's errors: a message and an optional cause.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}

  const std::exception_ptr& cause() const noexcept { return cause_; }
  // The cause's what(), or "" when there is none (or it is not a std::exception).
  std::string cause_message() const;

 private:
  std::exception_ptr cause_;
};

// A value of the right type but the wrong content: failed readings of integers and numbers,
// refused side words and threshold operators, malformed Base64, and similar.
class ValueError : public Error {
 public:
  using Error::Error;
};

// A value of the wrong type (for example an absent value where a number is read).
class TypeError : public Error {
 public:
  using Error::Error;
};

// Text that is not valid UTF-8 where UTF-8 is required, or non-ASCII text where ASCII is.
class UnicodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

// Text that is not JSON of the accepted dialect.
class JsonDecodeError : public ValueError {
 public:
  JsonDecodeError(const std::string& message, std::size_t position)
      : ValueError(message), position_(position) {}
  std::size_t position() const noexcept { return position_; }

 private:
  std::size_t position_;
};

// A number too large for the form it is converted to (an infinity made an integer).
class OverflowError : public Error {
 public:
  using Error::Error;
};

class NotImplementedError : public Error {
 public:
  using Error::Error;
};

// A failed file or operating-system call. `code` is the errno value (or a platform error
// number mapped to the nearest errno); permission refusals are told apart from other failures
// because some writers retry only those.
class OSError : public Error {
 public:
  OSError(int code, const std::string& message, std::string filename = {})
      : Error(message), code_(code), filename_(std::move(filename)) {}

  // "[Errno N] <strerror>: '<filename>'" (filename part only when one is given).
  static OSError from_errno(int code, const std::string& filename = {});

  int code() const noexcept { return code_; }
  const std::string& filename() const noexcept { return filename_; }
  bool is_permission_error() const noexcept;  // EACCES or EPERM
  bool is_not_found() const noexcept;         // ENOENT

 private:
  int code_;
  std::string filename_;
};

}  // namespace orvane::base
