/*
 * Parses and type-checks request bodies for the action handlers, and assembles the arguments that
 * state::append_audit records; neither function keeps state between calls.
 */
#include "app/web/handler_support.h"

#include <string>

#include "app/state/audit.h"
#include "app/state/deploy_mode.h"
#include "base/error.h"

namespace orvane::app::web {

base::Json json_object_body(const HttpRequest& req) {
  base::Json body = base::parse_json(req.body);
  // Valid JSON such as `[1]` or `null` parses without error, so the kind is checked separately,
  // before a handler looks up keys.
  if (!body.is_object()) {
    throw base::TypeError("request body must be a JSON object, got " +
                          std::string(body.type_name()));
  }
  return body;
}

void append_console_record(std::string_view event, std::string_view event_detail,
                           const base::Json& detail, const base::Json& name,
                           std::string_view device_id, bool with_engine_version) {
  state::AuditAppend args;
  args.event_detail = event_detail;
  args.detail = detail;
  args.fields = base::Json::object();
  args.fields["name"] = name;
  args.fields["device_id"] = device_id;
  if (with_engine_version) args.fields["engine_version"] = state::ENGINE_VERSION;
  state::append_audit(event, args);
}

}  // namespace orvane::app::web
