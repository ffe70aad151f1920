// Per-user secret protection on Linux, standing in for DPAPI.
//
// Blob layout (all integers big-endian):
//   "OSP1" | uid (4) | description length (2) | description | nonce (12) | ciphertext + tag (16)
// Everything before the nonce is the AES-GCM additional data, so neither the owner nor the
// description can be changed without the blob being refused.
#include "platform/secret_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/file.h"
#include "platform/home_dir.h"
#include "platform/private_file.h"

namespace fs = std::filesystem;

namespace orvane::platform {

namespace {

constexpr std::string_view MAGIC = "OSP1";
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t MAX_DESCRIPTION = 0xFFFF;

// The messages Windows gives for the same two refusals.
[[noreturn]] void fail_invalid() {
  throw base::OSError(EINVAL, "The data is invalid.");
}
[[noreturn]] void fail_wrong_key() {
  throw base::OSError(EACCES, "Key not valid for use in specified state.");
}

fs::path key_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base = (xdg && *xdg && fs::path(xdg).is_absolute()) ? fs::path(xdg)
                                                               : home_dir() / ".local" / "share";
  return base / "orvane";
}

fs::path key_path() {
  return key_dir() / "secret-protection.key";
}

// Reads the key file, refusing one that anyone but its owner, the current user, could read
// or change. nullopt when there is no key file.
std::optional<base::Bytes> read_key(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw base::OSError::from_errno(errno, path.string());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw base::OSError::from_errno(err, path.string());
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(KEY_SIZE)) {
    ::close(fd);
    throw base::OSError(EACCES, "Secret protection key file is not private to this user",
                        path.string());
  }
  base::Bytes key(KEY_SIZE);
  std::size_t got = 0;
  while (got < KEY_SIZE) {
    ssize_t n = ::read(fd, key.data() + got, KEY_SIZE - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      throw base::OSError::from_errno(err, path.string());
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return key;
}

void make_private_dir(const fs::path& dir) {
  base::make_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw base::OSError::from_errno(errno, dir.string());
}

base::Bytes load_or_create_key() {
  const fs::path path = key_path();
  if (auto key = read_key(path)) {
    // A creator killed between writing its copy of the key and removing it leaves that copy;
    // the key is written once, so its users tidy up.
    base::remove_dead_writers_temp_files(path);
    return *key;
  }
  make_private_dir(key_dir());
  const base::Bytes fresh = base::random_bytes(KEY_SIZE);
  // When another thread or process created the key first, theirs is the key.
  create_private_file(path, base::to_string(fresh));
  if (auto key = read_key(path)) return *key;
  throw base::OSError::from_errno(ENOENT, path.string());
}

void put_u32(base::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

base::Bytes protect_for_user(base::BytesView data, std::string_view description) {
  if (description.size() > MAX_DESCRIPTION)
    throw base::OSError(EINVAL, "The parameter is incorrect.");
  const base::Bytes key = load_or_create_key();
  base::Bytes blob(MAGIC.begin(), MAGIC.end());
  put_u32(blob, static_cast<std::uint32_t>(::getuid()));
  blob.push_back(static_cast<std::uint8_t>(description.size() >> 8));
  blob.push_back(static_cast<std::uint8_t>(description.size() & 0xFF));
  blob.insert(blob.end(), description.begin(), description.end());
  const base::Bytes header = blob;
  const base::Bytes nonce = base::random_bytes(NONCE_SIZE);
  const base::Bytes sealed = base::aes256gcm_encrypt(key, nonce, data, header);
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

UnprotectedData unprotect_for_user(base::BytesView blob) {
  constexpr std::size_t FIXED = 4 + 4 + 2;
  if (blob.size() < FIXED + NONCE_SIZE + TAG_SIZE ||
      !std::equal(MAGIC.begin(), MAGIC.end(), blob.begin()))
    fail_invalid();
  const std::uint32_t uid = (std::uint32_t{blob[4]} << 24) | (std::uint32_t{blob[5]} << 16) |
                            (std::uint32_t{blob[6]} << 8) | std::uint32_t{blob[7]};
  const std::size_t desc_len = (std::size_t{blob[8]} << 8) | std::size_t{blob[9]};
  if (blob.size() < FIXED + desc_len + NONCE_SIZE + TAG_SIZE) fail_invalid();
  if (uid != static_cast<std::uint32_t>(::getuid())) fail_wrong_key();

  const std::optional<base::Bytes> key = read_key(key_path());
  if (!key) fail_wrong_key();
  const base::BytesView header = blob.subspan(0, FIXED + desc_len);
  const base::BytesView nonce = blob.subspan(FIXED + desc_len, NONCE_SIZE);
  const base::BytesView sealed = blob.subspan(FIXED + desc_len + NONCE_SIZE);
  UnprotectedData out;
  try {
    out.data = base::aes256gcm_decrypt(*key, nonce, sealed, header);
  } catch (const base::ValueError&) {
    // A damaged blob and one sealed under another key look alike to the tag check.
    fail_invalid();
  }
  out.description.assign(header.begin() + FIXED, header.end());
  return out;
}

}  // namespace orvane::platform
