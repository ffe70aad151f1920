#include "platform/sim/transport.h"

namespace orvane::platform::sim {
namespace {

constexpr base::JsonLayout WIRE_LAYOUT{-1, ",", ":", false, false, "\n"};

}  // namespace

std::string encode_wire(const Json& value) {
  return base::dump_json(value, WIRE_LAYOUT);
}

Json decode_wire(std::string_view line) {
  return base::parse_json(line);
}

Json take_result(Json& response) {
  const auto result = response.find("result");
  return result != response.end() ? std::move(*result) : Json();
}

Json call_method(Transport& transport, const std::string& method, Json args) {
  Json request = Json::object();
  request["method"] = method;
  request["args"] = std::move(args);
  return transport.call(request);
}

}  // namespace orvane::platform::sim
