/*
 * Checks that a secret sealed by protect_for_user comes back from unprotect_for_user under the
 * same uid and key, and that altered or foreign blobs are refused. The fixture gives a test its
 * own temporary home, so the first protect call creates a key file there and later calls reuse it.
 * Refusals are mostly compared by message text, which tells a blob that fails its check from a key
 * or uid that does not fit. The last test has several processes create the key at once.
 */
#include "platform/secret_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/identity/identity_fixture.h"
#include "base/error.h"
#include "base/file.h"
#include "support/child_processes.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

class SecretProtectionTest : public testing::TempHomeTest {
 protected:
  fs::path key_file() const { return home_ / ".local/share/orvane/secret-protection.key"; }
  const base::Bytes secret_ = base::to_bytes("thirty-two bytes of device secret");
};

// Turns the outcome into text so that one EXPECT covers both cases. An exception other than
// base::OSError passes through and fails the test.
std::string refusal(base::BytesView blob) {
  try {
    unprotect_for_user(blob);
  } catch (const base::OSError& e) {
    return e.what();
  }
  return "accepted";
}

TEST_F(SecretProtectionTest, RoundTripUnderAPrivateKeyFile) {
  const base::Bytes blob = protect_for_user(secret_, "Orvane");
  const UnprotectedData back = unprotect_for_user(blob);
  EXPECT_EQ(back.data, secret_);
  EXPECT_EQ(back.description, "Orvane");
  EXPECT_NE(protect_for_user(secret_, "Orvane"), blob);  // a fresh nonce each time
  EXPECT_EQ(unprotect_for_user(protect_for_user({}, "")).data, base::Bytes{});

  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SecretProtectionTest, XdgDataHomeHoldsTheKeyWhenSet) {
  // Must come before the first protect call, which creates the key wherever the environment then
  // points.
  set_env("XDG_DATA_HOME", (root_ / "xdg").string());
  unprotect_for_user(protect_for_user(secret_, "Orvane"));
  EXPECT_TRUE(fs::exists(root_ / "xdg/orvane/secret-protection.key"));
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SecretProtectionTest, DamagedBlobsAreRefused) {
  const base::Bytes blob = protect_for_user(secret_, "Orvane");
  // Every region: magic, uid, description length, description, nonce, ciphertext, tag.
  for (std::size_t i : {0u, 5u, 9u, 12u, 18u, 30u, static_cast<unsigned>(blob.size() - 1)}) {
    // The offsets depend on the length of "Orvane": a longer description would push the nonce and
    // ciphertext along, and 18 and 30 would hit other regions.
    base::Bytes bad = blob;
    bad[i] ^= 0x01;
    EXPECT_NE(refusal(bad), "accepted") << "byte " << i;
  }
  EXPECT_EQ(refusal(base::BytesView(blob).first(blob.size() - 1)), "The data is invalid.");
  EXPECT_EQ(refusal(base::BytesView(blob).first(20)), "The data is invalid.");
  EXPECT_EQ(refusal({}), "The data is invalid.");
}

TEST_F(SecretProtectionTest, BlobOfAnotherUserOrKeyIsRefused) {
  const base::Bytes blob = protect_for_user(secret_, "Orvane");
  base::Bytes other_uid = blob;
  other_uid[7] ^= 0x01;
  EXPECT_EQ(refusal(other_uid), "Key not valid for use in specified state.");

  // The same user with another key (another home): the tag does not check.
  set_env("HOME", (root_ / "other-home").string());
  // Creates the second home's key. Without it the next line would meet the no-key case tested
  // below.
  protect_for_user(secret_, "Orvane");
  EXPECT_EQ(refusal(blob), "The data is invalid.");
  // And with no key at all.
  set_env("HOME", (root_ / "empty-home").string());
  // Opening does not create a key: a new one would give the invalid-data message instead.
  EXPECT_EQ(refusal(blob), "Key not valid for use in specified state.");
}

TEST_F(SecretProtectionTest, KeyFileOthersCanReadIsRefused) {
  const base::Bytes blob = protect_for_user(secret_, "Orvane");
  // Adds read permission for group and others to the 0600 the file was created with.
  ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
  EXPECT_THROW(unprotect_for_user(blob), base::OSError);
  EXPECT_THROW(protect_for_user(secret_, "Orvane"), base::OSError);
}

TEST_F(SecretProtectionTest, ConcurrentFirstUseMakesOneKey) {
  // Eight processes race to create the key; every blob must open under the one that stays.
  const fs::path out = root_ / "blobs";
  fs::create_directories(out);
  testing::expect_children_succeed(testing::start_children(8, [&](int i) {
    base::write_file(out / std::to_string(i), base::to_string(protect_for_user(secret_, "O")));
    return true;
  }));
  // A blob sealed under a key that was then replaced would fail here.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(unprotect_for_user(base::to_bytes(base::read_file(out / std::to_string(i)))).data,
              secret_);
}

}  // namespace
}  // namespace orvane::platform
