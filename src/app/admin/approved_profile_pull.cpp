/*
 * Keeps the local signed profile in step with the admin server's and remembers how the latest
 * attempt ended. try_pull_approved_profile checks the preconditions and calls pull_and_apply,
 * which fetches, compares with the local files and applies if needed; admin client errors go to
 * record_admin_error, which may delete the local signature. Endings are built with outcome and
 * published by install, and the getters read them under the same mutex.
 */
#include "app/admin/approved_profile_pull.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/admin/admin_client.h"
#include "app/identity/identity.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "core/logger.h"

namespace orvane::app::admin {

namespace {

// The record: each pull installs a whole new immutable object; readers copy the current one.
// Both are created once and never destroyed: the poller thread may still pull while the
// process runs its exit handlers.
std::mutex& record_mutex = *new std::mutex;
// The record with the local time of its pull (empty before the first).
struct Synced {
  base::Json record;
  std::string checked_at;
};
std::shared_ptr<const Synced>& last_record =
    *new std::shared_ptr<const Synced>(std::make_shared<const Synced>(base::Json::object(), ""));

// The new object, time included, is built before the lock is taken, so the lock covers little more
// than the pointer change. Readers that hold the previous object keep it unchanged.
void install(base::Json record) {
  auto next = std::make_shared<const Synced>(std::move(record), base::local_timestamp_now());
  std::lock_guard lock(record_mutex);
  last_record = std::move(next);
}

// The returned pointer keeps its record alive after the lock is released, even if install replaces
// it meanwhile.
std::shared_ptr<const Synced> current_record() {
  std::lock_guard lock(record_mutex);
  return last_record;
}

base::Json outcome(bool ok, bool pending) {
  base::Json record = base::Json::object();
  record["ok"] = ok;
  record["pending"] = pending;
  return record;
}

// A string as it is, any other JSON value in its written form.
std::string reply_text(const base::Json& value) {
  // Writing out a string as JSON would put quotes around it, and a fetched signature would then
  // never equal the stored one.
  return value.is_string() ? value.get<std::string>() : base::dump_json(value, base::AUDIT_LAYOUT);
}

// Rely on the other fields only when valid is true: a failure part way leaves the earlier ones
// filled.
struct LocalProfile {
  std::int64_t version = 0;
  std::string signature;
  bool valid = false;
};

// The applied profile and its signature; a profile or signature that does not check only makes
// it invalid, any other failure (a damaged file) reaches the caller.
LocalProfile examine_local_profile() {
  LocalProfile local;
  try {
    const state::TraderProfile profile = state::load_profile();
    local.version = base::read_int(profile.profile_version);
    local.signature = identity::load_profile_signature().value_or("");
    identity::verify_signed_profile(profile, local.signature);
    // Reached only when nothing above threw, so a profile that fails verification stays invalid
    // and is replaced by the pull.
    local.valid = true;
  } catch (const state::ProfileError&) {
  } catch (const identity::IdentityError&) {
  }
  return local;
}

// The reply's shape is checked before any local profile is examined or written, so a malformed
// reply changes nothing on the device.
void pull_and_apply(const std::string& url) {
  const identity::DeviceRecord device = identity::load_identity().second;
  const base::Json reply = fetch_signed_profile(url, device);
  if (!reply.is_object()) throw base::ValueError("Admin reply is not a JSON object");
  for (const char* key : {"profile", "signature"})
    if (!reply.contains(key)) throw base::ValueError(std::string("Admin reply lacks ") + key);
  if (!reply["profile"].is_object())
    throw base::ValueError("Admin reply's profile is not a JSON object");
  const state::TraderProfile fetched = state::TraderProfile::from_dict(reply["profile"]);
  const std::string signature = base::strip(reply_text(reply["signature"]));

  const LocalProfile local = examine_local_profile();
  // Both tests are needed: an equal signature beside an altered local profile must still lead to a
  // new apply, and a valid local profile with another signature is outdated.
  if (local.valid && signature == local.signature) {
    base::Json record = outcome(true, false);
    record["profile_version"] = local.version;
    record["message"] = "signed profile up to date";
    install(std::move(record));
    return;
  }
  // Throws before the record below is built, so "applied" is published only after success; the
  // caller records the failure.
  identity::apply_signed_profile(fetched, signature);
  base::Json record = outcome(true, false);
  record["applied"] = true;
  record["profile_version"] = fetched.profile_version;
  record["message"] = "auto-applied signed profile";
  install(std::move(record));
  core::program_logger().info("auto-applied signed profile version={}",
                              reply_text(fetched.profile_version));
}

void record_admin_error(const std::string& message) {
  // Read before anything is cleared, since it separates revoked from waiting. A first 404 with a
  // stored signature records "revoked"; the next one finds no signature and records "waiting for
  // Admin approval".
  const bool has_local_signature = !identity::load_profile_signature().value_or("").empty();
  const bool missing = _admin_missing_signed_profile(message);
  if (missing && has_local_signature) {
    clear_local_auth();
    base::Json record = outcome(false, false);
    record["revoked"] = true;
    record["message"] = "signed profile revoked";
    install(std::move(record));
    core::program_logger().info("cleared local auth after Admin signed profile missing");
  } else if (missing) {
    base::Json record = outcome(true, true);
    record["message"] = "waiting for Admin approval";
    install(std::move(record));
  } else {
    // Time-outs and answers such as "Admin HTTP 500: busy" end here with the local signature kept,
    // so an outage does not revoke the profile.
    base::Json record = outcome(false, false);
    record["message"] = message;
    install(std::move(record));
  }
}

}  // namespace

bool _admin_missing_signed_profile(std::string_view message) {
  const auto answer = parse_admin_http_error(message);
  if (!answer) return false;
  // A 404 counts whatever its body says; with other codes the body decides, so "Admin HTTP 403:
  // Signed Profile Required" also gives true.
  if (answer->status == 404) return true;
  const std::string body = base::to_lower(answer->body);
  return body.find("not found") != std::string::npos ||
         body.find("signed profile required") != std::string::npos;
}

void try_pull_approved_profile() {
  const std::string url = identity::admin_url();
  if (url.empty()) return;
  if (!state::is_idle_state(state::read_runtime_status().state)) return;
  try {
    pull_and_apply(url);
  } catch (const AdminClientError& e) {
    // Handled apart from other failures because only an admin client error may lead to the local
    // signature being cleared.
    record_admin_error(e.what());
  } catch (const std::exception& e) {
    // Malformed replies, a fetched profile that does not verify and damaged local files end here,
    // without clearing the signature.
    base::Json record = outcome(false, false);
    record["message"] = e.what();
    install(std::move(record));
    core::program_logger().info("profile pull skipped: {}", e.what());
  }
}

base::Json get_last_profile_sync() {
  return current_record()->record;
}

base::Json get_last_profile_sync_stamped() {
  // Record and time are taken from one snapshot, so they belong to the same pull even if another
  // finishes meanwhile.
  const std::shared_ptr<const Synced> current = current_record();
  base::Json record = current->record;
  // The initial record stays an empty object, without a time, so callers can tell that no pull was
  // recorded.
  if (!record.empty()) record["checked_at"] = current->checked_at;
  return record;
}

void clear_local_auth() {
  identity::clear_profile_signature();
}

void reset_last_profile_sync_for_tests() {
  // install stamps this record too, but the stamped getter leaves the time out while the record is
  // empty.
  install(base::Json::object());
}

}  // namespace orvane::app::admin
