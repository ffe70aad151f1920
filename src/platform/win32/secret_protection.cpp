// DPAPI: the blob opens only for the user who made it (no local-machine flag), never with a
// prompt.
#include "platform/secret_protection.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// The data protection calls.
#include <dpapi.h>

#include <cerrno>

#include "base/error.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform {

namespace {

DATA_BLOB blob_of(base::BytesView bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = const_cast<BYTE*>(bytes.data());
  return blob;
}

[[noreturn]] void fail(DWORD code) {
  throw base::OSError(code == ERROR_INVALID_DATA ? EINVAL : EACCES, win32::system_message(code));
}

}  // namespace

base::Bytes protect_for_user(base::BytesView data, std::string_view description) {
  if (data.size() > 0x7FFFFFFF || description.size() > 0xFFFF)
    throw base::OSError(EINVAL, "The parameter is incorrect.");
  const std::wstring wide_description = win32::widen(description);
  DATA_BLOB in = blob_of(data);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, wide_description.c_str(), nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out))
    fail(GetLastError());
  base::Bytes blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

UnprotectedData unprotect_for_user(base::BytesView blob) {
  if (blob.size() > 0x7FFFFFFF) throw base::OSError(EINVAL, "The data is invalid.");
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  wchar_t* description = nullptr;
  if (!CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
    fail(GetLastError());
  UnprotectedData result;
  result.data.assign(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (description) {
    result.description = win32::narrow(description);
    LocalFree(description);
  }
  return result;
}

}  // namespace orvane::platform
