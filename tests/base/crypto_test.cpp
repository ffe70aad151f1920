/*
 * Checks digests, message authentication codes, signatures and authenticated encryption, first
 * against fixed vectors and then with freshly drawn keys. Fixed vectors pin the exact output
 * bytes, while random keys followed by single flipped bits show that round trips work and that
 * changed input is refused. Refusal takes two forms: signature verification returns false, whereas
 * a key of the wrong length or a failed decryption raises ValueError.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace orvane::base {
namespace {

// Reads two digits per step, so "72" becomes the one byte 0x72. The bound i + 1 < size drops an
// odd last digit without an error, and std::stoi throws on a pair such as "zz".
Bytes bytes_from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Crypto, Sha1KnownVectors) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // UTF-8 bytes of the text, as the line fingerprints use.
  EXPECT_EQ(sha1_hex("\xed\x95\x9c"), "eddea29aaace3b9f6c961f82be64b57d7d0e3a7a");
}

TEST(Crypto, HmacSha256Rfc4231) {
  struct Case {
    Bytes key;
    std::string data;
    const char* mac;
  };
  // The 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes it down to 32 bytes
  // first. The 20-byte and 4-byte keys are filled up with zeros instead.
  const Case cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {to_bytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, to_bytes(c.data))), c.mac);
  // An empty key with an empty message is valid input and still gives a full 32-byte code.
  EXPECT_EQ(hmac_sha256({}, {}).size(), 32u);
}

TEST(Crypto, RandomBytesHaveTheLengthAsked) {
  EXPECT_TRUE(random_bytes(0).empty());
  const Bytes a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two 32-byte draws match by chance once in 2^256, so equality here means a generator that
  // repeats itself.
  EXPECT_NE(a, b);
}

// The fields hold hex text: 64 digits for a 32-byte key, 128 for a 64-byte signature.
struct Ed25519Vector {
  const char* private_key;
  const char* public_key;
  const char* message;
  const char* signature;
};
// RFC 8032 section 7.1, tests 1 and 2.
const Ed25519Vector RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Crypto, Ed25519MatchesRfc8032) {
  for (const auto& v : RFC8032) {
    const Bytes priv = bytes_from_hex(v.private_key), pub = bytes_from_hex(v.public_key);
    const Bytes msg = bytes_from_hex(v.message), sig = bytes_from_hex(v.signature);
    EXPECT_EQ(ed25519_public_from_private(priv), pub);
    // Ed25519 signing uses no random input, so the signature can be compared byte for byte.
    EXPECT_EQ(ed25519_sign(priv, msg), sig);
    EXPECT_TRUE(ed25519_verify(pub, msg, sig));
  }
}

TEST(Crypto, Ed25519VerifyRefusesWithoutThrowing) {
  const Ed25519KeyPair pair = ed25519_generate();
  ASSERT_EQ(pair.private_key.size(), 32u);
  EXPECT_EQ(ed25519_public_from_private(pair.private_key), pair.public_key);
  const Bytes msg = to_bytes("{\"a\":\"\xc3\xa9\",\"b\":1}");
  const Bytes sig = ed25519_sign(pair.private_key, msg);
  // Without this accepted triple the refusals below would prove nothing, since a verify that
  // always returned false would pass them.
  ASSERT_TRUE(ed25519_verify(pair.public_key, msg, sig));

  Bytes other_msg = msg;
  other_msg.back() ^= 1;
  Bytes bad_sig = sig;
  bad_sig[10] ^= 0x40;
  const Bytes other_key = ed25519_generate().public_key;
  // Wrong lengths must also give false: a 65-byte or empty signature and a 31-byte or empty key.
  // An exception would fail the test.
  Bytes long_sig = sig;
  long_sig.push_back(0);
  const Bytes short_key(pair.public_key.begin(), pair.public_key.end() - 1);
  EXPECT_FALSE(ed25519_verify(pair.public_key, other_msg, sig));
  EXPECT_FALSE(ed25519_verify(pair.public_key, msg, bad_sig));
  EXPECT_FALSE(ed25519_verify(other_key, msg, sig));
  EXPECT_FALSE(ed25519_verify(pair.public_key, msg, long_sig));
  EXPECT_FALSE(ed25519_verify(pair.public_key, msg, {}));
  EXPECT_FALSE(ed25519_verify(short_key, msg, sig));
  EXPECT_FALSE(ed25519_verify({}, msg, sig));
}

TEST(Crypto, Ed25519PrivateKeyOfWrongLengthIsAValueError) {
  EXPECT_THROW(ed25519_public_from_private(Bytes(31, 1)), ValueError);
  EXPECT_THROW(ed25519_sign(Bytes(64, 1), to_bytes("x")), ValueError);
}

TEST(Crypto, AesGcmKnownVectorRoundTripAndTamper) {
  // NIST GCM test case 14: zero key, zero nonce, sixteen zero bytes.
  const Bytes zero_key(32, 0), zero_nonce(12, 0);
  // Sixteen bytes of plain text give 32 bytes, the encrypted text followed by the 16-byte tag.
  EXPECT_EQ(to_hex(aes256gcm_encrypt(zero_key, zero_nonce, Bytes(16, 0), {})),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  const Bytes key = random_bytes(32), nonce = random_bytes(12);
  const Bytes aad = to_bytes("device"), plain = to_bytes("secret \xed\x95\x9c");
  const Bytes sealed = aes256gcm_encrypt(key, nonce, plain, aad);
  ASSERT_EQ(sealed.size(), plain.size() + 16);
  EXPECT_EQ(aes256gcm_decrypt(key, nonce, sealed, aad), plain);
  // With no plain text the sealed form is the tag alone, and decrypting it gives an empty result,
  // not an error.
  EXPECT_TRUE(aes256gcm_decrypt(key, nonce, aes256gcm_encrypt(key, nonce, {}, {}), {}).empty());

  Bytes bad_text = sealed;
  bad_text[0] ^= 1;
  Bytes bad_tag = sealed;
  bad_tag.back() ^= 1;
  EXPECT_THROW(aes256gcm_decrypt(key, nonce, bad_text, aad), ValueError);
  EXPECT_THROW(aes256gcm_decrypt(key, nonce, bad_tag, aad), ValueError);
  // The additional data is not part of the sealed bytes, but the tag covers it, so another value
  // fails just as damage does.
  EXPECT_THROW(aes256gcm_decrypt(key, nonce, sealed, to_bytes("other")), ValueError);
  // Fifteen bytes cannot hold the tag. The next two lines try a 16-byte key, valid for AES-128
  // only, and an 8-byte nonce.
  EXPECT_THROW(aes256gcm_decrypt(key, nonce, Bytes(15, 0), aad), ValueError);
  EXPECT_THROW(aes256gcm_encrypt(Bytes(16, 0), nonce, plain, aad), ValueError);
  EXPECT_THROW(aes256gcm_decrypt(key, Bytes(8, 0), sealed, aad), ValueError);
}

}  // namespace
}  // namespace orvane::base
