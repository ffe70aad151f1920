// The administrator's Ed25519 signatures over canonical JSON.
//
// Canonical JSON: no white space, "," and ":", object members sorted by key at every level,
// non-ASCII written as itself, UTF-8 bytes. A signature is the 64-byte Ed25519 signature of
// those bytes in URL-safe Base64 (88 characters); keys are raw 32-byte Ed25519 keys in the same
// text form (44 characters). Key and signature texts are read leniently (padding optional,
// either alphabet), and a key is cut to its first 32 bytes.
//
// Every call reads the environment and the key files again. Only the answers of the last few
// verifications are kept, keyed on the exact bytes of key, message and signature.
//
// Public key sources, the first present wins:
//   VELMO_SIGNING_PUBLIC_KEY; in the dev deploy mode the signing-key folder's
//   admin_signing_public.key; the program folder's keys/admin_signing_public.key.
// In the pilot deploy mode the signing-key folder is never consulted: the trader can write
// there, and a development signer keeps its own key there.
//
// The private key (administrator side only) comes from VELMO_SIGNING_PRIVATE_KEY or the
// signing-key folder's admin_signing_private.key, which is created with its public key on
// first use. In the pilot deploy mode no private key is read, created or used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::app::identity {

class CryptoError : public base::Error {
 public:
  using Error::Error;
};

inline constexpr std::string_view NO_PUBLIC_KEY_MESSAGE =
    "No VELMO_SIGNING_PUBLIC_KEY configured; cannot verify signatures";
inline constexpr std::string_view PILOT_NO_SIGNING_MESSAGE =
    "Admin signing is not available in the pilot deploy mode";

// The canonical JSON bytes of `payload`.
std::string canonical_json(const base::Json& payload);

// Signs the canonical bytes with the administrator's private key; every failure reaches the
// caller (CryptoError in the pilot deploy mode, ValueError for a malformed key, OSError for
// key-file trouble).
std::string admin_sign_payload(const base::Json& payload);

// True only for a valid signature of `payload` under the configured public key. False, never
// an exception, for an empty signature, malformed text, a missing, malformed or unreadable key.
bool verify_admin_signature(const base::Json& payload, std::string_view signature);

base::Ed25519KeyPair generate_keypair();

// The 32-byte private seed, created (with both key files) when no source holds one.
base::Bytes load_or_create_admin_private_key();

// The public key bytes (first 32 of the decoded key). CryptoError when no source holds one.
base::Bytes public_key_bytes();
std::string export_public_key_b64();

// LOCALAPPDATA (or HOME/AppData/Local) / "Orvane", the same in every deploy mode; created.
std::filesystem::path signing_dir();

}  // namespace orvane::app::identity
