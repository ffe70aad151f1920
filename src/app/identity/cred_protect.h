// Protection of the device secret for the current user, and its text form in device.json.
//
// protect_secret always protects with the operating system's per-user data protection
// ("dpapi"); unprotect_secret also reads the development form "plaintext_dev" (the secret's
// own Base64 text) and refuses "tpm", for which no protector exists. No state is kept: any
// thread may call these at any time. Lower-level failures pass through unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace orvane::app::identity {

// "dpapi", "tpm" or "plaintext_dev": how a stored blob text was made.
using ProtectionMethod = std::string;
inline constexpr std::string_view METHOD_DPAPI = "dpapi";
inline constexpr std::string_view METHOD_TPM = "tpm";
inline constexpr std::string_view METHOD_PLAINTEXT_DEV = "plaintext_dev";

class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  virtual ProtectionMethod method() const = 0;
  virtual base::Bytes protect(base::BytesView secret) = 0;
  virtual base::Bytes unprotect(base::BytesView blob) = 0;
};

// The operating system's per-user data protection, description "Orvane". Failures are
// base::OSError (a damaged blob, or one made for another user).
class DpapiProtector : public SecretProtector {
 public:
  ProtectionMethod method() const override { return std::string(METHOD_DPAPI); }
  base::Bytes protect(base::BytesView secret) override;
  base::Bytes unprotect(base::BytesView blob) override;
};

// Placeholder for a TPM-backed protector: both operations fail with NotImplementedError
// "TPM protector not implemented; use DPAPI". Nothing selects it.
class TpmProtector : public SecretProtector {
 public:
  ProtectionMethod method() const override { return std::string(METHOD_TPM); }
  base::Bytes protect(base::BytesView secret) override;
  base::Bytes unprotect(base::BytesView blob) override;
};

// A new DpapiProtector, whatever `prefer_tpm` says.
std::unique_ptr<SecretProtector> get_protector(bool prefer_tpm = false);

struct ProtectedSecret {
  std::string blob_b64;     // URL-safe Base64 with "=" padding
  ProtectionMethod method;  // always "dpapi"
};

ProtectedSecret protect_secret(base::BytesView secret, bool prefer_tpm = false);

// "tpm": NotImplementedError "TPM unprotect not implemented" (the text is not looked at).
// "plaintext_dev": the decoded text. Anything else is read as "dpapi". Malformed Base64 is a
// base::ValueError before the blob is opened.
base::Bytes unprotect_secret(std::string_view blob_b64, std::string_view method = METHOD_DPAPI);

}  // namespace orvane::app::identity
