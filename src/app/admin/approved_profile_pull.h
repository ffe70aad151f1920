// The approved-profile pull: brings the profile the administrator approved and signed onto
// this device while no watch runs.
//
// One pull: with an admin URL set and the watcher idle (runtime state "", "SENT", "DONE",
// "STOPPED" or "ERROR"), fetch the device's current signed profile; when the local applied
// profile does not verify, or its stored signature differs from the fetched one, apply the
// fetched profile (verified before anything is written, profile file before signature file);
// when the server answers that it holds no signed profile for the device, delete the local
// signature. The outcome is kept in the last profile-sync record, which the console's status
// endpoint shows:
//   up to date   {ok: true,  pending: false, profile_version, message: "signed profile up to date"}
//   applied      {ok: true,  pending: false, applied: true, profile_version,
//                 message: "auto-applied signed profile"}
//   revoked      {ok: false, pending: false, revoked: true, message: "signed profile revoked"}
//   waiting      {ok: true,  pending: true,  message: "waiting for Admin approval"}
//   admin error  {ok: false, pending: false, message: <the admin client's text>}
//   other        {ok: false, pending: false, message: <the failure's text>}
// A pull stopped by either precondition leaves the record as it was.
//
// The fetched signature is compared and applied trimmed, as the stored one is kept; otherwise a
// trailing line break would make every pull re-apply the same profile over the trader's runtime
// settings.
//
// Runs on the policy-poller thread only; the record is read from any thread.
#pragma once

#include <string_view>

#include "base/json.h"

namespace orvane::app::admin {

// One pull. Records its outcomes instead of raising them; only a failure to read the stored
// signature while an admin error is handled escapes (the record then keeps its content).
void try_pull_approved_profile();

// A copy of the last profile-sync record; an empty object before the first recorded pull.
base::Json get_last_profile_sync();
// The same with "checked_at" added, the local time of that pull ("2026-03-15T09:30:05+09:00"),
// so that the console can say when it ran; an empty object before the first.
base::Json get_last_profile_sync_stamped();

// Deletes the stored profile signature; never fails.
void clear_local_auth();

// Whether an admin client error says that the server holds no signed profile for the device,
// the pull's rule (the console's apply endpoint has its own): only an answer of the server
// counts, status 404 or a body that holds "not found" or "signed profile required" in any letter
// case. A failed request ("Admin request failed: ...") never does, whatever its text holds, and
// neither does "404" elsewhere in an answer ("Admin HTTP 500: database error 404").
bool _admin_missing_signed_profile(std::string_view message);

// Empties the record, as at process start (tests).
void reset_last_profile_sync_for_tests();

}  // namespace orvane::app::admin
