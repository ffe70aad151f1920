/*
 * Reads loosely typed JSON values by switching on the type they are stored as. The helpers share
 * no state and differ in strictness: text_form takes any kind, text_or_empty answers a wrong kind
 * with nullopt, and strip_value throws.
 */
#include "app/state/field_values.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

namespace orvane::app::state {
namespace {

// Names the kind of a value for strip_value's error text. Both integer kinds give "int", so the
// message does not depend on how a number is stored.
const char* type_name(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::null:
      return "NoneType";
    case base::Json::value_t::boolean:
      return "bool";
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
      return "int";
    case base::Json::value_t::number_float:
      return "float";
    case base::Json::value_t::string:
      return "str";
    case base::Json::value_t::array:
      return "list";
    case base::Json::value_t::object:
      return "dict";
    default:
      return "object";
  }
}

}  // namespace

bool is_falsy(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::null:
      return true;
    case base::Json::value_t::boolean:
      return !value.get<bool>();
    case base::Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case base::Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case base::Json::value_t::number_float:
      return value.get<double>() == 0.0;  // NaN is not zero-like
    case base::Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case base::Json::value_t::array:
    case base::Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

std::string text_form(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return base::quote_value(value);
}

std::optional<std::string> text_or_empty(const base::Json& value) {
  // Null gives a present but empty text, so the caller can tell an absent field from one of the
  // wrong kind, such as 5, which gives nullopt.
  if (value.is_null()) return std::string();
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string strip_value(const base::Json& value) {
  if (!value.is_string()) {
    throw base::TypeError("'" + std::string(type_name(value)) +
                          "' object has no attribute 'strip'");
  }
  return base::strip(value.get_ref<const std::string&>());
}

}  // namespace orvane::app::state
