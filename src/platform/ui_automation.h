// Microsoft UI Automation, as the title-based chat reader uses it: the desktop's top-level
// elements, a window's Text descendants, and an element's class name, name and document text;
// and as the message sender uses it where an input box has no window of its own: the focused
// element, its process and its Value pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// A failed UI Automation or COM call; `hresult` as a signed 32-bit number.
class UiaError : public base::Error {
 public:
  UiaError(const std::string& message, std::int32_t hresult) : Error(message), hresult_(hresult) {}
  std::int32_t hresult() const noexcept { return hresult_; }

 private:
  std::int32_t hresult_;
};

struct UiaElement {
  std::int64_t id = 0;  // the client's reference to the element
  // CurrentNativeWindowHandle as read when the element was handed out; absent when that read
  // failed, 0 for an element without a window of its own.
  std::optional<std::int64_t> native_window_handle;
};

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;

  // CoInitializeEx on the calling thread with the concurrency mode chosen for UI Automation;
  // answers the HRESULT (S_OK 0, S_FALSE 1, RPC_E_CHANGED_MODE and failures negative).
  virtual std::int32_t co_initialize() = 0;
  // Creates the automation client; throws UiaError when it cannot.
  virtual void create_client() = 0;

  // FindAll(TreeScope_Children, true condition) on the root: every top-level window, hidden
  // ones included. A COM failure of the search gives an empty list; another failure throws.
  virtual std::vector<UiaElement> root_children() = 0;
  // FindAll(TreeScope_Descendants, control type Text) on the element, in UI Automation order.
  // A COM failure of the search gives an empty list; another failure throws.
  virtual std::vector<UiaElement> find_text_descendants(const UiaElement& element) = 0;

  // CurrentClassName and CurrentName; throw UiaError when the read fails.
  virtual std::string current_class_name(const UiaElement& element) = 0;
  virtual std::string current_name(const UiaElement& element) = 0;
  // The Text pattern's whole-document text; absent when the element does not support the
  // pattern. Throws UiaError when getting the pattern or its text fails.
  virtual std::optional<std::string> document_text(const UiaElement& element) = 0;

  // GetFocusedElement: the element that has the keyboard focus, kept like the others until the
  // next walk from the root; absent when no element has it. Throws UiaError when it fails.
  virtual std::optional<UiaElement> focused_element() = 0;
  // CurrentProcessId; throws UiaError when the read fails.
  virtual std::uint32_t current_process_id(const UiaElement& element) = 0;
  // The Value pattern's CurrentValue; absent when the element does not support the pattern.
  // Throws UiaError when getting the pattern or its value fails.
  virtual std::optional<std::string> current_value(const UiaElement& element) = 0;
  // The Value pattern's SetValue; throws UiaError when the element has no Value pattern or the
  // call fails.
  virtual void set_value(const UiaElement& element, const std::string& value) = 0;
};

}  // namespace orvane::platform
