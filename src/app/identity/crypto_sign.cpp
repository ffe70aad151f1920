#include "app/identity/crypto_sign.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/state/deploy_mode.h"
#include "app/state/paths.h"
#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/private_file.h"
#include "platform/program_dir.h"

namespace fs = std::filesystem;

namespace orvane::app::identity {

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr const char* PUBLIC_KEY_FILE = "admin_signing_public.key";
constexpr const char* PRIVATE_KEY_FILE = "admin_signing_private.key";

// An environment variable's key text, trimmed; nullopt when unset or blank.
std::optional<std::string> env_key_text(const char* name) {
  const auto value = platform::environment_variable(name);
  if (!value) return std::nullopt;
  std::string text = base::strip(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

// The signing-key folder, not created.
fs::path signing_dir_path() {
  return state::local_app_data() / "Orvane";
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The first 32 bytes of a key text (fewer when it decodes shorter).
base::Bytes decode_key(std::string_view text) {
  base::Bytes key = base::b64url_decode(text);
  if (key.size() > KEY_SIZE) key.resize(KEY_SIZE);
  return key;
}

base::Bytes read_key_file(const fs::path& path) {
  const std::string text = base::read_file(path);
  if (!base::is_ascii(text))
    throw base::UnicodeError("Key file is not ASCII text: " + path.string());
  return decode_key(base::strip(text));
}

// The answers of the last few verifications, keyed on the exact bytes of the key, the message
// and the signature. A verification is a function of those bytes alone, and the console asks
// about the same applied profile on every status request: a changed profile, signature or key
// is a different entry and is verified afresh.
class VerifiedSignatures {
 public:
  std::optional<bool> find(base::BytesView key, std::string_view message,
                           base::BytesView signature) {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_)
      if (equal(e.key, key) && e.message == message && equal(e.signature, signature))
        return e.valid;
    return std::nullopt;
  }
  void add(base::BytesView key, std::string_view message, base::BytesView signature, bool valid) {
    std::lock_guard lock(mu_);
    if (entries_.size() == CAPACITY) entries_.pop_front();
    entries_.push_back(Entry{{key.begin(), key.end()},
                             std::string(message),
                             {signature.begin(), signature.end()},
                             valid});
  }

 private:
  static constexpr std::size_t CAPACITY = 4;
  struct Entry {
    base::Bytes key;
    std::string message;
    base::Bytes signature;
    bool valid;
  };
  static bool equal(const base::Bytes& a, base::BytesView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  std::mutex mu_;
  std::deque<Entry> entries_;
};

VerifiedSignatures& verified_signatures() {
  static VerifiedSignatures cache;
  return cache;
}

base::Bytes make_private_key(base::Bytes key) {
  if (key.size() != KEY_SIZE) throw base::ValueError("An Ed25519 private key is 32 bytes long");
  base::ed25519_public_from_private(key);  // refuses a key the library cannot use
  return key;
}

}  // namespace

std::string canonical_json(const base::Json& payload) {
  return base::dump_json(payload, base::CANONICAL_LAYOUT);
}

fs::path signing_dir() {
  fs::path dir = signing_dir_path();
  base::make_dirs(dir);
  return dir;
}

base::Ed25519KeyPair generate_keypair() {
  return base::ed25519_generate();
}

base::Bytes public_key_bytes() {
  if (auto text = env_key_text("VELMO_SIGNING_PUBLIC_KEY")) return decode_key(*text);
  std::vector<fs::path> candidates;
  // Only looked at: reading a key creates no folder (a signature check runs on every status).
  if (!state::is_pilot()) candidates.push_back(signing_dir_path() / PUBLIC_KEY_FILE);
  candidates.push_back(platform::program_dir() / "keys" / PUBLIC_KEY_FILE);
  // The first file present decides, even when it turns out malformed.
  for (const fs::path& path : candidates)
    if (is_file(path)) return read_key_file(path);
  throw CryptoError(std::string(NO_PUBLIC_KEY_MESSAGE));
}

std::string export_public_key_b64() {
  return base::b64url_encode(public_key_bytes());
}

base::Bytes load_or_create_admin_private_key() {
  if (state::is_pilot()) throw CryptoError(std::string(PILOT_NO_SIGNING_MESSAGE));
  if (auto text = env_key_text("VELMO_SIGNING_PRIVATE_KEY"))
    return make_private_key(decode_key(*text));

  const fs::path dir = signing_dir();
  const fs::path private_path = dir / PRIVATE_KEY_FILE;
  if (is_file(private_path)) {
    // A creator killed mid-creation may have left its copy of the key beside it.
    base::remove_dead_writers_temp_files(private_path);
    return make_private_key(read_key_file(private_path));
  }

  const base::Ed25519KeyPair pair = generate_keypair();
  if (!platform::create_private_file(private_path, base::b64url_encode(pair.private_key))) {
    // Another signer created the key first: theirs is the key in use, and theirs to publish.
    return make_private_key(read_key_file(private_path));
  }
  // The public key written is the one of the private key just created, never another.
  base::atomic_write(dir / PUBLIC_KEY_FILE, base::b64url_encode(pair.public_key));
  return pair.private_key;
}

std::string admin_sign_payload(const base::Json& payload) {
  const base::Bytes key = load_or_create_admin_private_key();
  return base::b64url_encode(base::ed25519_sign(key, base::to_bytes(canonical_json(payload))));
}

bool verify_admin_signature(const base::Json& payload, std::string_view signature) {
  if (signature.empty()) return false;
  try {
    const base::Bytes key = public_key_bytes();
    if (key.size() != KEY_SIZE) return false;
    const base::Bytes sig = base::b64url_decode(signature);
    const std::string message = canonical_json(payload);
    VerifiedSignatures& verified = verified_signatures();
    if (const std::optional<bool> known = verified.find(key, message, sig)) return *known;
    const bool valid = base::ed25519_verify(key, base::to_bytes(message), sig);
    verified.add(key, message, sig, valid);
    return valid;
  } catch (const base::ValueError&) {
    return false;
  } catch (const CryptoError&) {
    return false;
  } catch (const base::OSError&) {
    return false;
  }
}

}  // namespace orvane::app::identity
