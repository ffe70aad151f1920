#include <string>

#include "platform/win32/uia_client.h"

namespace orvane::platform::win32 {

namespace {

[[noreturn]] void fail(const char* call, HRESULT hr) {
  throw UiaError(std::string(call) + " failed: " + system_message(static_cast<DWORD>(hr)), hr);
}

std::string take_bstr(BSTR text) {
  std::string out = text ? narrow(std::wstring_view(text, SysStringLen(text))) : "";
  SysFreeString(text);
  return out;
}

}  // namespace

std::int32_t Win32UiAutomation::co_initialize() {
  return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void Win32UiAutomation::create_client() {
  ComPtr<uia::Automation> automation;
  const HRESULT hr =
      CoCreateInstance(uia::CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                       uia::IID_IUIAutomation, reinterpret_cast<void**>(automation.put()));
  if (FAILED(hr)) fail("CoCreateInstance(CUIAutomation)", hr);
  std::lock_guard lock(mu_);
  client_ = automation;
}

ComPtr<uia::Automation> Win32UiAutomation::client() {
  std::lock_guard lock(mu_);
  if (!client_) throw UiaError("The UI Automation client has not been created", E_POINTER);
  return client_;
}

ComPtr<uia::Element> Win32UiAutomation::element(const UiaElement& element) {
  std::lock_guard lock(mu_);
  const auto it = elements_.find(element.id);
  if (it == elements_.end()) throw UiaError("The element is no longer available", E_INVALIDARG);
  return it->second;
}

std::vector<UiaElement> Win32UiAutomation::find_all(const ComPtr<uia::Element>& from, int scope,
                                                    uia::Condition* condition) {
  std::vector<UiaElement> out;
  ComPtr<uia::ElementArray> found;
  if (FAILED(from->FindAll(scope, condition, found.put())) || !found) return out;
  int length = 0;
  if (FAILED(found->get_Length(&length))) return out;
  for (int i = 0; i < length; ++i) {
    ComPtr<uia::Element> e;
    if (FAILED(found->GetElement(i, e.put())) || !e) continue;
    out.push_back(keep(e));
  }
  return out;
}

UiaElement Win32UiAutomation::keep(const ComPtr<uia::Element>& e) {
  UiaElement handed;
  void* hwnd = nullptr;
  if (SUCCEEDED(e->get_CurrentNativeWindowHandle(&hwnd)))
    handed.native_window_handle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(hwnd));
  std::lock_guard lock(mu_);
  handed.id = next_id_++;
  elements_[handed.id] = e;
  return handed;
}

std::vector<UiaElement> Win32UiAutomation::root_children() {
  ComPtr<uia::Automation> automation = client();
  {
    // A new walk from the root: the elements of the last one are let go.
    std::lock_guard lock(mu_);
    elements_.clear();
  }
  ComPtr<uia::Element> root;
  ComPtr<uia::Condition> every;
  if (FAILED(automation->GetRootElement(root.put())) || !root ||
      FAILED(automation->CreateTrueCondition(every.put())))
    return {};
  return find_all(root, uia::TREE_SCOPE_CHILDREN, every.get());
}

std::vector<UiaElement> Win32UiAutomation::find_text_descendants(const UiaElement& handed) {
  ComPtr<uia::Automation> automation = client();
  ComPtr<uia::Element> from = element(handed);
  VARIANT text_type;
  VariantInit(&text_type);
  text_type.vt = VT_I4;
  text_type.lVal = uia::TEXT_CONTROL_TYPE_ID;
  ComPtr<uia::Condition> is_text;
  if (FAILED(automation->CreatePropertyCondition(uia::CONTROL_TYPE_PROPERTY_ID, text_type,
                                                 is_text.put())))
    return {};
  return find_all(from, uia::TREE_SCOPE_DESCENDANTS, is_text.get());
}

std::string Win32UiAutomation::current_class_name(const UiaElement& handed) {
  BSTR name = nullptr;
  if (const HRESULT hr = element(handed)->get_CurrentClassName(&name); FAILED(hr))
    fail("CurrentClassName", hr);
  return take_bstr(name);
}

std::string Win32UiAutomation::current_name(const UiaElement& handed) {
  BSTR name = nullptr;
  if (const HRESULT hr = element(handed)->get_CurrentName(&name); FAILED(hr))
    fail("CurrentName", hr);
  return take_bstr(name);
}

std::optional<std::string> Win32UiAutomation::document_text(const UiaElement& handed) {
  ComPtr<uia::TextPattern> pattern;
  if (const HRESULT hr = element(handed)->GetCurrentPatternAs(
          uia::TEXT_PATTERN_ID, uia::IID_IUIAutomationTextPattern,
          reinterpret_cast<void**>(pattern.put()));
      FAILED(hr))
    fail("GetCurrentPatternAs(TextPattern)", hr);
  if (!pattern) return std::nullopt;
  ComPtr<uia::TextRange> range;
  if (const HRESULT hr = pattern->get_DocumentRange(range.put()); FAILED(hr) || !range)
    fail("DocumentRange", FAILED(hr) ? hr : E_POINTER);
  BSTR text = nullptr;
  if (const HRESULT hr = range->GetText(-1, &text); FAILED(hr)) fail("GetText", hr);
  return take_bstr(text);
}

std::optional<UiaElement> Win32UiAutomation::focused_element() {
  ComPtr<uia::Element> focused;
  if (const HRESULT hr = client()->GetFocusedElement(focused.put()); FAILED(hr))
    fail("GetFocusedElement", hr);
  if (!focused) return std::nullopt;
  return keep(focused);
}

std::uint32_t Win32UiAutomation::current_process_id(const UiaElement& handed) {
  int pid = 0;
  if (const HRESULT hr = element(handed)->get_CurrentProcessId(&pid); FAILED(hr))
    fail("CurrentProcessId", hr);
  return static_cast<std::uint32_t>(pid);
}

ComPtr<uia::ValuePattern> Win32UiAutomation::value_pattern(const UiaElement& handed) {
  ComPtr<uia::ValuePattern> pattern;
  if (const HRESULT hr = element(handed)->GetCurrentPatternAs(
          uia::VALUE_PATTERN_ID, uia::IID_IUIAutomationValuePattern,
          reinterpret_cast<void**>(pattern.put()));
      FAILED(hr))
    fail("GetCurrentPatternAs(ValuePattern)", hr);
  return pattern;
}

std::optional<std::string> Win32UiAutomation::current_value(const UiaElement& handed) {
  ComPtr<uia::ValuePattern> pattern = value_pattern(handed);
  if (!pattern) return std::nullopt;
  BSTR value = nullptr;
  if (const HRESULT hr = pattern->get_CurrentValue(&value); FAILED(hr)) fail("CurrentValue", hr);
  return take_bstr(value);
}

void Win32UiAutomation::set_value(const UiaElement& handed, const std::string& value) {
  ComPtr<uia::ValuePattern> pattern = value_pattern(handed);
  if (!pattern) fail("GetCurrentPatternAs(ValuePattern)", E_NOINTERFACE);
  const std::wstring wide = widen(value);
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  const HRESULT hr = pattern->SetValue(text);
  SysFreeString(text);
  if (FAILED(hr)) fail("SetValue", hr);
}

}  // namespace orvane::platform::win32
