/*
 * Converts the page's records to mstch nodes and renders the template with them. Each record goes
 * through its to_dict() JSON and then to_node, which walks nested objects and arrays, while the
 * plain strings and the flag enter the root map directly.
 */
#include "app/web/page.h"

#include <mstch/mstch.hpp>

#include "base/json.h"

namespace orvane::app::web {

namespace {

mstch::node to_node(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::null:
      return std::string();
    case base::Json::value_t::boolean:
      // Stays a boolean, so a template section can test it; as text, "false" would count as
      // present.
      return value.get<bool>();
    case base::Json::value_t::string:
      return value.get<std::string>();
    case base::Json::value_t::object: {
      mstch::map map;
      for (const auto& [key, member] : value.items()) map.emplace(key, to_node(member));
      return map;
    }
    case base::Json::value_t::array: {
      mstch::array array;
      for (const auto& item : value) array.push_back(to_node(item));
      return array;
    }
    default:  // numbers: the same text as in the JSON files
      return base::dump_json(value, base::JsonLayout{-1, ",", ":", false, false, "\n"});
  }
}

}  // namespace

std::string render_page(std::string_view template_text, const PageContext& context) {
  // These keys are the names the template uses, so renaming one here makes its tags render as
  // nothing.
  mstch::map root{
      {"profile", to_node(context.profile.to_dict())},
      {"applied", to_node(context.applied.to_dict())},
      {"machine", to_node(context.machine.to_dict())},
      {"status", to_node(context.status.to_dict())},
      {"engine_version", context.engine_version},
      {"token", context.token},
      {"message", context.message},
      {"deploy_mode", context.deploy_mode},
      {"authorized", context.authorized},
  };
  return mstch::render(std::string(template_text), root);
}

}  // namespace orvane::app::web
