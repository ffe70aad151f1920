// The console page: the values handed to its template and the rendering.
//
// Every value reaches the template HTML-escaped (& < > " ' /), so text from profiles, files or
// the "msg" parameter can never add markup. The template places no value inside a script:
// the page's script reads what it needs from escaped attributes and from the JSON API.
#pragma once

#include <string>
#include <string_view>

#include "app/state/machine.h"
#include "app/state/profile.h"
#include "app/state/runtime_status.h"

namespace orvane::app::web {

// The nine values of the page, in their fixed order.
struct PageContext {
  state::TraderProfile profile;  // what the form shows: the draft when one loads, else `applied`
  state::TraderProfile applied;  // the applied profile, signed or not, or the defaults
  state::MachineCalibration machine;
  state::RuntimeStatus status;
  std::string engine_version;
  std::string token;
  std::string message;  // the "msg" query parameter, "" when absent
  std::string deploy_mode;
  bool authorized = false;
};

// Renders the template text with the context. Records appear as objects with one member per
// field ({{profile.instrument}}); numbers in their shortest decimal form, absent values as "".
std::string render_page(std::string_view template_text, const PageContext& context);

}  // namespace orvane::app::web
