/*
 * Gives HRESULTs their readable text and implements ComValue as a thin layer over a variant. A
 * ComError's message is put together once, at construction, from the system's wording, the
 * description and the hexadecimal code. Each ComValue factory fills one variant alternative, which
 * kind() reports by its index and the accessors read back without conversion.
 */
#include "platform/com.h"

#include <cstdio>

namespace orvane::platform {

std::string hresult_message(std::int32_t hresult) {
  // The system's wording for the results this program meets; others have no text here.
  switch (static_cast<std::uint32_t>(hresult)) {
    case 0x00000000u:
      return "The operation completed successfully.";
    case 0x00000001u:
      return "Incorrect function.";
    case 0x80004005u:
      return "Unspecified error";
    case 0x80004003u:
      return "Invalid pointer";
    case 0x80004002u:
      return "No such interface supported";
    case 0x8007000Eu:
      return "Not enough memory resources are available to complete this operation.";
    case 0x8001010Au:
      return "The message filter indicated that the application is busy.";
    case 0x80010001u:
      return "Call was rejected by callee.";
    case 0x800706BAu:
      return "The RPC server is unavailable.";
    case 0x800706B5u:
      return "The interface is unknown.";
    case 0x80010108u:
      return "The object invoked has disconnected from its clients.";
    case 0x800401E4u:
      return "Invalid syntax";
    case 0x800401E3u:
      return "Operation unavailable";
    case 0x80010106u:
      return "Cannot change thread mode after it is set.";
    case 0x800401F0u:
      return "CoInitialize has not been called.";
    case 0x8001010Eu:
      return "The application called an interface that was marshalled for a different thread.";
    case 0x800401F3u:
      return "Invalid class string";
    case 0x8002000Bu:
      return "Invalid index.";
    case 0x80020009u:
      return "Exception occurred.";
    case 0x80020005u:
      return "Type mismatch.";
    // HR_XL_E_EXCEPTION ends here, so its error text starts with the description, or with "Unknown
    // error" when there is none.
    default:
      return {};
  }
}

std::string hresult_hex(std::int32_t hresult) {
  // "0x", eight digits and the terminator take 11 bytes, so nothing is cut off.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X",
                static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
  return buf;
}

namespace {

std::string com_error_text(std::int32_t hresult, const std::string& description) {
  std::string text = hresult_message(hresult);
  if (!description.empty()) text += (text.empty() ? "" : " ") + description;
  if (text.empty()) text = "Unknown error";
  return text + " (HRESULT " + hresult_hex(hresult) + ")";
}

}  // namespace

// The base is initialised before the members, so the message is built from the description before
// it is moved away.
ComError::ComError(std::int32_t hresult, std::string description)
    : base::Error(com_error_text(hresult, description)),
      hresult_(hresult),
      description_(std::move(description)) {}

ComValue ComValue::boolean(bool b) {
  return ComValue(Variant(b));
}
ComValue ComValue::integer(std::int64_t i) {
  return ComValue(Variant(i));
}
ComValue ComValue::real(double d) {
  return ComValue(Variant(d));
}
ComValue ComValue::text(std::string s) {
  return ComValue(Variant(std::move(s)));
}
ComValue ComValue::error(std::int32_t scode) {
  return ComValue(Variant(ErrorCode{scode}));
}
ComValue ComValue::other(std::string text_form) {
  // The wrapper keeps this apart from TEXT: other("5") and text("5") compare unequal, though
  // as_text() gives "5" for both.
  return ComValue(Variant(Other{std::move(text_form)}));
}

ComValue::Kind ComValue::kind() const noexcept {
  // Must follow the order of Variant's alternatives: a double has index 3, which gives
  // Kind::DOUBLE. A new alternative needs its entry at the same position.
  static constexpr Kind KINDS[] = {Kind::EMPTY, Kind::BOOLEAN,    Kind::INTEGER, Kind::DOUBLE,
                                   Kind::TEXT,  Kind::ERROR_CODE, Kind::OTHER};
  return KINDS[v_.index()];
}

bool ComValue::as_bool() const {
  return std::get<bool>(v_);
}
std::int64_t ComValue::as_int() const {
  return std::get<std::int64_t>(v_);
}
double ComValue::as_double() const {
  // A mismatched kind throws std::bad_variant_access, even for an INTEGER, so callers check kind()
  // first.
  return std::get<double>(v_);
}
const std::string& ComValue::as_text() const {
  if (const auto* other = std::get_if<Other>(&v_)) return other->text;
  return std::get<std::string>(v_);
}
std::int32_t ComValue::as_error_code() const {
  return std::get<ErrorCode>(v_).scode;
}

}  // namespace orvane::platform
