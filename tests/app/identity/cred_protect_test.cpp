/*
 * Round-trips secrets through protect_secret and unprotect_secret and pins the errors for what
 * cannot be read. The protected form is base64 text plus a method name, and the method decides how
 * the decoded bytes are treated: unwrapped, returned as they are, or refused. Bad text gives
 * ValueError, a foreign blob OSError and the TPM path NotImplementedError.
 */
#include "app/identity/cred_protect.h"

#include <gtest/gtest.h>

#include "app/identity/identity_fixture.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/error.h"

namespace orvane::app::identity {
namespace {

class CredProtectTest : public testing::TempHomeTest {};

TEST_F(CredProtectTest, ProtectedSecretComesBackForTheSameUser) {
  const base::Bytes secret = base::random_bytes(32);
  const ProtectedSecret protected_secret = protect_secret(secret);
  EXPECT_EQ(protected_secret.method, "dpapi");
  // The text uses the URL-safe alphabet and keeps its padding, so its length is a multiple of
  // four.
  EXPECT_EQ(protected_secret.blob_b64.find_first_of("+/"), std::string::npos);
  EXPECT_EQ(protected_secret.blob_b64.size() % 4, 0u);
  EXPECT_EQ(unprotect_secret(protected_secret.blob_b64, "dpapi"), secret);
  // Unknown methods read as "dpapi"; so does the default.
  EXPECT_EQ(unprotect_secret(protected_secret.blob_b64, "xyz"), secret);
  EXPECT_EQ(unprotect_secret(protected_secret.blob_b64), secret);
  // Asking for the TPM is a preference, not a demand: it falls back to dpapi without an error.
  EXPECT_EQ(protect_secret(secret, /*prefer_tpm=*/true).method, "dpapi");
  EXPECT_EQ(get_protector(true)->method(), "dpapi");
}

TEST_F(CredProtectTest, BlobTextIsReadLeniently) {
  const base::Bytes secret(32, 0xFB);  // gives "-" and "_" in the text
  const std::string text = protect_secret(secret).blob_b64;
  std::string unpadded = text;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  std::string standard = text;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_EQ(unprotect_secret(unpadded), secret);
  EXPECT_EQ(unprotect_secret(standard), secret);
}

TEST_F(CredProtectTest, PlaintextDevIsTheSecretItself) {
  const base::Bytes bytes = base::to_bytes("legacy secret");
  EXPECT_EQ(unprotect_secret(base::b64url_encode(bytes), "plaintext_dev"), bytes);
  // Empty text decodes to an empty secret here and is no error.
  EXPECT_EQ(unprotect_secret("", "plaintext_dev"), base::Bytes{});
}

TEST_F(CredProtectTest, Failures) {
  // The method is refused whatever the text is, even when it is empty.
  for (const char* text : {"", "AAAA", "garbage"}) {
    try {
      unprotect_secret(text, "tpm");
      FAIL();
    } catch (const base::NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "TPM unprotect not implemented");
    }
  }
  // Five characters cannot be base64: four give three bytes, and the fifth holds just six bits.
  EXPECT_THROW(unprotect_secret("AAAAA", "dpapi"), base::ValueError);
  EXPECT_THROW(unprotect_secret("AAAAA", "plaintext_dev"), base::ValueError);
  // A blob this user's protection did not make.
  EXPECT_THROW(unprotect_secret(base::b64url_encode(base::Bytes(40, 7))), base::OSError);

  TpmProtector tpm;
  // Both operations share one signature, so a member pointer runs them through the same check.
  for (auto op : {&TpmProtector::protect, &TpmProtector::unprotect}) {
    try {
      (tpm.*op)(base::Bytes{1});
      FAIL();
    } catch (const base::NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "TPM protector not implemented; use DPAPI");
    }
  }
}

}  // namespace
}  // namespace orvane::app::identity
