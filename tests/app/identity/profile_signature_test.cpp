/*
 * Signs sample profiles and checks when a signature is accepted, when it is demanded and what is
 * stored. Most tests sign with a key pair placed in the environment, then change the profile, the
 * deploy mode or the admin URL and look at the outcome of verification. The signature lives in a
 * file beside the profile, inside a data folder that depends on the deploy mode. The last group
 * applies a profile together with its signature and checks that a refusal leaves both stored files
 * as they were.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/identity/crypto_sign.h"
#include "app/identity/identity.h"
#include "app/identity/identity_fixture.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"

namespace orvane::app::identity {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The values need not pass validation, as signing and verifying accept them as they are;
// ApplySignedProfileTest replaces the instrument for that reason. The workbook path has
// backslashes and the chat title is not ASCII, so the sample also carries text that needs escaping
// or encoding.
state::TraderProfile sample_profile() {
  return state::TraderProfile{.profile_name = "Desk A",
                              .trader_id = "t1",
                              .instrument = "KTB10",
                              .excel_workbook = "C:\\Books\\pnl.xlsx",
                              .excel_sheet = "Sheet1",
                              .yield_input_cell = "B2",
                              .pnl_cell = "D4",
                              .velmo_chat_title = "채권방"};
}

// A different value of the same kind.
Json changed(const Json& value) {
  // The kind is kept so that from_dict() can still read the field: "B2" becomes "B2x" and 2
  // becomes 3. Integers are tested before the last line, which would turn them into floating-point
  // numbers.
  if (value.is_string()) return value.get<std::string>() + "x";
  if (value.is_number_integer()) return value.get<std::int64_t>() + 1;
  return value.get<double>() + 1.5;
}

// Gives each test its own matching key pair through the environment, so signing and verifying work
// without any key file.
class ProfileSignatureTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // Has to run first: the base class clears both key variables, and would wipe the pair if it
    // were called after they are set.
    TempHomeTest::SetUp();
    const base::Ed25519KeyPair pair = base::ed25519_generate();
    set_env("VELMO_SIGNING_PRIVATE_KEY", base::b64url_encode(pair.private_key));
    set_env("VELMO_SIGNING_PUBLIC_KEY", base::b64url_encode(pair.public_key));
  }
  // Turns the outcome into text, so tables can compare "accepted" and the error messages alike. An
  // exception other than IdentityError passes through and fails the test.
  std::string verify_message(const state::TraderProfile& profile,
                             const std::optional<std::string>& signature) {
    try {
      verify_signed_profile(profile, signature);
      return "accepted";
    } catch (const IdentityError& e) {
      return e.what();
    }
  }
  fs::path sig_file() const { return local_ / "Orvane-dev" / "profile.json.sig"; }
};

TEST_F(ProfileSignatureTest, TamperingWithPolicyFieldsBreaksTheSignatureRuntimeFieldsDoNot) {
  const state::TraderProfile profile = sample_profile();
  // Ed25519 is deterministic: the same key and payload give the same signature. The comparison at
  // the end of this test relies on that.
  const std::string signature = sign_profile_dict(profile);
  ASSERT_EQ(verify_message(profile, signature), "accepted");
  for (std::string_view key : state::POLICY_KEYS) {
    // Starts again from the untouched profile, so one field differs at a time and a failure names
    // the key that was not covered.
    Json dict = profile.to_dict();
    dict[std::string(key)] = changed(dict[std::string(key)]);
    EXPECT_EQ(verify_message(state::TraderProfile::from_dict(dict), signature),
              "Profile signature invalid")
        << key;
  }
  // These fields may change after approval, so a new value must leave the signature valid.
  for (std::string_view key : state::RUNTIME_KEYS) {
    Json dict = profile.to_dict();
    dict[std::string(key)] = changed(dict[std::string(key)]);
    EXPECT_EQ(verify_message(state::TraderProfile::from_dict(dict), signature), "accepted") << key;
  }
  // A profile given as a map signs the same policy payload.
  EXPECT_EQ(sign_profile_dict(profile.to_dict()), signature);
}

TEST_F(ProfileSignatureTest, WhenASignatureIsRequired) {
  const state::TraderProfile profile = sample_profile();
  const std::string good = sign_profile_dict(profile);
  // Made with the right key but for another profile: a well-formed signature that does not fit
  // this payload.
  const std::string wrong = sign_profile_dict(state::TraderProfile{.profile_name = "Other"});
  struct Case {
    const char* mode;       // VELMO_DEPLOY_MODE
    const char* admin_url;  // nullptr: unset
    std::optional<std::string> signature;
    const char* expected;
  };
  // A signature is required in pilot mode, and in dev mode once an admin URL is set; a URL of
  // blanks counts as unset. An empty signature counts as a missing one. A signature that is
  // present is checked even where none is required, so in dev mode with no URL nullopt passes
  // while the wrong signature is refused.
  const Case cases[] = {
      {"dev", nullptr, std::nullopt, "accepted"},
      {"dev", "  ", "", "accepted"},
      {"dev", "https://admin.example", std::nullopt, "Profile signature required"},
      {"dev", nullptr, wrong, "Profile signature invalid"},
      {"dev", nullptr, good, "accepted"},
      {"dev", "https://admin.example", good, "accepted"},
      {"pilot", nullptr, std::nullopt, "Profile signature required"},
      {"pilot", nullptr, "", "Profile signature required"},
      {"pilot", nullptr, wrong, "Profile signature invalid"},
      {"pilot", nullptr, good, "accepted"},
  };
  for (const Case& c : cases) {
    // Both variables are set or cleared for each row, so that no row depends on the one before it.
    set_env("VELMO_DEPLOY_MODE", c.mode);
    if (c.admin_url)
      set_env("VELMO_ADMIN_URL", c.admin_url);
    else
      ::unsetenv("VELMO_ADMIN_URL");
    EXPECT_EQ(verify_message(profile, c.signature), c.expected)
        << c.mode << " url=" << (c.admin_url ? c.admin_url : "unset")
        << " sig=" << c.signature.value_or("<absent>");
  }
  // Without any public key every present signature is invalid.
  ::unsetenv("VELMO_ADMIN_URL");
  ::unsetenv("VELMO_SIGNING_PUBLIC_KEY");
  // The private key is still in the environment at this point; verification does not derive a
  // public key from it.
  set_env("VELMO_DEPLOY_MODE", "dev");
  EXPECT_EQ(verify_message(profile, good), "Profile signature invalid");
}

// Without keys in the environment, the dev mode signs with a pair of its own making. Pilot mode
// must neither accept such a signature nor make a pair for itself.
TEST_F(ProfileSignatureTest, DevLocalSigningIsNotTrustedInPilot) {
  ::unsetenv("VELMO_SIGNING_PRIVATE_KEY");
  ::unsetenv("VELMO_SIGNING_PUBLIC_KEY");
  const state::TraderProfile profile = sample_profile();
  // The dev signer makes its key pair in the signing-key folder and then verifies with it.
  const std::string signature = sign_profile_dict(profile);
  EXPECT_EQ(verify_message(profile, signature), "accepted");
  use_pilot_mode();
  EXPECT_EQ(verify_message(profile, signature), "Profile signature invalid");
  // The failure to sign is a CryptoError, while a failed verification is an IdentityError; callers
  // that handle both need both types.
  EXPECT_THROW(sign_profile_dict(profile), CryptoError);
}

TEST_F(ProfileSignatureTest, SignatureFile) {
  EXPECT_EQ(profile_signature_path(), sig_file());
  // The suffix is added to the whole file name and does not replace an extension: "profile.json"
  // gives "profile.json.sig".
  EXPECT_EQ(profile_signature_path(fs::path("/x/prof")), fs::path("/x/prof.sig"));
  // A missing file is nullopt, whereas the blank file further down gives an empty string.
  // Verification treats the two alike.
  EXPECT_EQ(load_profile_signature(), std::nullopt);
  clear_profile_signature();  // nothing to clear: no error

  // Surrounding blanks and line ends are dropped before one CRLF is added; the base64url
  // characters and the padding stay.
  save_profile_signature("  abc-_==\n");
  EXPECT_EQ(base::read_file(sig_file()), "abc-_==\r\n");
  EXPECT_EQ(load_profile_signature(), "abc-_==");

  // Non-ASCII is refused before the file is touched.
  EXPECT_THROW(save_profile_signature("abcé"), base::UnicodeError);
  EXPECT_EQ(load_profile_signature(), "abc-_==");

  // Written directly, to show how the reader treats content that save_profile_signature() would
  // not leave for this input or would refuse.
  base::write_file(sig_file(), " \r\n");
  EXPECT_EQ(load_profile_signature(), "");
  base::write_file(sig_file(), "ab\xC3\xA9");
  EXPECT_THROW(load_profile_signature(), base::UnicodeError);

  clear_profile_signature();
  EXPECT_FALSE(fs::exists(sig_file()));

  // Another profile's signature lives beside it, folders created as needed.
  const fs::path other = root_ / "a" / "b" / "draft.json";
  save_profile_signature("xyz", other);
  EXPECT_EQ(base::read_file(root_ / "a" / "b" / "draft.json.sig"), "xyz\r\n");
  EXPECT_EQ(load_profile_signature(other), "xyz");
}

// Both kinds of folder matter: a plain filesystem remove deletes an empty folder and reports an
// error for one with content. Clearing must do neither.
TEST_F(ProfileSignatureTest, ClearingLeavesAFolderOfThatNameAlone) {
  for (bool empty : {true, false}) {
    fs::create_directories(sig_file());
    if (!empty) base::write_file(sig_file() / "inside", "kept");
    clear_profile_signature();
    EXPECT_TRUE(fs::is_directory(sig_file())) << (empty ? "empty folder" : "folder with a file");
    fs::remove_all(sig_file());
  }
}

// Signs in dev mode with the environment's keys and verifies in pilot mode with the same pair, so
// the switch of mode does not spoil a signature made with configured keys.
TEST_F(ProfileSignatureTest, StoredSignatureRoundTripsThroughVerification) {
  const state::TraderProfile profile = sample_profile();
  const std::string signature = sign_profile_dict(profile);
  use_pilot_mode();
  // Saved after the switch, so it lands in the pilot folder "Orvane" and not in "Orvane-dev".
  save_profile_signature(signature);
  EXPECT_TRUE(fs::exists(local_ / "Orvane" / "profile.json.sig"));
  EXPECT_EQ(verify_message(profile, load_profile_signature()), "accepted");
  clear_profile_signature();
  // After clearing, the load gives nullopt, which pilot mode refuses.
  EXPECT_EQ(verify_message(profile, load_profile_signature()), "Profile signature required");
}

// The check before a watch reads the stored signature, and in the dev mode without an admin URL
// makes none at all: not even a wrong stored signature stops it there.
TEST_F(ProfileSignatureTest, AppliedProfileCheckUsesTheStoredSignature) {
  const state::TraderProfile profile = sample_profile();
  const std::string good = sign_profile_dict(profile);
  // The counterpart of verify_message() for a call that finds the signature itself; the tests
  // steer it through the file on disk.
  auto check = [&] {
    try {
      verify_applied_profile_signature(profile);
      return std::string("accepted");
    } catch (const IdentityError& e) {
      return std::string(e.what());
    }
  };
  set_env("VELMO_DEPLOY_MODE", "dev");
  ::unsetenv("VELMO_ADMIN_URL");
  // "AAAA" decodes to 3 bytes, while an Ed25519 signature has 64, so this can pass only if it is
  // not checked.
  save_profile_signature("AAAA");
  EXPECT_EQ(check(), "accepted");
  // Blanks around a URL do not make it count as unset, so the stored signature is now checked.
  set_env("VELMO_ADMIN_URL", " https://admin.example ");
  EXPECT_EQ(check(), "Profile signature invalid");
  save_profile_signature(good);
  EXPECT_EQ(check(), "accepted");

  // Changes the data folder as well as the rule, so the good signature saved for dev mode is not
  // found. The URL is cleared to show that pilot mode demands a signature by itself.
  use_pilot_mode();
  ::unsetenv("VELMO_ADMIN_URL");
  EXPECT_EQ(check(), "Profile signature required");  // the pilot folder holds no signature
  save_profile_signature(good);
  EXPECT_EQ(check(), "accepted");
}

// Inherits the environment's key pair, and adds profiles that can be stored as well as signed.
class ApplySignedProfileTest : public ProfileSignatureTest {
 protected:
  // The sample with an instrument that passes validation.
  static state::TraderProfile valid() {
    state::TraderProfile profile = sample_profile();
    profile.instrument = "25-10";
    return profile;
  }
  // Differs from valid() in its version alone. The version belongs to the signed payload, so a
  // signature made for valid() does not fit this profile.
  static state::TraderProfile approved() {
    state::TraderProfile profile = valid();
    profile.profile_version = 12;
    return profile;
  }
  fs::path profile_file() const { return local_ / "Orvane-dev" / "profile.json"; }
};

TEST_F(ApplySignedProfileTest, InvalidSignatureWritesNothing) {
  const state::TraderProfile old = valid();
  state::save_profile_raw(old);
  const std::string signature = sign_profile_dict(old);
  save_profile_signature(signature);
  // Both files hold a matching earlier pair by now. The three refusals below share these contents,
  // which are compared once at the end.
  const std::string profile_before = base::read_file(profile_file());
  const std::string sig_before = base::read_file(sig_file());

  state::TraderProfile profile = approved();
  try {
    apply_signed_profile(profile, signature);  // signed for another payload
    FAIL();
  } catch (const IdentityError& e) {
    EXPECT_STREQ(e.what(), "Profile signature invalid");
  }
  // Without the URL, dev mode would accept the missing signature and replace the files.
  set_env("VELMO_ADMIN_URL", "https://admin.example");
  try {
    apply_signed_profile(profile, std::nullopt);
    FAIL();
  } catch (const IdentityError& e) {
    EXPECT_STREQ(e.what(), "Profile signature required");
  }
  // This profile is signed correctly, so its signature cannot be the cause: the ProfileError comes
  // from the mode being out of range.
  profile.mode = 7;
  EXPECT_THROW(apply_signed_profile(profile, sign_profile_dict(profile)), state::ProfileError);
  EXPECT_EQ(base::read_file(profile_file()), profile_before);
  EXPECT_EQ(base::read_file(sig_file()), sig_before);
}

TEST_F(ApplySignedProfileTest, ValidSignatureReplacesBothFiles) {
  state::save_profile_raw(valid());
  state::TraderProfile profile = approved();
  // Stored in its normal form, so "Exit" reads back as "one-shot". The signature was made before
  // that change and must still verify against the profile as loaded.
  profile.sent_after = "Exit";
  const std::string signature = sign_profile_dict(profile);
  apply_signed_profile(profile, signature);

  const state::TraderProfile applied = state::load_profile();
  EXPECT_EQ(applied.profile_version, 12);
  EXPECT_EQ(applied.sent_after, "one-shot");
  EXPECT_EQ(base::read_file(sig_file()), signature + "\r\n");
  EXPECT_EQ(verify_message(applied, load_profile_signature()), "accepted");
}

TEST_F(ApplySignedProfileTest, UnsignedProfileInDevelopmentWithoutAdminServer) {
  apply_signed_profile(approved(), std::nullopt);
  EXPECT_EQ(state::load_profile(), approved());
  // Applying without a signature still writes the signature file, with nothing but a line end in
  // it. That reads back as an empty signature, which counts as missing.
  EXPECT_EQ(base::read_file(sig_file()), "\r\n");
}

}  // namespace
}  // namespace orvane::app::identity
