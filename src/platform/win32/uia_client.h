// The UI Automation client, declared here for the few calls the title-based chat reader makes
// (the toolchain's headers lack the client interfaces). Each interface lists its methods in
// the order of its vtable; methods this program never calls keep their place as unused slots.
#pragma once

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// Automation values (VARIANT, BSTR).
#include <oleauto.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/ui_automation.h"
#include "platform/win32/win32_util.h"

namespace orvane::platform::win32 {

namespace uia {

// {ff48dba4-60ef-4201-aa87-54103eef594e}
inline constexpr CLSID CLSID_CUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
inline constexpr IID IID_IUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {32eba289-3583-42c9-9c59-3b6d9a1e9b6a}
inline constexpr IID IID_IUIAutomationTextPattern = {
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

// {a94cd8b1-0844-4cd6-9d2d-640537ab39e9}
inline constexpr IID IID_IUIAutomationValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};

inline constexpr int TREE_SCOPE_CHILDREN = 2;
inline constexpr int VALUE_PATTERN_ID = 10002;
inline constexpr int TREE_SCOPE_DESCENDANTS = 4;
inline constexpr int TEXT_PATTERN_ID = 10014;
inline constexpr int CONTROL_TYPE_PROPERTY_ID = 30003;
inline constexpr int TEXT_CONTROL_TYPE_ID = 50020;

struct Condition : IUnknown {};

struct Element;

struct ElementArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, Element** element) = 0;
};

struct Element : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int, Condition*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, Condition* condition,
                                            ElementArray** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, Condition*, void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, Condition*, void*, ElementArray**) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID riid,
                                                        void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent(Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(ElementArray**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(void** hwnd) = 0;
};

struct TextRange : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(TextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(TextRange*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int, TextRange*, int, int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(int, VARIANT*, BOOL, TextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR, BOOL, BOOL, TextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
};

struct TextPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT, TextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(Element*, TextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(TextRange** range) = 0;
};

struct ValuePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
};

struct Automation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(Element*, Element*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void*, void*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(Element** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(void*, void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(void*, Element**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(Condition*, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(Condition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(Condition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(Condition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(Condition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition(Condition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property, VARIANT value,
                                                            Condition** condition) = 0;
};

}  // namespace uia

// UI Automation over the system's client. Elements handed out are kept, by their id, until
// the next walk from the root.
class Win32UiAutomation : public UiAutomation {
 public:
  std::int32_t co_initialize() override;
  void create_client() override;
  std::vector<UiaElement> root_children() override;
  std::vector<UiaElement> find_text_descendants(const UiaElement& element) override;
  std::string current_class_name(const UiaElement& element) override;
  std::string current_name(const UiaElement& element) override;
  std::optional<std::string> document_text(const UiaElement& element) override;
  std::optional<UiaElement> focused_element() override;
  std::uint32_t current_process_id(const UiaElement& element) override;
  std::optional<std::string> current_value(const UiaElement& element) override;
  void set_value(const UiaElement& element, const std::string& value) override;

 private:
  ComPtr<uia::Automation> client();
  ComPtr<uia::Element> element(const UiaElement& element);
  // Keeps an element and hands out its reference.
  UiaElement keep(const ComPtr<uia::Element>& element);
  ComPtr<uia::ValuePattern> value_pattern(const UiaElement& element);
  std::vector<UiaElement> find_all(const ComPtr<uia::Element>& from, int scope,
                                   uia::Condition* condition);

  std::mutex mu_;
  ComPtr<uia::Automation> client_;
  std::map<std::int64_t, ComPtr<uia::Element>> elements_;
  std::int64_t next_id_ = 1;
};

}  // namespace orvane::platform::win32
