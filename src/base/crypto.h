// The one seam to the cryptographic library.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace orvane::base {

// Sets the library up for the program's own use, before any other call into it: without the
// machine's configuration file (what the library does is fixed by the program, as in the
// Windows build) and without its error texts (about 0.6 MB of tables; a library failure's
// message keeps the error's code). The program entry calls it first; elsewhere, as in the
// tests, the library keeps its defaults. Throws Error when the library cannot start.
void init_crypto_library();

// Lower-case hexadecimal SHA-1 of the bytes.
std::string sha1_hex(std::string_view data);
Bytes hmac_sha256(BytesView key, BytesView data);
std::string to_hex(BytesView data);
// Whether two texts are equal, in a time that depends on their lengths only (for secrets).
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

// Bytes from the operating system's cryptographic random source; Error when it fails.
Bytes random_bytes(std::size_t n);

// Ed25519 with raw 32-byte keys and 64-byte signatures.
struct Ed25519KeyPair {
  Bytes private_key;  // 32-byte seed
  Bytes public_key;   // 32 bytes
};
Ed25519KeyPair ed25519_generate();
// Both throw ValueError for a private key that is not 32 bytes long.
Bytes ed25519_public_from_private(BytesView private_key);
Bytes ed25519_sign(BytesView private_key, BytesView message);
// False for a bad key or signature as well as a failed check; never throws.
bool ed25519_verify(BytesView public_key, BytesView message, BytesView signature) noexcept;

// AES-256-GCM: `key` 32 bytes, `nonce` 12 bytes; the tag (16 bytes) is appended to the
// ciphertext. Decryption throws ValueError when the tag does not check; both throw ValueError
// for a key or nonce of another length.
Bytes aes256gcm_encrypt(BytesView key, BytesView nonce, BytesView plaintext, BytesView aad);
Bytes aes256gcm_decrypt(BytesView key, BytesView nonce, BytesView ciphertext_and_tag,
                        BytesView aad);

}  // namespace orvane::base
