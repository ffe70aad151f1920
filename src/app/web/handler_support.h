// What the console's action handlers share: the request body read as one JSON object, and the
// audit records they append with the console's closing fields.
#pragma once

#include <string_view>

#include "app/web/http.h"
#include "base/json.h"

namespace orvane::app::web {

// The request body as a JSON object. A body that is not JSON fails with the reader's error and
// one that is another JSON value with base::TypeError: both are faults of the caller's page,
// answered 500 like every error a handler does not turn into a refusal.
base::Json json_object_body(const HttpRequest& req);

// Appends one record whose extra fields are `name` and `device_id`, then `engine_version`
// (ENGINE_VERSION) unless `with_engine_version` is false.
void append_console_record(std::string_view event, std::string_view event_detail,
                           const base::Json& detail, const base::Json& name,
                           std::string_view device_id, bool with_engine_version = true);

}  // namespace orvane::app::web
