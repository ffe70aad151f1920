/*
 * Wraps OpenSSL for digests, HMAC, random bytes, Ed25519 signatures and AES-256-GCM, taking and
 * returning plain byte strings. Failures split in two: input of a wrong size, or a GCM text that
 * does not authenticate, raises ValueError, while a failure inside the library goes through
 * throw_library_error and raises Error. Signature verification raises neither and answers false.
 * Keys and contexts live in owning pointers for a single call, so a throw midway still frees them;
 * the fetched SHA-1 is the one library object kept between calls.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "base/error.h"

namespace orvane::base {
namespace {

constexpr std::size_t ED25519_KEY_SIZE = 32;
constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;
constexpr std::size_t AES256_KEY_SIZE = 32;
// Equals OpenSSL's default IV length for GCM, which is why neither direction sets a length on the
// context; another size would need that extra control call.
constexpr std::size_t GCM_NONCE_SIZE = 12;
constexpr std::size_t GCM_TAG_SIZE = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A failure of the library itself (out of memory, a missing algorithm): not the caller's fault.
[[noreturn]] void throw_library_error(const char* what) {
  // Takes the oldest entry of this thread's error queue and drops the rest, so that a later
  // failure does not report a leftover of this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string message = std::string("Cryptographic operation failed: ") + what;
  if (code != 0) {
    char detail[256];
    ERR_error_string_n(code, detail, sizeof detail);
    message += " (";
    message += detail;
    message += ")";
  }
  throw Error(message);
}

// OpenSSL takes these lengths as int: a larger size_t would arrive negative or cut short, so it is
// refused before the cast.
int checked_int(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw ValueError("Input too large");
  return static_cast<int>(n);
}

PkeyPtr ed25519_private(BytesView private_key) {
  // Checked here so that a wrong length is reported as the caller's ValueError and not as a
  // library failure.
  if (private_key.size() != ED25519_KEY_SIZE) {
    throw ValueError("An Ed25519 private key must be 32 bytes long");
  }
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(),
                                           private_key.size()));
  if (!key) throw_library_error("Ed25519 private key");
  return key;
}

Bytes raw_public_key(EVP_PKEY* key) {
  Bytes out(ED25519_KEY_SIZE);
  std::size_t size = out.size();
  // `size` goes in as the room in the buffer and comes back as the bytes written, hence the second
  // check.
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != out.size()) {
    throw_library_error("Ed25519 public key");
  }
  return out;
}

void require_size(BytesView value, std::size_t size, const char* message) {
  if (value.size() != size) throw ValueError(message);
}

}  // namespace

void init_crypto_library() {
  // Keeps OpenSSL from loading its configuration file. Has to run before any other use of the
  // library, because the first use initialises it with the defaults.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                          nullptr) != 1) {
    throw_library_error("start-up");
  }
}

std::string sha1_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Fetched once: an implicit fetch on every digest costs more than hashing a chat line.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  // The fetch runs once, on the first call, and its result is never freed. If it failed, the null
  // stays and each later call throws too.
  if (sha1 == nullptr || EVP_Digest(data.data(), data.size(), digest, &size, sha1, nullptr) != 1) {
    throw_library_error("SHA-1");
  }
  return to_hex(BytesView(digest, size));
}

Bytes hmac_sha256(BytesView key, BytesView data) {
  Bytes mac(EVP_MAX_MD_SIZE);
  std::size_t size = 0;
  // A null key pointer is refused even with length 0; give an empty key a valid address.
  static const unsigned char EMPTY = 0;
  const unsigned char* key_data = key.empty() ? &EMPTY : key.data();
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_data, key.size(), data.data(),
                 data.size(), mac.data(), mac.size(), &size)) {
    throw_library_error("HMAC-SHA256");
  }
  // The buffer was sized for the largest digest, 64 bytes; SHA-256 fills 32, and the rest is cut
  // off.
  mac.resize(size);
  return mac;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  // Only the contents are compared in constant time: a difference in length returns at once.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string to_hex(BytesView data) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    // High four bits first: 0xa7 gives 10, "a", then 7, "7".
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), checked_int(n)) != 1) {
    throw_library_error("random bytes");
  }
  return out;
}

Ed25519KeyPair ed25519_generate() {
  // The 32 random bytes are the private key itself; the public key is derived from them, so it
  // must be computed before the seed is moved out.
  Bytes seed = random_bytes(ED25519_KEY_SIZE);
  Bytes public_key = ed25519_public_from_private(seed);
  return Ed25519KeyPair{std::move(seed), std::move(public_key)};
}

Bytes ed25519_public_from_private(BytesView private_key) {
  PkeyPtr key = ed25519_private(private_key);
  return raw_public_key(key.get());
}

Bytes ed25519_sign(BytesView private_key, BytesView message) {
  PkeyPtr key = ed25519_private(private_key);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
  // message goes in whole through the one-shot EVP_DigestSign, not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw_library_error("Ed25519 sign");
  }
  Bytes signature(ED25519_SIGNATURE_SIZE);
  std::size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != signature.size()) {
    throw_library_error("Ed25519 sign");
  }
  return signature;
}

// A wrong size, a key the library rejects and a failed allocation all give false, so the caller
// cannot tell them from a signature that does not match.
bool ed25519_verify(BytesView public_key, BytesView message, BytesView signature) noexcept {
  if (public_key.size() != ED25519_KEY_SIZE || signature.size() != ED25519_SIGNATURE_SIZE) {
    return false;
  }
  PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  // A rejected signature may leave entries in the error queue; without this the next
  // throw_library_error on the thread could report them.
  ERR_clear_error();
  return ok;
}

// Returns the ciphertext with its tag appended, the layout aes256gcm_decrypt expects. The caller
// must supply a different nonce for each message under the same key, since a repeat breaks GCM;
// nothing here checks that.
Bytes aes256gcm_encrypt(BytesView key, BytesView nonce, BytesView plaintext, BytesView aad) {
  require_size(key, AES256_KEY_SIZE, "AES-256-GCM key must be 32 bytes long");
  require_size(nonce, GCM_NONCE_SIZE, "AES-256-GCM nonce must be 12 bytes long");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + GCM_TAG_SIZE);
  int len = 0;
  // The order is fixed: key and nonce, then the associated data (a null output marks it as such),
  // the text, the final step, and only then the tag. GCM does not pad, so 5 bytes of text give 5
  // of ciphertext and the tag starts at offset 5, 21 bytes in all.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), checked_int(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                        checked_int(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_SIZE,
                          out.data() + plaintext.size()) != 1) {
    throw_library_error("AES-256-GCM encrypt");
  }
  return out;
}

Bytes aes256gcm_decrypt(BytesView key, BytesView nonce, BytesView ciphertext_and_tag,
                        BytesView aad) {
  require_size(key, AES256_KEY_SIZE, "AES-256-GCM key must be 32 bytes long");
  require_size(nonce, GCM_NONCE_SIZE, "AES-256-GCM nonce must be 12 bytes long");
  // Exactly 16 bytes is allowed: that is the tag of an empty text.
  if (ciphertext_and_tag.size() < GCM_TAG_SIZE) {
    throw ValueError("AES-256-GCM ciphertext is shorter than its tag");
  }
  const std::size_t text_size = ciphertext_and_tag.size() - GCM_TAG_SIZE;
  // The tag is only read by the library, but its interface takes a non-const pointer.
  Bytes tag(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(text_size),
            ciphertext_and_tag.end());
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(text_size + 1);  // never empty, so the library always gets a real buffer
  int len = 0;
  // The expected tag has to be set before the final step, which compares it with the computed one.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), checked_int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(),
                        checked_int(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_SIZE, tag.data()) != 1) {
    throw_library_error("AES-256-GCM decrypt");
  }
  // Until this succeeds, `out` holds decrypted but unauthenticated bytes. Throwing here keeps them
  // from the caller, whether the key, nonce, associated data, ciphertext or tag was wrong.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    ERR_clear_error();
    throw ValueError("AES-256-GCM authentication failed");
  }
  // Drops the spare byte, so an empty text comes back empty.
  out.resize(text_size);
  return out;
}

}  // namespace orvane::base
