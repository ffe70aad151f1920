#include "platform/sim/transport.h"

#include "base/base64.h"

namespace orvane::platform::sim {
namespace {

constexpr base::JsonLayout WIRE_LAYOUT{-1, ",", ":", false, false, "\n"};

// Where a call's block of bytes goes in the request ({"args": {"data": ...}}) and comes from in
// the answer ({"result": {"data": ...}}): a member of an object inside the outermost one.
constexpr std::string_view DATA_KEY = "data";
constexpr int DATA_DEPTH = 2;

}  // namespace

std::string encode_wire(const Json& value) {
  return base::dump_json(value, WIRE_LAYOUT);
}

Json decode_wire(std::string_view line) {
  return base::parse_json(line);
}

Json Transport::call(const Json& request) {
  return call(request, CallData{});
}

Json Transport::call(const Json& request, const CallData& data) {
  std::lock_guard lock(mu_);
  base::JsonTap tap{DATA_KEY, DATA_DEPTH, nullptr, data.receive};
  line_.clear();
  if (data.send) {
    // The bytes are written straight into the line in place of the member's placeholder.
    Json with_data = request;
    with_data.at("args")[DATA_KEY] = nullptr;
    tap.write = [&data](std::string& out) {
      out += '"';
      base::append_b64url(out, *data.send);
      out += '"';
    };
    base::dump_json(with_data, WIRE_LAYOUT, line_, &tap);
  } else {
    base::dump_json(request, WIRE_LAYOUT, line_);
  }
  line_ += '\n';
  const std::string_view answer = exchange(line_);
  try {
    Json r = data.receive ? base::parse_json(answer, tap) : base::parse_json(answer);
    if (!r.is_object() || !r.contains("ok")) throw SimdeskError("no \"ok\" member");
    return r;
  } catch (const std::exception& e) {
    drop();
    throw SimdeskError(std::string("Malformed answer from the simulated desktop: ") + e.what());
  }
}

Json take_result(Json& response) {
  const auto result = response.find("result");
  return result != response.end() ? std::move(*result) : Json();
}

namespace {

Json method_request(const std::string& method, Json args) {
  Json request = Json::object();
  request["method"] = method;
  request["args"] = std::move(args);
  return request;
}

}  // namespace

Json call_method(Transport& transport, const std::string& method, Json args) {
  return transport.call(method_request(method, std::move(args)));
}

Json call_method(Transport& transport, const std::string& method, Json args, const CallData& data) {
  return transport.call(method_request(method, std::move(args)), data);
}

}  // namespace orvane::platform::sim
