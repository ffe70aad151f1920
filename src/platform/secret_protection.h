// Protection of small secrets for the current user: the operating system's data protection.
//
// A protected blob opens again only for the user who made it. On Windows this is DPAPI
// (CryptProtectData / CryptUnprotectData without the local-machine flag). On Linux the blob is
// AES-256-GCM under a per-user key kept in a file only that user can read; the user's id is
// carried in the blob and authenticated with it.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace orvane::platform {

struct UnprotectedData {
  base::Bytes data;
  std::string description;  // the description given when the blob was made
};

// Protects `data` for the current user; `description` travels inside the blob.
// Throws base::OSError when the user's protection key cannot be read or made.
base::Bytes protect_for_user(base::BytesView data, std::string_view description);

// Opens a blob made by protect_for_user. Throws base::OSError for a damaged blob, a blob made
// for another user, or one whose key is gone.
UnprotectedData unprotect_for_user(base::BytesView blob);

}  // namespace orvane::platform
