// The profile's road through the console: POST /api/profile saves the trader's edits (a draft
// for approval, or runtime settings into the signed applied profile), and may set the
// send-input click point by value; POST /api/profile/submit sends the draft to the admin
// server; POST /api/profile/apply fetches the approved, signed profile and applies it. All
// three refuse while a watch runs.
#include <optional>
#include <string>
#include <utility>

#include "app/admin/admin_client.h"
#include "app/identity/identity.h"
#include "app/state/audit.h"
#include "app/state/deploy_mode.h"
#include "app/state/field_values.h"
#include "app/state/machine.h"
#include "app/state/profile.h"
#include "app/watch/adapter.h"
#include "app/web/handler_support.h"
#include "app/web/server.h"
#include "base/read.h"
#include "base/text.h"

namespace orvane::app::web {

namespace {

// Whether an admin client error withdraws the local signature at the apply: the message holds
// "404", or "not found" in any letter case ("signed profile required" alone does not count,
// unlike the policy poller's pull). Only an answer of the server counts: a request that never
// reached it ("Admin request failed: ...") withdraws nothing, though its text may hold "404" in
// a port number or a time.
bool withdraws_signature(const std::string& message) {
  if (!admin::parse_admin_http_error(message)) return false;
  return message.find("404") != std::string::npos ||
         base::to_lower(message).find("not found") != std::string::npos;
}

// The admin URL the two admin endpoints need, or their refusal.
std::string require_admin_url() {
  std::string url = identity::admin_url();
  if (url.empty()) throw HttpError("VELMO_ADMIN_URL required");
  return url;
}

// Moves the click point to the body's coordinates, each read as a number and within 0 to 1,
// and saves it. Nothing is saved unless both present coordinates are good.
void save_click_point(const base::Json& body, state::MachineCalibration machine) {
  using Field = base::Json state::MachineCalibration::*;
  const std::pair<const char*, Field> fields[] = {
      {"send_input_x", &state::MachineCalibration::send_input_x},
      {"send_input_y", &state::MachineCalibration::send_input_y}};
  for (const auto& [key, field] : fields) {
    const auto it = body.find(key);
    if (it == body.end()) continue;
    try {
      machine.*field = base::read_number(*it);
    } catch (const base::Error& e) {
      throw HttpError(e.what());
    }
  }
  try {
    machine.validate();
  } catch (const state::MachineError& e) {
    throw HttpError(e.what());
  }
  state::save_machine(machine);
}

// {"ok": true, <key>: the profile's nineteen fields, "mode": <mode>}, in this order.
base::Json saved_answer(const char* key, const state::TraderProfile& profile, const char* mode) {
  base::Json answer = base::Json::object();
  answer["ok"] = true;
  answer[key] = profile.to_dict();
  answer["mode"] = mode;
  return answer;
}

}  // namespace

Answer ConsoleApp::api_profile_save(const HttpRequest& req) {
  require_stopped();
  const base::Json body = json_object_body(req);

  std::optional<state::TraderProfile> applied;
  try {
    applied = state::load_profile();
  } catch (const state::ProfileError&) {
  }

  // The edited profile: the body's fields, with the applied version (the draft never chooses
  // its own), the trimmed name, the applied template when none is sent, and no prefix cell.
  base::Json mapping = body;
  mapping["profile_version"] = applied ? applied->profile_version : base::Json(0);
  const base::Json name = body.value("profile_name", base::Json(nullptr));
  mapping["profile_name"] = state::is_falsy(name) ? std::string() : state::strip_value(name);
  const base::Json sent_template = body.value("message_template", base::Json(nullptr));
  if (state::is_falsy(sent_template)) {
    mapping["message_template"] =
        applied ? applied->message_template : base::Json(state::DEFAULT_MESSAGE_TEMPLATE);
  }
  mapping["yield_prefix_cell"] = "";
  // Mode 1 sends in the chat itself, where one confirmation ends the deal. A mode that does not
  // read as a whole number is left to the validation, which refuses it in its own words.
  const base::Json mode = mapping.value("mode", base::Json(nullptr));
  try {
    if (!state::is_falsy(mode) && base::read_int(mode) == 1) mapping["sent_after"] = "one-shot";
  } catch (const base::Error&) {
  }

  state::TraderProfile profile = state::TraderProfile::from_dict(mapping);
  try {
    profile.validate();
    // A cell that no worksheet has would fail the start, and a template the watcher cannot fill
    // the first confirmation: the cells are checked against the sheet's bounds and the template
    // is filled once with a made-up quote, before anything is written.
    profile.require_cells_on_sheet();
    watch::sample_message(profile);
  } catch (const state::ProfileError& e) {
    throw HttpError(e.what());
  }

  const auto [machine, device] = identity::load_identity();
  if (body.contains("send_input_x") || body.contains("send_input_y"))
    save_click_point(body, machine);

  // Development without an admin server: the console approves and signs the profile itself.
  if (state::is_dev() && identity::admin_url().empty()) {
    const state::TraderProfile saved = state::save_profile(profile);
    identity::save_profile_signature(identity::sign_profile_dict(saved));
    append_console_record("PROFILE", "Applied", state::profile_detail(saved), saved.profile_name,
                          device.device_id);
    return json_answer(saved_answer("profile", saved, "dev_local_apply"));
  }

  const std::optional<std::string> signature =
      applied ? identity::load_profile_signature() : std::optional<std::string>();

  if (!state::is_falsy(body.value("runtime_only", base::Json(nullptr)))) {
    // Runtime settings go straight into the applied profile, whose stored signature must stay
    // valid: only an authorized profile, and none of its signed fields may change.
    if (!applied || !signature || signature->empty()) throw HttpError("Profile not authorized");
    try {
      identity::verify_signed_profile(*applied, signature);
    } catch (const identity::IdentityError&) {
      throw HttpError("Profile not authorized");
    }
    if (!state::policy_fields_equal(profile, *applied))
      throw HttpError("Locked fields cannot change in Settings");
    try {
      profile.require_cell_addrs();
    } catch (const state::ProfileError& e) {
      throw HttpError(e.what());
    }
    state::save_profile_raw(profile);
    append_console_record("SETTINGS", "Saved", state::settings_detail(profile),
                          profile.profile_name, device.device_id);
    return json_answer(saved_answer("profile", profile, "runtime"));
  }

  state::TraderProfile draft;
  try {
    draft = state::save_profile_draft(profile);
  } catch (const state::ProfileError& e) {
    throw HttpError(e.what());
  }
  append_console_record("PROFILE", "Draft saved", state::profile_detail(draft), draft.profile_name,
                        device.device_id);
  base::Json answer = saved_answer("draft", draft, "draft");
  answer["authorized"] = _authorized_profile().first;
  return json_answer(answer);
}

Answer ConsoleApp::api_profile_submit(const HttpRequest&) {
  require_stopped();
  const std::string url = require_admin_url();
  state::TraderProfile draft;
  try {
    draft = state::load_profile_draft();
  } catch (const state::ProfileError& e) {
    throw HttpError(std::string("No draft: ") + e.what());
  }
  const identity::DeviceRecord device = identity::load_identity().second;
  base::Json reply;
  try {
    reply = admin::submit_profile_draft(url, device, draft);
  } catch (const admin::AdminClientError& e) {
    append_console_record("PROFILE", std::string("Error: ") + e.what(),
                          state::profile_detail(draft), draft.profile_name, device.device_id,
                          false);
    throw HttpError(e.what());
  }
  append_console_record("PROFILE", "Submitted", state::profile_detail(draft), draft.profile_name,
                        device.device_id);
  if (!reply.is_object()) {
    throw base::TypeError("admin reply must be a JSON object, got " +
                          std::string(reply.type_name()));
  }
  // "ok" first; a member of the reply with that name takes its value.
  base::Json answer = base::Json::object();
  answer["ok"] = true;
  for (const auto& [key, value] : reply.items()) answer[key] = value;
  return json_answer(answer);
}

Answer ConsoleApp::api_profile_apply(const HttpRequest&) {
  require_stopped();
  const std::string url = require_admin_url();
  const identity::DeviceRecord device = identity::load_identity().second;

  auto record_failure = [&device](const std::string& message) {
    state::AuditAppend args;
    args.event_detail = "Error: " + message;
    args.detail = base::Json::object();
    args.fields = {{"device_id", device.device_id}};
    state::append_audit("PROFILE", args);
  };

  state::TraderProfile profile;
  try {
    const base::Json reply = admin::fetch_signed_profile(url, device);
    if (!reply.is_object()) throw base::TypeError("Admin reply is not a JSON object");
    const auto profile_it = reply.find("profile");
    if (profile_it == reply.end()) throw base::ValueError("Admin reply has no profile");
    if (!profile_it->is_object()) throw base::TypeError("Admin reply profile is not an object");
    const auto signature_it = reply.find("signature");
    if (signature_it == reply.end() || signature_it->is_null())
      throw base::ValueError("Admin reply has no signature");
    if (!signature_it->is_string()) throw base::TypeError("Admin reply signature is not text");
    profile = state::TraderProfile::from_dict(*profile_it);
    identity::apply_signed_profile(profile, signature_it->get<std::string>());
  } catch (const admin::AdminClientError& e) {
    const std::string message = e.what();
    // The server says it no longer holds an approval for this device: the local one is
    // withdrawn.
    if (withdraws_signature(message)) {
      const std::optional<std::string> stored = identity::load_profile_signature();
      if (stored && !stored->empty()) identity::clear_profile_signature();
    }
    record_failure(message);
    throw HttpError(message);
  } catch (const std::exception& e) {
    record_failure(e.what());
    throw HttpError(e.what());
  }
  profile.validate();  // as it was written
  return json_answer({{"ok", true}, {"profile", profile.to_dict()}});
}

}  // namespace orvane::app::web
