/*
 * Keeps the machine calibration and the device record agreed on one id, and ties a profile to the
 * administrator's signature of its policy payload. The identity loaders take IdentityLock once and
 * do their reading, creating and aligning under it through a helper that expects the lock to be
 * held. Applying a profile validates it, checks the signature, then writes the profile and the
 * signature; the check before a start reads that signature back and verifies it again.
 */
#include "app/identity/identity.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/identity/crypto_sign.h"
#include "app/state/deploy_mode.h"
#include "app/state/paths.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/environment.h"
#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace orvane::app::identity {

namespace {

constexpr std::size_t DEVICE_SECRET_SIZE = 32;
constexpr std::array<std::string_view, 3> PROTECTION_METHODS = {METHOD_DPAPI, METHOD_TPM,
                                                                METHOD_PLAINTEXT_DEV};

std::string text_field(const base::Json& data, const char* key) {
  const base::Json& value = data.at(key);
  if (!value.is_string())
    throw base::TypeError(std::string("Device record field ") + key + " must be text");
  return value.get<std::string>();
}

// Absent, null or the empty text.
bool is_blank(const base::Json* value) {
  // The null test comes first, so the pointer that member returns for an absent key can be passed
  // straight in.
  return value == nullptr || value->is_null() ||
         (value->is_string() && value->get_ref<const std::string&>().empty());
}

const base::Json* member(const base::Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Creating and aligning machine.json and device.json: one writer at a time, across the
// threads of this process (the mutex) and across processes (the lock file).
class IdentityLock {
 public:
  // Members are initialised in declaration order, so threads queue on the mutex before one of them
  // asks for the lock file, and the file is released before the mutex. The mutex is not recursive:
  // a thread that already holds an IdentityLock must not create a second one.
  IdentityLock() : guard_(mutex()), file_(state::data_dir() / "identity.lock") {}

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  platform::FileLock file_;
};

// The caller must hold IdentityLock. The test for the file and the later write are separate steps,
// and without the lock two first starts could each store a different secret.
DeviceRecord load_or_create_device_locked(const std::string& machine_id) {
  const fs::path path = state::device_path();
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    base::Json data = state::read_json_file(path);
    // An empty object has no credential to migrate and then fails in from_dict for want of
    // machine_id, so a file holding, say, a list ends in an error and is not overwritten.
    if (!data.is_object()) data = base::Json::object();
    const base::Json* credential = member(data, "credential");
    // An existing blob wins over the old credential, so the secret already in use is not replaced.
    if (!is_blank(credential) && is_blank(member(data, "credential_blob"))) {
      if (!credential->is_string())
        throw base::TypeError("Device record field credential must be text");
      // The text's own bytes become the secret, with no decoding. Protection runs before data is
      // changed, so a failure here leaves the file as it was.
      const ProtectedSecret protected_secret =
          protect_secret(base::to_bytes(credential->get<std::string>()));
      // Assigning keeps a key's place, or appends it; the rest of the object stays as it was.
      data["credential_blob"] = protected_secret.blob_b64;
      data["credential_protection"] = protected_secret.method;
      data.erase("credential");
      state::atomic_write_json(path, data);
    }
    DeviceRecord record = DeviceRecord::from_dict(data);
    // save_device also changes the record in memory, so the caller gets the aligned id: machine_id
    // "a" with device_id "b" is stored and returned as "b" twice. This write holds just the four
    // fields of to_dict.
    if (!record.device_id.empty() && record.machine_id != record.device_id) save_device(record);
    return record;
  }

  // Both ids of the new record come from this one value: " PC-1 " gives "PC-1" for each, and the
  // next load has nothing to align.
  std::string id = base::strip(machine_id);
  if (id.empty()) id = base::random_uuid();
  const ProtectedSecret protected_secret = protect_secret(base::random_bytes(DEVICE_SECRET_SIZE));
  DeviceRecord record{.machine_id = id,
                      .device_id = id,
                      .credential_blob = protected_secret.blob_b64,
                      .credential_protection = protected_secret.method};
  // Written before it is returned, so a failed write raises and no caller works with a secret that
  // was not stored.
  state::atomic_write_json(path, record.to_dict());
  return record;
}

}  // namespace

base::Json DeviceRecord::to_dict() const {
  base::Json out = base::Json::object();
  out["machine_id"] = machine_id;
  out["device_id"] = device_id;
  out["credential_blob"] = credential_blob;
  out["credential_protection"] = credential_protection;
  return out;
}

DeviceRecord DeviceRecord::from_dict(const base::Json& data) {
  if (!data.is_object())
    throw base::TypeError("expected a mapping of field names to values, got " +
                          std::string(data.type_name()));
  for (const char* key : {"machine_id", "device_id"})
    if (!data.contains(key)) throw base::TypeError(std::string("Device record requires ") + key);
  DeviceRecord record;
  record.machine_id = text_field(data, "machine_id");
  record.device_id = text_field(data, "device_id");
  if (const base::Json* blob = member(data, "credential_blob"); blob && !blob->is_null())
    record.credential_blob = text_field(data, "credential_blob");
  // An absent key keeps the field's default. The comparison is exact, so "TPM" in capitals or the
  // number 5 reads as "dpapi".
  if (const base::Json* method = member(data, "credential_protection")) {
    const bool known =
        method->is_string() && std::find(PROTECTION_METHODS.begin(), PROTECTION_METHODS.end(),
                                         method->get<std::string>()) != PROTECTION_METHODS.end();
    record.credential_protection = known ? method->get<std::string>() : std::string(METHOD_DPAPI);
  }
  return record;
}

DeviceRecord load_or_create_device(const std::string& machine_id) {
  IdentityLock lock;
  return load_or_create_device_locked(machine_id);
}

// Takes no lock itself, since the loaders call it while holding IdentityLock. The record is passed
// by reference because the caller's copy is aligned too.
void save_device(DeviceRecord& record) {
  if (!record.device_id.empty() && record.machine_id != record.device_id)
    record.machine_id = record.device_id;
  state::atomic_write_json(state::device_path(), record.to_dict());
}

base::Bytes get_device_credential_bytes(const DeviceRecord& record) {
  if (record.credential_blob.empty()) throw IdentityError("Device credential missing");
  try {
    return unprotect_secret(record.credential_blob, record.credential_protection);
  } catch (const std::exception& e) {
    // Callers handle one error type whichever step failed, with the original exception kept as its
    // cause.
    throw IdentityError(std::string("Failed to unprotect device credential: ") + e.what(),
                        std::current_exception());
  }
}

// The calibration is loaded first because its id names a device record that has yet to be created.
// One lock covers both files, so no other loader that takes it sees them half aligned.
std::pair<state::MachineCalibration, DeviceRecord> load_identity() {
  IdentityLock lock;
  state::MachineCalibration machine = state::load_or_create_machine();
  // An id that is not text counts as blank, which makes a newly created device record take a fresh
  // UUID.
  const std::string machine_id =
      machine.machine_id.is_string() ? machine.machine_id.get<std::string>() : std::string();
  DeviceRecord device = load_or_create_device_locked(machine_id);
  // Compared as JSON values, so a null or numeric id also differs from the device's text and is
  // replaced. With "A" in the calibration and "B" in the device record, "B" is saved here.
  if (machine.machine_id != base::Json(device.device_id)) {
    machine.machine_id = device.device_id;
    state::save_machine(machine);
  }
  if (device.machine_id != device.device_id) {
    device.machine_id = device.device_id;
    save_device(device);
  }
  return {std::move(machine), std::move(device)};
}

// Unlike load_or_create_device_locked, this takes the lock itself when the file is missing, so it
// must not be called with IdentityLock held.
state::MachineCalibration load_or_create_machine_locked() {
  std::error_code ec;
  if (fs::is_regular_file(state::machine_path(), ec)) return state::load_or_create_machine();
  IdentityLock lock;
  return state::load_or_create_machine();
}

// ---- Profile signature ----

fs::path profile_signature_path(const std::optional<fs::path>& path) {
  // The suffix is added to the whole name, giving "profile.json.sig"; replacing the extension
  // would give "profile.sig".
  fs::path sig = path ? *path : state::profile_path();
  sig += ".sig";
  return sig;
}

std::optional<std::string> load_profile_signature(const std::optional<fs::path>& path) {
  const fs::path sig = profile_signature_path(path);
  std::error_code ec;
  if (!fs::is_regular_file(sig, ec)) return std::nullopt;
  const std::string text = base::read_file(sig);
  if (!base::is_ascii(text))
    throw base::UnicodeError("Profile signature file is not ASCII text: " + sig.string());
  return base::strip(text);
}

void save_profile_signature(const std::string& signature, const std::optional<fs::path>& path) {
  const std::string text = base::strip(signature);
  if (!base::is_ascii(text)) throw base::UnicodeError("Profile signature is not ASCII text");
  const fs::path sig = profile_signature_path(path);
  if (sig.has_parent_path()) base::make_dirs(sig.parent_path());
  // Text file convention of the data folder: CR LF line breaks.
  base::atomic_write(sig, text + "\r\n");
}

void clear_profile_signature(const std::optional<fs::path>& path) {
  try {
    const fs::path sig = profile_signature_path(path);
    std::error_code ec;
    // Only a file is deleted: an empty folder of that name would go too with a plain remove.
    if (fs::symlink_status(sig, ec).type() != fs::file_type::directory) fs::remove(sig, ec);
  } catch (...) {
    // Clearing never fails, not even when the data folder cannot be resolved.
  }
}

// Both overloads sign what policy_payload returns, the same form that verify_signed_profile
// checks. If that form changes, signatures already stored stop matching.
std::string sign_profile_dict(const state::TraderProfile& profile) {
  return admin_sign_payload(state::policy_payload(profile));
}

std::string sign_profile_dict(const base::Json& profile) {
  return admin_sign_payload(state::policy_payload(profile));
}

std::string admin_url() {
  return base::strip(platform::environment_variable("VELMO_ADMIN_URL").value_or(""));
}

void verify_signed_profile(const state::TraderProfile& profile,
                           const std::optional<std::string>& signature) {
  // Absent and empty count alike, so the empty signature file that apply_signed_profile may store
  // reads back as unsigned.
  const bool unsigned_profile = !signature || signature->empty();
  if (state::is_dev() && unsigned_profile && admin_url().empty()) return;
  if (unsigned_profile) throw IdentityError("Profile signature required");
  if (!verify_admin_signature(state::policy_payload(profile), *signature))
    throw IdentityError("Profile signature invalid");
}

void apply_signed_profile(const state::TraderProfile& profile,
                          const std::optional<std::string>& signature) {
  // Validation works on a copy, and that same copy is then checked and saved, so the stored
  // profile is the one the signature was tested against.
  state::TraderProfile checked = profile;
  checked.validate();
  verify_signed_profile(checked, signature);
  // Until the signature is stored too, the new profile stands beside the previous one's signature.
  // Where the check before a start applies, it refuses that pair if the policy payloads differ.
  state::save_profile_raw(checked);
  // Only reached when the check accepted the signature; an absent one (development mode
  // without an admin server) is stored as an empty signature file.
  save_profile_signature(signature.value_or(""));
}

void verify_applied_profile_signature(const state::TraderProfile& profile,
                                      const std::optional<std::filesystem::path>& path) {
  // Returns before the signature file is read, so in this case an unreadable or wrong stored
  // signature does not stop a start, whereas verify_signed_profile would check one that is
  // present.
  if (state::is_dev() && admin_url().empty()) return;
  verify_signed_profile(profile, load_profile_signature(path));
}

}  // namespace orvane::app::identity
