// What the Windows platform layer shares: text conversion between UTF-8 and the system's
// UTF-16, the system's error codes and messages, and owners of handles.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (GetLastError, an HRESULT), without the line end: in
// English where the system has it, else in the system's own language; "" when it has none.
std::string system_message(DWORD code);
// The text of a WinHTTP error (12001-12190), never empty: WinHTTP's own message where the
// system has one, else a fixed English description, followed by "(WinHTTP error N)".
std::string winhttp_message(DWORD code);
// The nearest errno value of a system error code.
int errno_from_win32(DWORD code);
// An OSError for a failed call: the mapped errno and the system's message.
base::OSError os_error(DWORD code, const std::string& filename = {});

// Closes a kernel handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A COM interface pointer that releases its reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over a reference
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the out parameter of a call: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace orvane::platform::win32
