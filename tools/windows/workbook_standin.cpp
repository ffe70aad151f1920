// A stand-in for the workbook application on a real Windows desktop: one open workbook with one
// sheet, registered in the Running Object Table under its full path (a file moniker, as the
// workbook application registers an open workbook), answering through IDispatch, by member
// name, the calls the workbook link makes:
//   Application: Calculation, CalculationState, Workbooks (Count, Item)
//   Workbook:    Name, FullName, Application, Worksheets (Count, Item by name or position),
//                ActiveSheet
//   Worksheet:   Name, Range(address) with Value to read and write
// Writing a number into the input cell sets the P&L cell at once by the rule
//   P&L = -1000000 * input + 3450000
// (calculation automatic and done); anything else written there gives #VALUE!. Like an Office
// with only its English texts installed, it takes calls in US English (locale 0x0409) alone.
//
// Usage: orvane-workbook-standin FULL_PATH SHEET INPUT_CELL PNL_CELL
// Prints "ready" once the workbook is in the table, then one line per cell write
// ("write SHEET!CELL=VALUE"), each ended by LF, and runs until the process is ended.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// COM and automation values.
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr LONG XL_CALCULATION_AUTOMATIC = -4105;
constexpr LONG XL_CALC_DONE = 0;
constexpr SCODE XL_ERR_VALUE = static_cast<SCODE>(-2146826273);
constexpr HRESULT XL_E_EXCEPTION = static_cast<HRESULT>(0x800A03ECu);

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A failed call as the application reports it: DISP_E_EXCEPTION with the code and text.
HRESULT raise(EXCEPINFO* exception, HRESULT code, const wchar_t* description) {
  if (exception) {
    *exception = EXCEPINFO{};
    exception->scode = code;
    exception->bstrSource = SysAllocString(L"Workbook stand-in");
    exception->bstrDescription = SysAllocString(description);
  }
  return DISP_E_EXCEPTION;
}

HRESULT put_text(VARIANT* result, const std::wstring& text) {
  if (!result) return S_OK;
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(text.c_str());
  return result->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT put_long(VARIANT* result, LONG value) {
  if (!result) return S_OK;
  result->vt = VT_I4;
  result->lVal = value;
  return S_OK;
}

HRESULT put_object(VARIANT* result, IDispatch* object) {
  if (!result) return S_OK;
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  object->AddRef();
  return S_OK;
}

// An automation object answering a fixed set of member names (compared without regard to case,
// as IDispatch names are).
class Object : public IDispatch {
 public:
  explicit Object(std::vector<std::wstring> members) : members_(std::move(members)) {}
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    if (locale != US_ENGLISH) return OLD_FORMAT_OR_INVALID_TYPE_LIBRARY;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) continue;  // no named arguments
      for (std::size_t m = 0; m < members_.size(); ++m)
        if (_wcsicmp(names[i], members_[m].c_str()) == 0) ids[i] = static_cast<DISPID>(m + 1);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT*) override {
    if (locale != US_ENGLISH) return OLD_FORMAT_OR_INVALID_TYPE_LIBRARY;
    if (id < 1 || static_cast<std::size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantInit(result);
    // Positional arguments arrive last first; the value of a property put is the named one.
    std::vector<VARIANT*> args;
    if (params)
      for (UINT i = params->cArgs; i > params->cNamedArgs; --i)
        args.push_back(&params->rgvarg[i - 1]);
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!params || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTOPTIONAL;
      return put(members_[id - 1], args, params->rgvarg[0], exception);
    }
    return get(members_[id - 1], args, result, exception);
  }

 protected:
  // An Office with only its English texts installed takes late-bound calls in US English
  // alone, whatever the caller's language, and refuses others with this code.
  static constexpr LCID US_ENGLISH = 0x0409;
  static constexpr HRESULT OLD_FORMAT_OR_INVALID_TYPE_LIBRARY = static_cast<HRESULT>(0x80028018);

  virtual HRESULT get(const std::wstring& member, const std::vector<VARIANT*>& args,
                      VARIANT* result, EXCEPINFO* exception) = 0;
  virtual HRESULT put(const std::wstring&, const std::vector<VARIANT*>&, VARIANT&, EXCEPINFO*) {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  LONG refs_ = 1;
  std::vector<std::wstring> members_;
};

// The one sheet's cells, and the rule between the input and the P&L cell.
struct Cells {
  std::wstring sheet;
  std::wstring input_cell;
  std::wstring pnl_cell;
  std::map<std::wstring, VARIANT> values;

  void set(const std::wstring& cell, VARIANT& value) {
    VARIANT& slot = values[cell];
    VariantClear(&slot);
    VariantCopy(&slot, &value);
    VARIANT shown;
    VariantInit(&shown);
    std::wstring text = L"(empty)";
    if (SUCCEEDED(VariantChangeType(&shown, &value, 0, VT_BSTR)) && shown.bstrVal)
      text = shown.bstrVal;
    VariantClear(&shown);
    say("write " + utf8(sheet) + "!" + utf8(cell) + "=" + utf8(text));
    if (cell == input_cell) recalculate(value);
  }

  void recalculate(VARIANT& input) {
    VARIANT number, pnl;
    VariantInit(&number);
    VariantInit(&pnl);
    if (input.vt != VT_BSTR && SUCCEEDED(VariantChangeType(&number, &input, 0, VT_R8))) {
      pnl.vt = VT_R8;
      pnl.dblVal = -1000000.0 * number.dblVal + 3450000.0;
    } else {
      pnl.vt = VT_ERROR;
      pnl.scode = XL_ERR_VALUE;
    }
    VARIANT& slot = values[pnl_cell];
    VariantClear(&slot);
    slot = pnl;
  }
};

// The cell address of a Range argument ("c7" and "$C$7" name C7); empty when it is no single
// cell address.
std::wstring cell_address(const VARIANT& arg) {
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&arg), 0, VT_BSTR)) || !text.bstrVal)
    return {};
  std::wstring address;
  for (const wchar_t* p = text.bstrVal; *p; ++p)
    if (*p != L'$') address += *p;
  VariantClear(&text);
  address = upper(address);
  std::size_t letters = 0;
  while (letters < address.size() && address[letters] >= L'A' && address[letters] <= L'Z')
    ++letters;
  const bool digits_only = address.find_first_not_of(L"0123456789", letters) == std::wstring::npos;
  if (letters == 0 || letters > 3 || letters == address.size() || !digits_only ||
      address[letters] == L'0')
    return {};
  return address;
}

class Range : public Object {
 public:
  Range(Cells& cells, std::wstring cell)
      : Object({L"Value"}), cells_(cells), cell_(std::move(cell)) {}

 protected:
  HRESULT get(const std::wstring&, const std::vector<VARIANT*>&, VARIANT* result,
              EXCEPINFO*) override {
    if (!result) return S_OK;
    auto found = cells_.values.find(cell_);
    return found == cells_.values.end() ? S_OK : VariantCopy(result, &found->second);
  }
  HRESULT put(const std::wstring&, const std::vector<VARIANT*>&, VARIANT& value,
              EXCEPINFO*) override {
    VARIANT plain;
    VariantInit(&plain);
    const HRESULT hr = VariantCopyInd(&plain, &value);
    if (FAILED(hr)) return hr;
    cells_.set(cell_, plain);
    VariantClear(&plain);
    return S_OK;
  }

 private:
  Cells& cells_;
  std::wstring cell_;
};

class Worksheet : public Object {
 public:
  explicit Worksheet(Cells& cells) : Object({L"Name", L"Range"}), cells_(cells) {}

 protected:
  HRESULT get(const std::wstring& member, const std::vector<VARIANT*>& args, VARIANT* result,
              EXCEPINFO* exception) override {
    if (member == L"Name") return put_text(result, cells_.sheet);
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    const std::wstring cell = cell_address(*args[0]);
    if (cell.empty()) return raise(exception, XL_E_EXCEPTION, L"Method 'Range' of object failed");
    Range* range = new Range(cells_, cell);
    const HRESULT hr = put_object(result, range);
    range->Release();
    return hr;
  }

 private:
  Cells& cells_;
};

// A collection of one item: Count and Item (by 1-based position or, when named, by name).
class OneItemCollection : public Object {
 public:
  OneItemCollection(IDispatch* item, std::wstring name)
      : Object({L"Count", L"Item"}), item_(item), name_(std::move(name)) {
    item_->AddRef();
  }
  ~OneItemCollection() override { item_->Release(); }

 protected:
  HRESULT get(const std::wstring& member, const std::vector<VARIANT*>& args, VARIANT* result,
              EXCEPINFO* exception) override {
    if (member == L"Count") return put_long(result, 1);
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    VARIANT which;
    VariantInit(&which);
    VariantCopyInd(&which, args[0]);
    bool found = false;
    if (which.vt == VT_BSTR) {
      found = which.bstrVal && _wcsicmp(which.bstrVal, name_.c_str()) == 0;
    } else if (SUCCEEDED(VariantChangeType(&which, &which, 0, VT_I4))) {
      found = which.lVal == 1;
    }
    VariantClear(&which);
    if (!found) return raise(exception, DISP_E_BADINDEX, L"Subscript out of range");
    return put_object(result, item_);
  }

 private:
  IDispatch* item_;
  std::wstring name_;
};

class Application;

class Workbook : public Object {
 public:
  Workbook(std::wstring full_name, Cells& cells)
      : Object({L"Name", L"FullName", L"Application", L"Worksheets", L"ActiveSheet"}),
        full_name_(std::move(full_name)),
        sheet_(new Worksheet(cells)),
        sheets_(new OneItemCollection(sheet_, cells.sheet)) {}
  ~Workbook() override {
    sheets_->Release();
    sheet_->Release();
  }
  void set_application(IDispatch* application) { application_ = application; }

 protected:
  HRESULT get(const std::wstring& member, const std::vector<VARIANT*>&, VARIANT* result,
              EXCEPINFO*) override {
    if (member == L"Name")
      return put_text(result, full_name_.substr(full_name_.find_last_of(L"\\/") + 1));
    if (member == L"FullName") return put_text(result, full_name_);
    if (member == L"Application") return put_object(result, application_);
    if (member == L"Worksheets") return put_object(result, sheets_);
    return put_object(result, sheet_);
  }

 private:
  std::wstring full_name_;
  IDispatch* application_ = nullptr;  // the application outlives its workbook here
  Worksheet* sheet_;
  OneItemCollection* sheets_;
};

class Application : public Object {
 public:
  explicit Application(Workbook* book)
      : Object({L"Calculation", L"CalculationState", L"Workbooks"}),
        books_(new OneItemCollection(book, L"")) {}
  ~Application() override { books_->Release(); }

 protected:
  HRESULT get(const std::wstring& member, const std::vector<VARIANT*>&, VARIANT* result,
              EXCEPINFO*) override {
    if (member == L"Calculation") return put_long(result, XL_CALCULATION_AUTOMATIC);
    if (member == L"CalculationState") return put_long(result, XL_CALC_DONE);
    return put_object(result, books_);
  }

 private:
  OneItemCollection* books_;
};

int fail(const char* step, HRESULT hr) {
  std::fprintf(stderr, "workbook stand-in: %s failed (HRESULT 0x%08lX)\n", step,
               static_cast<unsigned long>(hr));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: orvane-workbook-standin FULL_PATH SHEET INPUT_CELL PNL_CELL\n", stderr);
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // LF line ends, for the scripts that read them
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return fail("CoInitialize", hr);

  Cells cells{argv[2], upper(argv[3]), upper(argv[4]), {}};
  Workbook* book = new Workbook(argv[1], cells);
  Application* application = new Application(book);
  book->set_application(application);

  IMoniker* moniker = nullptr;
  hr = CreateFileMoniker(argv[1], &moniker);
  if (FAILED(hr)) return fail("CreateFileMoniker", hr);
  // The service that keeps the table may still be starting: asked again for up to 60 s.
  IRunningObjectTable* table = nullptr;
  DWORD cookie = 0;
  for (int attempt = 0;; ++attempt) {
    hr = GetRunningObjectTable(0, &table);
    if (SUCCEEDED(hr)) {
      hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, static_cast<IDispatch*>(book), moniker,
                           &cookie);
      if (FAILED(hr)) table->Release();
    }
    if (SUCCEEDED(hr)) break;
    if (attempt == 600) return fail("registering in the Running Object Table", hr);
    Sleep(100);
  }
  say("ready");

  // Calls from other processes arrive as window messages of this apartment.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  table->Revoke(cookie);
  table->Release();
  moniker->Release();
  application->Release();
  book->Release();
  CoUninitialize();
  return 0;
}
