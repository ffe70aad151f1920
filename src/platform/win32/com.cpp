// COM on Windows: the Running Object Table, and the workbook application driven through
// IDispatch by member name, as a script drives it.
#include "platform/com.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>
// COM and automation values.
#include <objbase.h>
#include <oleauto.h>

#include <vector>

#include "platform/win32/win32_util.h"

namespace orvane::platform {
namespace {

using win32::ComPtr;

// Throws a ComError with the HRESULT as a signed 32-bit number: E_POINTER, 0x80004003, becomes
// -2147467261. Being noreturn, it can end a function that has a result, as text and count below
// do.
[[noreturn]] void fail(HRESULT hr, std::string description = {}) {
  throw ComError(static_cast<std::int32_t>(hr), std::move(description));
}

// Only negative codes throw. S_FALSE (1) passes as a success, so a caller for which it means
// something else must look at the code itself, as the moniker enumerator does.
void check(HRESULT hr) {
  if (FAILED(hr)) fail(hr);
}

// A VARIANT that clears what it holds.
struct Variant {
  VARIANT v;
  // Sets the type to VT_EMPTY, so that the destructor has something valid to clear when a call
  // fails before it fills the value.
  Variant() { VariantInit(&v); }
  // Frees a string or releases an object that the value holds. Whatever must outlive the Variant
  // has to be copied or given a reference of its own first.
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

class Bstr {
 public:
  explicit Bstr(const std::string& text) : b_(SysAllocString(win32::widen(text).c_str())) {
    if (!b_) fail(E_OUTOFMEMORY);
  }
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// Copies the text and leaves `b` to its owner. A null BSTR is a valid spelling of the empty
// string. The length comes from the BSTR itself, so a null character inside the text does not cut
// it short.
std::string text_of(BSTR b) {
  return b ? win32::narrow(std::wstring_view(b, SysStringLen(b))) : "";
}

// Copies what `v` holds, which the caller still has to clear. The integer types listed here all
// end as one kind, so callers need not care which width the application chose.
ComValue value_of(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return ComValue();
    case VT_BOOL:
      // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
      return ComValue::boolean(v.boolVal != VARIANT_FALSE);
    case VT_I1:
      return ComValue::integer(v.cVal);
    case VT_UI1:
      return ComValue::integer(v.bVal);
    case VT_I2:
      return ComValue::integer(v.iVal);
    case VT_UI2:
      return ComValue::integer(v.uiVal);
    case VT_I4:
    case VT_INT:
      return ComValue::integer(v.lVal);
    case VT_UI4:
    case VT_UINT:
      return ComValue::integer(v.ulVal);
    case VT_I8:
      return ComValue::integer(v.llVal);
    case VT_R4:
      return ComValue::real(v.fltVal);
    case VT_R8:
      return ComValue::real(v.dblVal);
    case VT_BSTR:
      return ComValue::text(text_of(v.bstrVal));
    case VT_ERROR:
      // A cell that shows an error arrives this way: Excel's #N/A is 0x800A07FA, here -2146826246.
      return ComValue::error(static_cast<std::int32_t>(v.scode));
    default: {
      // Dates, currency amounts and the like: their text form.
      Variant as_text;
      // The conversion writes to a separate variant, so `v` keeps its value although the const is
      // cast away for the call.
      if (SUCCEEDED(
              VariantChangeType(&as_text.v, const_cast<VARIANT*>(&v), VARIANT_ALPHABOOL, VT_BSTR)))
        return ComValue::other(text_of(as_text.v.bstrVal));
      // A value with no text form is no failure of the read: it comes back as an empty text of the
      // kind OTHER.
      return ComValue::other("");
    }
  }
}

// Fills a raw VARIANT that the caller must clear, since a text allocates a BSTR. `out` must hold
// nothing on entry, because VariantInit overwrites it without freeing.
void set_variant(VARIANT& out, const ComValue& value) {
  VariantInit(&out);
  switch (value.kind()) {
    case ComValue::Kind::EMPTY:
      break;
    case ComValue::Kind::BOOLEAN:
      out.vt = VT_BOOL;
      out.boolVal = value.as_bool() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case ComValue::Kind::INTEGER:
      // VT_I4 has 32 bits, so a larger number travels as a double: 2147483647 stays VT_I4, while
      // 3000000000 goes out as 3000000000.0. A double holds integers exactly up to 2^53.
      if (value.as_int() >= INT32_MIN && value.as_int() <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(value.as_int());
      } else {
        out.vt = VT_R8;
        out.dblVal = static_cast<double>(value.as_int());
      }
      break;
    case ComValue::Kind::DOUBLE:
      out.vt = VT_R8;
      out.dblVal = value.as_double();
      break;
    case ComValue::Kind::ERROR_CODE:
      out.vt = VT_ERROR;
      out.scode = value.as_error_code();
      break;
    case ComValue::Kind::TEXT:
    case ComValue::Kind::OTHER:
      out.vt = VT_BSTR;
      out.bstrVal = SysAllocString(win32::widen(value.as_text()).c_str());
      if (!out.bstrVal) fail(E_OUTOFMEMORY);
      break;
  }
}

// One automation object, called by member name.
class Dispatch {
 public:
  explicit Dispatch(ComPtr<IDispatch> object) : object_(std::move(object)) {}

  // A property read or a method call with positional arguments (at most one here).
  void get(const char* member, VARIANT* result, const ComValue* argument = nullptr) {
    std::vector<VARIANT> args(argument ? 1 : 0);
    if (argument) set_variant(args[0], *argument);
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    // By name alone a property that takes an argument cannot be told from a method, so both flags
    // are passed and the object picks: "Range" and "Item" are called this way.
    invoke(member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, params, result);
    for (VARIANT& a : args) VariantClear(&a);
  }

  // Unlike get, this passes no place for a result, and the new value is the call's single
  // argument.
  void put(const char* member, const ComValue& value) {
    VARIANT arg;
    set_variant(arg, value);
    // IDispatch requires the new value of a property put to be a named argument with this reserved
    // id, hence one argument and one name in the parameters.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    try {
      invoke(member, DISPATCH_PROPERTYPUT, params, nullptr);
    } catch (...) {
      // The argument is a raw VARIANT with no destructor to free its string, so it is cleared on
      // this path as well as after a normal return.
      VariantClear(&arg);
      throw;
    }
    VariantClear(&arg);
  }

  // value_of copies the result before the Variant clears it, so the answer does not depend on the
  // COM value.
  ComValue value(const char* member, const ComValue* argument = nullptr) {
    Variant result;
    get(member, &result.v, argument);
    return value_of(result.v);
  }

  std::string text(const char* member) {
    const ComValue v = value(member);
    // OTHER counts as text too, so a date passes in its text form; an empty value, a boolean, a
    // number or an error code is a type mismatch.
    if (v.kind() == ComValue::Kind::TEXT || v.kind() == ComValue::Kind::OTHER) return v.as_text();
    fail(DISP_E_TYPEMISMATCH, std::string(member) + " is not text");
  }

  long count(const char* member) {
    const ComValue v = value(member);
    if (v.kind() == ComValue::Kind::INTEGER) return static_cast<long>(v.as_int());
    // Automation may answer a number as a double even where it is whole; the cast drops any
    // fraction, so 3.0 gives 3.
    if (v.kind() == ComValue::Kind::DOUBLE) return static_cast<long>(v.as_double());
    fail(DISP_E_TYPEMISMATCH, std::string(member) + " is not a number");
  }

  // A member that is itself an object; an empty pointer when it holds none.
  ComPtr<IDispatch> object(const char* member, const ComValue* argument = nullptr) {
    Variant result;
    get(member, &result.v, argument);
    if (result.v.vt == VT_DISPATCH && result.v.pdispVal) {
      // The Variant's destructor releases the reference it holds, so the pointer handed out needs
      // one of its own.
      result.v.pdispVal->AddRef();
      return ComPtr<IDispatch>(result.v.pdispVal);
    }
    // QueryInterface adds the reference itself, so no AddRef is needed on this path.
    if (result.v.vt == VT_UNKNOWN && result.v.punkVal) return query_dispatch(result.v.punkVal);
    return ComPtr<IDispatch>();
  }

  // For members that the caller goes on to use at once: a missing object becomes an E_POINTER
  // error that names the member, not a call through a null pointer.
  ComPtr<IDispatch> required_object(const char* member, const ComValue* argument = nullptr) {
    ComPtr<IDispatch> out = object(member, argument);
    if (!out) fail(E_POINTER, std::string(member) + " returned no object");
    return out;
  }

  // Late-bound calls name members and pass values in US English whatever the user's language:
  // an Office without the user's language pack refuses calls in it ("Old format or invalid
  // type library"), and every Office knows US English.
  static constexpr LCID AUTOMATION_LOCALE =
      MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

  // Static because objects that come straight from the Running Object Table, as IUnknown, need the
  // same step before a Dispatch can hold them.
  static ComPtr<IDispatch> query_dispatch(IUnknown* unknown) {
    ComPtr<IDispatch> out;
    check(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out.put())));
    return out;
  }

 private:
  // The one path to the object for reads, calls and puts. The name is looked up anew on each call,
  // and an unknown member fails there, before anything is invoked.
  void invoke(const char* member, WORD flags, DISPPARAMS& params, VARIANT* result) {
    // GetIDsOfNames takes pointers to writable text, so the name needs a buffer of its own that
    // lasts through the call.
    std::wstring name = win32::widen(member);
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    check(object_->GetIDsOfNames(IID_NULL, names, 1, AUTOMATION_LOCALE, &id));
    EXCEPINFO exception{};
    const HRESULT hr = object_->Invoke(id, IID_NULL, AUTOMATION_LOCALE, flags, &params, result,
                                       &exception, nullptr);
    if (hr == DISP_E_EXCEPTION) {
      // An object may leave the details to be filled in on request; this has to run before any
      // field is read.
      if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
      // Copied now, since the BSTR is freed below and fail does not return.
      const std::string description = text_of(exception.bstrDescription);
      // The application's own code (0x800A03EC and the like) says more than "exception".
      const HRESULT code = exception.scode != 0 ? exception.scode : hr;
      // The caller of Invoke owns these three strings; SysFreeString accepts null for those left
      // unset.
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
      fail(code, description);
    }
    // Failures other than an exception carry no description, only their code.
    check(hr);
  }

  ComPtr<IDispatch> object_;
};

// Holds the sheet alone: each read or write asks for the Range object again by its address.
class Worksheet : public ExcelWorksheet {
 public:
  explicit Worksheet(ComPtr<IDispatch> object) : d_(std::move(object)) {}
  std::string name() override { return d_.text("Name"); }
  ComValue range_value(const std::string& address) override {
    return Dispatch(range(address)).value("Value");
  }
  void set_range_value(const std::string& address, const ComValue& value) override {
    Dispatch(range(address)).put("Value", value);
  }

 private:
  ComPtr<IDispatch> range(const std::string& address) {
    const ComValue arg = ComValue::text(address);
    return d_.required_object("Range", &arg);
  }
  Dispatch d_;
};

// Declared ahead because Workbook and Application hand out each other: Workbook::application is
// defined before the class Application is.
std::shared_ptr<ExcelApplication> make_application(ComPtr<IDispatch> object);

class Workbook : public ExcelWorkbook {
 public:
  explicit Workbook(ComPtr<IDispatch> object) : d_(std::move(object)) {}
  std::string name() override { return d_.text("Name"); }
  std::string full_name() override { return d_.text("FullName"); }
  std::shared_ptr<ExcelApplication> application() override {
    return make_application(d_.required_object("Application"));
  }
  std::shared_ptr<ExcelWorksheet> worksheets(const std::string& sheet_name) override {
    return item(ComValue::text(sheet_name));
  }
  long worksheets_count() override {
    return Dispatch(d_.required_object("Worksheets")).count("Count");
  }
  std::shared_ptr<ExcelWorksheet> worksheets_item(long position) override {
    return item(ComValue::integer(position));
  }
  std::shared_ptr<ExcelWorksheet> active_sheet() override {
    // No active sheet is an ordinary answer here, a null pointer, so object is used and not
    // required_object.
    ComPtr<IDispatch> sheet = d_.object("ActiveSheet");
    if (!sheet) return nullptr;
    return std::make_shared<Worksheet>(sheet);
  }

 private:
  // The kind of `which` decides the lookup: the text "2" finds a sheet named 2, the integer 2 the
  // second sheet, as Excel counts from 1.
  std::shared_ptr<ExcelWorksheet> item(const ComValue& which) {
    Dispatch sheets(d_.required_object("Worksheets"));
    return std::make_shared<Worksheet>(sheets.required_object("Item", &which));
  }
  Dispatch d_;
};

class Application : public ExcelApplication {
 public:
  explicit Application(ComPtr<IDispatch> object) : d_(std::move(object)) {}
  ComValue calculation() override { return d_.value("Calculation"); }
  ComValue calculation_state() override { return d_.value("CalculationState"); }
  long workbooks_count() override {
    return Dispatch(d_.required_object("Workbooks")).count("Count");
  }
  std::shared_ptr<ExcelWorkbook> workbooks_item(long position) override {
    Dispatch books(d_.required_object("Workbooks"));
    const ComValue which = ComValue::integer(position);
    return std::make_shared<Workbook>(books.required_object("Item", &which));
  }

 private:
  Dispatch d_;
};

std::shared_ptr<ExcelApplication> make_application(ComPtr<IDispatch> object) {
  return std::make_shared<Application>(std::move(object));
}

class Win32BindContext : public BindContext {
 public:
  explicit Win32BindContext(ComPtr<IBindCtx> context) : context_(std::move(context)) {}
  IBindCtx* get() const { return context_.get(); }

 private:
  ComPtr<IBindCtx> context_;
};

class Win32Moniker : public Moniker {
 public:
  explicit Win32Moniker(ComPtr<IMoniker> moniker) : moniker_(std::move(moniker)) {}
  std::string display_name(BindContext& context) override {
    // The interface does not say which runtime made the context, and only one of this file's has
    // an IBindCtx to pass on.
    auto* bind = dynamic_cast<Win32BindContext*>(&context);
    if (bind == nullptr) fail(E_INVALIDARG, "a bind context of another COM runtime");
    LPOLESTR name = nullptr;
    check(moniker_->GetDisplayName(bind->get(), nullptr, &name));
    std::string out = name ? win32::narrow(name) : "";
    // GetDisplayName allocates the name with COM's task allocator and leaves it to the caller to
    // free, once narrow has copied it.
    CoTaskMemFree(name);
    return out;
  }
  IMoniker* get() const { return moniker_.get(); }

 private:
  ComPtr<IMoniker> moniker_;
};

class Win32MonikerEnumerator : public MonikerEnumerator {
 public:
  explicit Win32MonikerEnumerator(ComPtr<IEnumMoniker> e) : e_(std::move(e)) {}
  std::shared_ptr<Moniker> next() override {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    const HRESULT hr = e_->Next(1, moniker.put(), &fetched);
    check(hr);
    // The end of the table is S_FALSE, which check lets through; it becomes a null pointer, while
    // a real failure has thrown already.
    if (hr == S_FALSE || fetched == 0) return nullptr;
    return std::make_shared<Win32Moniker>(moniker);
  }

 private:
  ComPtr<IEnumMoniker> e_;
};

// Shared by the lookups by path and by moniker. Only IDispatch is asked of the object, so one that
// is not a workbook shows itself later, when a member is not found.
std::shared_ptr<ExcelWorkbook> running_workbook(IRunningObjectTable* table, IMoniker* moniker) {
  ComPtr<IUnknown> object;
  check(table->GetObject(moniker, object.put()));
  return std::make_shared<Workbook>(Dispatch::query_dispatch(object.get()));
}

class Win32RunningObjectTable : public RunningObjectTable {
 public:
  explicit Win32RunningObjectTable(ComPtr<IRunningObjectTable> table) : table_(std::move(table)) {}
  std::shared_ptr<MonikerEnumerator> enum_running() override {
    ComPtr<IEnumMoniker> e;
    check(table_->EnumRunning(e.put()));
    return std::make_shared<Win32MonikerEnumerator>(e);
  }
  std::shared_ptr<ExcelWorkbook> get_object(Moniker& moniker) override {
    auto* own = dynamic_cast<Win32Moniker*>(&moniker);
    if (own == nullptr) fail(E_INVALIDARG, "a moniker of another COM runtime");
    return running_workbook(table_.get(), own->get());
  }

 private:
  ComPtr<IRunningObjectTable> table_;
};

// Initialisations in force on this thread, so that an unmatched uninitialize is refused.
thread_local int t_initialized = 0;

class Win32ComRuntime : public ComRuntime {
 public:
  bool automation_available() override { return true; }

  std::int32_t initialize() override {
    const HRESULT hr = CoInitialize(nullptr);
    // S_FALSE means that the thread was initialised already; it still has to be matched by an
    // uninitialize, so it is counted like S_OK. A thread in another concurrency mode gives a
    // failure and is not counted.
    if (hr != S_OK && hr != S_FALSE) fail(hr);
    ++t_initialized;
    return hr;
  }

  void uninitialize() override {
    // The count belongs to the calling thread: an initialize on another thread does not permit
    // this call, and two here need two calls to undo.
    if (t_initialized == 0) fail(CO_E_NOTINITIALIZED);
    --t_initialized;
    CoUninitialize();
  }

  std::shared_ptr<ExcelWorkbook> bind_running_file(const std::string& path) override {
    // Only the table is asked: a file that is not open is never opened, nothing is started.
    ComPtr<IMoniker> moniker;
    check(CreateFileMoniker(win32::widen(path).c_str(), moniker.put()));
    ComPtr<IRunningObjectTable> table;
    check(GetRunningObjectTable(0, table.put()));
    return running_workbook(table.get(), moniker.get());
  }

  std::shared_ptr<RunningObjectTable> running_object_table() override {
    ComPtr<IRunningObjectTable> table;
    check(GetRunningObjectTable(0, table.put()));
    return std::make_shared<Win32RunningObjectTable>(table);
  }

  std::shared_ptr<BindContext> create_bind_context() override {
    ComPtr<IBindCtx> context;
    check(CreateBindCtx(0, context.put()));
    return std::make_shared<Win32BindContext>(context);
  }

  // The program id is resolved to its class id through the registry, then the running instance
  // registered for that class is taken; none is started. With several running, the caller cannot
  // choose which one answers.
  std::shared_ptr<ExcelApplication> active_object(const std::string& prog_id) override {
    CLSID clsid;
    check(CLSIDFromProgID(win32::widen(prog_id).c_str(), &clsid));
    ComPtr<IUnknown> object;
    check(GetActiveObject(clsid, nullptr, object.put()));
    return make_application(Dispatch::query_dispatch(object.get()));
  }
};

}  // namespace

// One runtime serves the whole process, made on first use. It has no members of its own: the
// initialisation count is kept per thread.
ComRuntime& default_com_runtime() {
  static Win32ComRuntime runtime;
  return runtime;
}

}  // namespace orvane::platform
