// Device identity and profile signatures.
//
// Device record (device.json): the device id (also the machine calibration's machine_id) and the
// device secret, stored only in protected form. load_identity gives every role the machine
// calibration and the device record as one consistent pair; the device's id wins when the two
// files disagree. Creating or aligning the two files is serialised across threads and
// processes (an in-process lock and a lock file), so concurrent first starts end with one id
// and one secret; once the files agree a load writes nothing.
//
// Profile signature (profile.json.sig beside the profile): the administrator's Ed25519
// signature of the profile's policy payload, trimmed, one line. verify_signed_profile takes the
// signature from its caller and never reads the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/identity/cred_protect.h"
#include "app/state/machine.h"
#include "app/state/profile.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::app::identity {

// "Device credential missing", "Failed to unprotect device credential: <cause>",
// "Profile signature required", "Profile signature invalid".
class IdentityError : public base::Error {
 public:
  using Error::Error;
};

struct DeviceRecord {
  std::string machine_id;  // kept equal to device_id
  std::string device_id;
  std::string credential_blob;  // protect_secret's text
  ProtectionMethod credential_protection = std::string(METHOD_DPAPI);

  // The four fields in field order.
  base::Json to_dict() const;
  // Known keys only; a method that is none of the three reads as "dpapi"; a null blob reads as
  // empty. base::TypeError for a non-object, a missing id or a field that is not text.
  static DeviceRecord from_dict(const base::Json& data);
};

// Reads device.json, migrating a legacy plain-text "credential" into the protected form (the
// file keeps its other keys in their order) and aligning machine_id with device_id; or, when
// there is no file, creates a record under `machine_id` trimmed (a new UUID when blank) with 32
// random bytes as its secret. A damaged file is an error for the caller and is never replaced.
DeviceRecord load_or_create_device(const std::string& machine_id = "");

// Sets record.machine_id to record.device_id (when that is non-empty), then replaces
// device.json atomically.
void save_device(DeviceRecord& record);

// The plain device secret, unprotected anew on every call. IdentityError when the record holds
// no blob or the blob does not open (the cause attached).
base::Bytes get_device_credential_bytes(const DeviceRecord& record);

// The machine calibration and the device record, created or aligned as needed; the machine
// calibration is written before the device record.
std::pair<state::MachineCalibration, DeviceRecord> load_identity();
// The machine calibration as state::load_or_create_machine gives it, created (when missing)
// under the lock that load_identity holds, so that it never replaces the file that an identity
// creation wrote meanwhile. A present file is read without the lock.
state::MachineCalibration load_or_create_machine_locked();

// ---- Profile signature ----
// `path` names the profile file; absent means the applied profile (state::profile_path()).

// The profile path with ".sig" appended to its name.
std::filesystem::path profile_signature_path(
    const std::optional<std::filesystem::path>& path = std::nullopt);
// The stored signature trimmed (possibly empty), or nullopt when there is no signature file.
// base::UnicodeError for non-ASCII content, base::OSError when it cannot be read.
std::optional<std::string> load_profile_signature(
    const std::optional<std::filesystem::path>& path = std::nullopt);
// Stores the signature trimmed plus a line break, replacing the file in one step. Non-ASCII
// text is a base::UnicodeError before any file is touched.
void save_profile_signature(const std::string& signature,
                            const std::optional<std::filesystem::path>& path = std::nullopt);
// Removes the signature file; never fails (a file that cannot be removed stays).
void clear_profile_signature(const std::optional<std::filesystem::path>& path = std::nullopt);

// The administrator's signature of the profile's policy payload (admin_sign_payload's errors
// pass through; no signing at all in the pilot deploy mode).
std::string sign_profile_dict(const state::TraderProfile& profile);
std::string sign_profile_dict(const base::Json& profile);

// Accepts a profile whose policy payload carries a valid signature; throws IdentityError
// "Profile signature required" or "Profile signature invalid". In the dev deploy mode with
// VELMO_ADMIN_URL empty, a profile without a signature passes unchecked; a signature that is
// present is always checked.
void verify_signed_profile(const state::TraderProfile& profile,
                           const std::optional<std::string>& signature);

// Applies an administrator-approved profile: validate, check the signature over its policy
// payload (IdentityError "Profile signature required" / "Profile signature invalid"; nothing
// is written then), write it as the applied profile with its version unchanged, then store the
// signature beside it (profile.json.sig). Always the default locations.
void apply_signed_profile(const state::TraderProfile& profile,
                          const std::optional<std::string>& signature);

// The admin-server URL: VELMO_ADMIN_URL trimmed ("" when unset).
std::string admin_url();

// The check made before a watch starts: skipped in the dev deploy mode without an admin URL;
// otherwise verify_signed_profile with the signature stored beside the profile at `path`
// (absent: the applied profile). Signature-file read failures pass through.
void verify_applied_profile_signature(
    const state::TraderProfile& profile,
    const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace orvane::app::identity
