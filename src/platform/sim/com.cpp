/*
 * Implements the COM and Excel interfaces by sending each call as an "excel.*" request to a
 * simulated desktop. SimComRuntime hands out the first objects; each is a Remote, which sends its
 * handle with its calls and releases it when destroyed. Handles in replies become further Remotes,
 * so a caller walks from an application or the running object table to workbooks, worksheets and
 * cell values. Values cross in the JSON form of the two conversion functions at the end. The
 * Transport is held by reference and must outlive the runtime and all its objects.
 */
#include "platform/sim/com.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/process_id.h"

namespace orvane::platform::sim {
namespace {

using Handle = std::int64_t;

// The calling thread as the desktop's apartment rules know it: unique among the threads of
// every process that talks to one desktop.
std::int64_t calling_thread() {
  // A thread takes the next number at its first call and keeps it. In process 4321 the third
  // thread to call gets 4321 * 1,000,000 + 3 = 4321000003; numbers of two processes stay apart
  // while each has fewer than a million such threads.
  static std::atomic<std::int64_t> next{1};
  thread_local const std::int64_t index = next++;
  return static_cast<std::int64_t>(current_process_id()) * 1'000'000 + index;
}

// One call of an "excel.*" method from the calling thread; refusals become ComError.
Json call_com(Transport& transport, const std::string& method, Json args) {
  args["thread"] = calling_thread();
  Json response;
  try {
    response = call_method(transport, "excel." + method, std::move(args));
  } catch (const SimdeskError& e) {
    // A failed exchange looks like a COM server that has gone, so callers handle both in one way.
    throw ComError(HR_RPC_S_SERVER_UNAVAILABLE, e.what());
  }
  if (response.value("ok", false)) return take_result(response);
  const Json& error = response["error"];
  // Only an error of kind "com" carries an HRESULT and becomes a ComError. Any other refusal
  // leaves as SimdeskError; it is thrown outside the try block, so it is not mistaken for a lost
  // desktop.
  if (error.value("kind", "") == "com") {
    throw ComError(error.at("hresult").get<std::int32_t>(), error.value("description", ""));
  }
  throw SimdeskError("Simulated desktop refused excel." + method + ": " +
                     error.value("message", std::string("no message")));
}

// One COM reference held in the desktop.
class Remote {
 public:
  Remote(Transport& transport, Handle handle) : transport_(transport), handle_(handle) {}
  // A copy would release the same handle a second time.
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  virtual ~Remote() {
    // An exception that left a destructor would end the program. The release carries the number of
    // the thread that drops the last reference, which need not be the one that obtained the
    // object.
    try {
      call_com(transport_, "release", Json{{"handle", handle_}});
    } catch (const std::exception&) {
      // The desktop has gone; it holds nothing for us any more.
    }
  }

 protected:
  Json invoke(const std::string& method, Json args = Json::object()) {
    // Overwrites an entry of the same name, as call_com does with "thread", so a method's own
    // arguments must use neither key.
    args["handle"] = handle_;
    return call_com(transport_, method, std::move(args));
  }
  template <class T>
  std::shared_ptr<T> object(const std::string& method, Json args = Json::object()) {
    return wrap<T>(transport_, invoke(method, std::move(args)));
  }

 public:
  template <class T>
  static std::shared_ptr<T> wrap(Transport& transport, const Json& handle) {
    // Handle 0 stands for no object and gives a null pointer, so callers must test the result. Any
    // other handle gets a Remote of its own, which will release it.
    Handle h = handle.get<Handle>();
    return h == 0 ? nullptr : std::make_shared<T>(transport, h);
  }

  Transport& transport_;
  // Readable from outside so that one object can be an argument of another's call, as the bind
  // context is in SimMoniker::display_name.
  const Handle handle_;
};

class SimWorksheet : public ExcelWorksheet, public Remote {
 public:
  using Remote::Remote;
  std::string name() override { return invoke("ws.name").get<std::string>(); }
  ComValue range_value(const std::string& address) override {
    return com_value_from_json(invoke("ws.range_value", Json{{"address", address}}));
  }
  void set_range_value(const std::string& address, const ComValue& value) override {
    invoke("ws.set_range_value", Json{{"address", address}, {"value", com_value_to_json(value)}});
  }
};

class SimApplication;

class SimWorkbook : public ExcelWorkbook, public Remote {
 public:
  using Remote::Remote;
  std::string name() override { return invoke("wb.name").get<std::string>(); }
  std::string full_name() override { return invoke("wb.full_name").get<std::string>(); }
  std::shared_ptr<ExcelApplication> application() override;
  std::shared_ptr<ExcelWorksheet> worksheets(const std::string& sheet_name) override {
    return object<SimWorksheet>("wb.worksheets", Json{{"sheet", sheet_name}});
  }
  long worksheets_count() override { return invoke("wb.worksheets_count").get<long>(); }
  std::shared_ptr<ExcelWorksheet> worksheets_item(long position) override {
    return object<SimWorksheet>("wb.worksheets_item", Json{{"position", position}});
  }
  std::shared_ptr<ExcelWorksheet> active_sheet() override {
    return object<SimWorksheet>("wb.active_sheet");
  }
};

class SimApplication : public ExcelApplication, public Remote {
 public:
  using Remote::Remote;
  ComValue calculation() override { return com_value_from_json(invoke("app.calculation")); }
  ComValue calculation_state() override {
    return com_value_from_json(invoke("app.calculation_state"));
  }
  long workbooks_count() override { return invoke("app.workbooks_count").get<long>(); }
  std::shared_ptr<ExcelWorkbook> workbooks_item(long position) override {
    return object<SimWorkbook>("app.workbooks_item", Json{{"position", position}});
  }
};

// Defined down here because wrapping needs the complete SimApplication, which itself creates
// SimWorkbook objects.
std::shared_ptr<ExcelApplication> SimWorkbook::application() {
  return object<SimApplication>("wb.application");
}

class SimBindContext : public BindContext, public Remote {
 public:
  using Remote::Remote;
};

class SimMoniker : public Moniker, public Remote {
 public:
  using Remote::Remote;
  std::string display_name(BindContext& context) override {
    // Only a context made by this runtime has a handle to send; one of another implementation
    // throws std::bad_cast.
    auto& ctx = dynamic_cast<SimBindContext&>(context);
    return invoke("rot.display_name", Json{{"bind_context", ctx.handle_}}).get<std::string>();
  }
};

class SimMonikerEnumerator : public MonikerEnumerator, public Remote {
 public:
  using Remote::Remote;
  std::shared_ptr<Moniker> next() override { return object<SimMoniker>("rot.next"); }
};

class SimRunningObjectTable : public RunningObjectTable, public Remote {
 public:
  using Remote::Remote;
  std::shared_ptr<MonikerEnumerator> enum_running() override {
    return object<SimMonikerEnumerator>("rot.enum");
  }
  std::shared_ptr<ExcelWorkbook> get_object(Moniker& moniker) override {
    auto& m = dynamic_cast<SimMoniker&>(moniker);
    return object<SimWorkbook>("rot.get_object", Json{{"moniker", m.handle_}});
  }
};

class SimComRuntime : public ComRuntime {
 public:
  explicit SimComRuntime(Transport& transport) : transport_(transport) {}

  bool automation_available() override {
    try {
      return call_com(transport_, "com.available", Json::object()).get<bool>();
    } catch (const ComError&) {
      // A desktop that cannot be reached also ends here, since call_com turns that into a
      // ComError; a SimdeskError still reaches the caller.
      return false;
    }
  }

  std::int32_t initialize() override {
    // The HRESULT arrives as an ordinary result, so the caller has to check it: a failure code in
    // it throws nothing.
    return call_com(transport_, "com.initialize", Json::object()).get<std::int32_t>();
  }

  void uninitialize() override { call_com(transport_, "com.uninitialize", Json::object()); }

  std::shared_ptr<ExcelWorkbook> bind_running_file(const std::string& path) override {
    return Remote::wrap<SimWorkbook>(transport_,
                                     call_com(transport_, "com.bind", Json{{"path", path}}));
  }
  std::shared_ptr<RunningObjectTable> running_object_table() override {
    return Remote::wrap<SimRunningObjectTable>(transport_,
                                               call_com(transport_, "rot.get", Json::object()));
  }
  std::shared_ptr<BindContext> create_bind_context() override {
    return Remote::wrap<SimBindContext>(transport_,
                                        call_com(transport_, "rot.bind_context", Json::object()));
  }
  std::shared_ptr<ExcelApplication> active_object(const std::string& prog_id) override {
    return Remote::wrap<SimApplication>(
        transport_, call_com(transport_, "com.active_object", Json{{"prog_id", prog_id}}));
  }

 private:
  Transport& transport_;
};

}  // namespace

std::unique_ptr<ComRuntime> make_com_runtime(Transport& transport) {
  return std::make_unique<SimComRuntime>(transport);
}

// Empty, boolean and text values map to plain JSON. The other kinds get an object with one key
// that names the kind, so that it survives the trip: the integer 3 becomes {"int": 3} and the
// double 3 becomes {"double": 3.0}.
Json com_value_to_json(const ComValue& value) {
  switch (value.kind()) {
    case ComValue::Kind::EMPTY:
      return Json();
    case ComValue::Kind::BOOLEAN:
      return Json(value.as_bool());
    case ComValue::Kind::TEXT:
      return Json(value.as_text());
    case ComValue::Kind::INTEGER:
      return Json{{"int", value.as_int()}};
    case ComValue::Kind::ERROR_CODE:
      return Json{{"error", value.as_error_code()}};
    case ComValue::Kind::OTHER:
      return Json{{"other", value.as_text()}};
    case ComValue::Kind::DOUBLE: {
      double d = value.as_double();
      // JSON has no numbers for NaN and the infinities, so they travel as words that
      // com_value_from_json turns back.
      if (std::isnan(d)) return Json{{"double", "nan"}};
      if (std::isinf(d)) return Json{{"double", d > 0 ? "inf" : "-inf"}};
      return Json{{"double", d}};
    }
  }
  return Json();
}

// The reverse of com_value_to_json, and strict: an object needs exactly one known key with a value
// of the right type, and whatever matches no form reaches the throw at the end.
ComValue com_value_from_json(const Json& json) {
  if (json.is_null()) return ComValue();
  if (json.is_boolean()) return ComValue::boolean(json.get<bool>());
  if (json.is_string()) return ComValue::text(json.get<std::string>());
  if (json.is_object() && json.size() == 1) {
    auto it = json.begin();
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "int" && v.is_number_integer()) return ComValue::integer(v.get<std::int64_t>());
    if (key == "error" && v.is_number_integer()) return ComValue::error(v.get<std::int32_t>());
    if (key == "other" && v.is_string()) return ComValue::other(v.get<std::string>());
    // Whole numbers are accepted too: {"double": 3} gives the real 3.0, whereas {"int": 3.0} is
    // refused.
    if (key == "double" && v.is_number()) return ComValue::real(v.get<double>());
    if (key == "double" && v.is_string()) {
      static const std::map<std::string, double> WORDS = {
          {"nan", NAN}, {"inf", INFINITY}, {"-inf", -INFINITY}};
      // A word outside the table, such as "infinity", falls through to the throw.
      if (auto word = WORDS.find(v.get<std::string>()); word != WORDS.end()) {
        return ComValue::real(word->second);
      }
    }
  }
  throw SimdeskError("Not a value of the simulated desktop: " + json.dump());
}

}  // namespace orvane::platform::sim
