/*
 * Turns a secret into the Base64 text and method name that a device record stores, and turns that
 * pair back into the secret. Protecting uses the protector that get_protector returns, while
 * unprotecting chooses its path from the stored method name, so the two values must be kept
 * together.
 */
#include "app/identity/cred_protect.h"

#include "base/base64.h"
#include "base/error.h"
#include "platform/secret_protection.h"

namespace orvane::app::identity {

namespace {

constexpr std::string_view DESCRIPTION = "Orvane";

}  // namespace

base::Bytes DpapiProtector::protect(base::BytesView secret) {
  return platform::protect_for_user(secret, DESCRIPTION);
}

base::Bytes DpapiProtector::unprotect(base::BytesView blob) {
  // The stored description is not compared: any blob of this user opens.
  return platform::unprotect_for_user(blob).data;
}

base::Bytes TpmProtector::protect(base::BytesView) {
  throw base::NotImplementedError("TPM protector not implemented; use DPAPI");
}

base::Bytes TpmProtector::unprotect(base::BytesView) {
  throw base::NotImplementedError("TPM protector not implemented; use DPAPI");
}

std::unique_ptr<SecretProtector> get_protector(bool /*prefer_tpm*/) {
  return std::make_unique<DpapiProtector>();
}

ProtectedSecret protect_secret(base::BytesView secret, bool prefer_tpm) {
  auto protector = get_protector(prefer_tpm);
  // The method comes from the same object that made the blob, so the pair still matches if
  // get_protector ever returns another kind.
  return {base::b64url_encode(protector->protect(secret)), protector->method()};
}

base::Bytes unprotect_secret(std::string_view blob_b64, std::string_view method) {
  if (method == METHOD_TPM) throw base::NotImplementedError("TPM unprotect not implemented");
  const base::Bytes blob = base::b64url_decode(blob_b64);
  if (method == METHOD_PLAINTEXT_DEV) return blob;
  // An unknown method name also ends here, so its blob must open under the per-user protection and
  // is not handed back as it stands.
  return DpapiProtector().unprotect(blob);
}

}  // namespace orvane::app::identity
