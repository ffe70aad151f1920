/*
 * Exposes a simulated workbook application in two layers: excel.* handlers on the dispatcher, and
 * command-line commands that call those handlers by name. A handler turns JSON arguments into
 * typed values, calls the single ExcelModel owned by ExcelPart, and turns its result or exception
 * back into an answer. The commands never touch the model: they build the JSON arguments and leave
 * defaults, such as the instance number, to the handlers. An argument renamed on one side must
 * therefore be renamed on the other. Registration also ties the model into the dispatcher's
 * snapshots, statistics and current request.
 */
#include "simdesk/excel_part.h"

#include <map>
#include <sstream>

#include "platform/sim/com.h"

namespace orvane::simdesk {
namespace {

using platform::ComValue;

// Turns the model's failures into the dispatcher's: a COM failure is the desktop's answer, a
// refused script request is the caller's mistake.
template <class F>
Dispatcher::Handler guarded(F fn) {
  // fn is copied into the handler, so the wrapper stays valid after registration ends. A COM
  // failure keeps its HRESULT and description as separate fields, so a caller can read them
  // without parsing the message. Exceptions of other types pass through unchanged.
  return [fn](const Json& args) -> Json {
    try {
      return fn(args);
    } catch (const platform::ComError& e) {
      throw CallFailed("com", e.what(),
                       Json{{"hresult", e.hresult()}, {"description", e.description()}});
    } catch (const base::ValueError& e) {
      throw BadRequest(e.what());
    } catch (const platform::sim::SimdeskError& e) {
      throw BadRequest(e.what());
    }
  };
}

ExcelHandle handle_arg(const Json& args) {
  return arg_int(args, "handle");
}

// Refuses an absent value but lets an explicit null through to the converter, because null is a
// meaningful cell value: the command line sends it for --type empty.
ComValue value_arg(const Json& args) {
  if (!args.contains("value")) throw BadRequest("Missing argument: value");
  return platform::sim::com_value_from_json(args["value"]);
}

// Tries the seven display texts first, by exact match including case, then falls back to
// hresult_from_text so that a code written as text also works. "#N/A" gives XL_ERR_NA from the
// table, while "#n/a" misses it and goes to the fallback. Both the dispatcher side and cli_value
// use this.
std::int32_t cell_error_from_text(const std::string& text) {
  static const std::map<std::string, std::int32_t> NAMES = {
      {"#NULL!", platform::XL_ERR_NULL},   {"#DIV/0!", platform::XL_ERR_DIV0},
      {"#VALUE!", platform::XL_ERR_VALUE}, {"#REF!", platform::XL_ERR_REF},
      {"#NAME?", platform::XL_ERR_NAME},   {"#NUM!", platform::XL_ERR_NUM},
      {"#N/A", platform::XL_ERR_NA}};
  if (auto it = NAMES.find(text); it != NAMES.end()) return it->second;
  auto code = hresult_from_text(text);
  if (!code) throw BadRequest("Not a cell error value: " + text);
  return *code;
}

// A number is taken as the code itself, with no check that it is one of the known errors. The
// excel-error command sends its CODE as text, so it takes the text branch.
std::int32_t error_code_arg(const Json& args) {
  const Json& v = arg(args, "code");
  if (v.is_string()) return cell_error_from_text(v.get<std::string>());
  return static_cast<std::int32_t>(arg_int(args, "code"));
}

// An absent or null hresult means the application's "busy, retry later" answer, so a fault can be
// injected with nothing but an operation.
std::int32_t hresult_arg(const Json& args) {
  if (!args.contains("hresult") || args["hresult"].is_null()) {
    return platform::HR_RPC_E_SERVERCALL_RETRYLATER;
  }
  const Json& v = args["hresult"];
  // A number is written out as decimal text so that both forms pass through one parser and fail
  // with the same message: the number -2147417846 is parsed as "-2147417846".
  std::string text =
      v.is_string() ? v.get<std::string>() : std::to_string(arg_int(args, "hresult"));
  auto hr = hresult_from_text(text);
  if (!hr) throw BadRequest("Not an HRESULT: " + text);
  return *hr;
}

// Names are matched exactly; a number goes to the model as it is, unchecked here. The text "-4135"
// is not a number in this sense: it misses the table and is refused, which is why excel-calc,
// whose argument arrives as text, accepts the names alone.
int calculation_arg(const Json& args) {
  const Json& v = arg(args, "mode");
  if (!v.is_string()) return static_cast<int>(arg_int(args, "mode"));
  static const std::map<std::string, int> NAMES = {
      {"automatic", platform::XL_CALCULATION_AUTOMATIC},
      {"manual", platform::XL_CALCULATION_MANUAL},
      {"semiautomatic", platform::XL_CALCULATION_SEMIAUTOMATIC}};
  auto it = NAMES.find(v.get<std::string>());
  if (it == NAMES.end()) throw BadRequest("Unknown calculation mode: " + v.get<std::string>());
  return it->second;
}

Json stats_json(const ComStats& s) {
  // Starts as an object so that the section holds {} and not null when nothing is live.
  Json by_kind = Json::object();
  for (const auto& [kind, n] : s.live_by_kind) by_kind[kind] = n;
  return Json{{"live_references", s.live_references},
              {"acquired", s.acquired},
              {"released", s.released},
              {"bad_releases", s.bad_releases},
              {"live_by_kind", by_kind},
              {"initialize_calls", s.initialize_calls},
              {"uninitialize_calls", s.uninitialize_calls}};
}

}  // namespace

// The handlers refer to model_, and the model's request callback refers to the dispatcher, so both
// the part and the dispatcher must stay alive for as long as calls can arrive.
void ExcelPart::register_methods(Dispatcher& d) {
  // Capturing m by reference binds the handlers to model_ itself, not to this local name, so they
  // remain valid after this method returns.
  ExcelModel& m = model_;
  // Puts the prefix on the name and the exception translation around the handler in one place, so
  // a method added through it cannot miss either. Reads such as excel.cell are registered with
  // Access::write as well.
  auto add = [&d](const std::string& name, auto fn) {
    d.add("excel." + name, Access::write, guarded(fn));
  };

  // COM runtime and the Running Object Table.
  add("com.available", [&m](const Json&) { return Json(m.com_available()); });
  add("com.initialize", [&m](const Json&) { return Json(m.com_initialize()); });
  // A model method without a result is answered with Json(), which is null. The other handlers of
  // this kind below do the same.
  add("com.uninitialize", [&m](const Json&) {
    m.com_uninitialize();
    return Json();
  });
  add("com.bind", [&m](const Json& a) { return Json(m.com_bind(arg_string(a, "path"))); });
  add("com.active_object",
      [&m](const Json& a) { return Json(m.com_active_object(arg_string(a, "prog_id"))); });
  add("release", [&m](const Json& a) {
    m.release(handle_arg(a));
    return Json();
  });
  add("rot.get", [&m](const Json&) { return Json(m.rot_get()); });
  add("rot.enum", [&m](const Json& a) { return Json(m.rot_enum(handle_arg(a))); });
  add("rot.bind_context", [&m](const Json&) { return Json(m.rot_bind_context()); });
  add("rot.next", [&m](const Json& a) { return Json(m.rot_next(handle_arg(a))); });
  // Needs two handles: the table's in handle and the moniker's in moniker.
  add("rot.get_object",
      [&m](const Json& a) { return Json(m.rot_get_object(handle_arg(a), arg_int(a, "moniker"))); });
  add("rot.display_name", [&m](const Json& a) {
    return Json(m.rot_display_name(handle_arg(a), arg_int(a, "bind_context")));
  });

  // Objects.
  add("app.calculation", [&m](const Json& a) {
    // Results that can hold different COM types go through com_value_to_json and not the Json
    // constructor, so they leave in the same wire form that value_arg reads.
    return platform::sim::com_value_to_json(m.app_calculation(handle_arg(a)));
  });
  add("app.calculation_state", [&m](const Json& a) {
    return platform::sim::com_value_to_json(m.app_calculation_state(handle_arg(a)));
  });
  add("app.workbooks_count",
      [&m](const Json& a) { return Json(m.app_workbooks_count(handle_arg(a))); });
  add("app.workbooks_item", [&m](const Json& a) {
    return Json(m.app_workbooks_item(handle_arg(a), static_cast<long>(arg_int(a, "position"))));
  });
  add("wb.name", [&m](const Json& a) { return Json(m.wb_name(handle_arg(a))); });
  add("wb.full_name", [&m](const Json& a) { return Json(m.wb_full_name(handle_arg(a))); });
  add("wb.application", [&m](const Json& a) { return Json(m.wb_application(handle_arg(a))); });
  add("wb.worksheets",
      [&m](const Json& a) { return Json(m.wb_worksheets(handle_arg(a), arg_string(a, "sheet"))); });
  add("wb.worksheets_count",
      [&m](const Json& a) { return Json(m.wb_worksheets_count(handle_arg(a))); });
  add("wb.worksheets_item", [&m](const Json& a) {
    return Json(m.wb_worksheets_item(handle_arg(a), static_cast<long>(arg_int(a, "position"))));
  });
  add("wb.active_sheet", [&m](const Json& a) { return Json(m.wb_active_sheet(handle_arg(a))); });
  add("ws.name", [&m](const Json& a) { return Json(m.ws_name(handle_arg(a))); });
  add("ws.range_value", [&m](const Json& a) {
    return platform::sim::com_value_to_json(
        m.ws_range_value(handle_arg(a), arg_string(a, "address")));
  });
  add("ws.set_range_value", [&m](const Json& a) {
    m.ws_set_range_value(handle_arg(a), arg_string(a, "address"), value_arg(a));
    return Json();
  });

  // Scripting.
  add("open", [&m](const Json& a) {
    // The spec is filled and checked before open_workbook is called, so an argument refused on the
    // way there leaves no workbook open.
    ExcelWorkbookSpec spec;
    spec.full_name = arg_string(a, "full_name");
    // Falls back to the value the spec was constructed with, so the default sheet name is kept in
    // one place.
    spec.sheet = arg_string_or(a, "sheet", spec.sheet);
    if (a.contains("other_sheets")) {
      // A present null is not treated as absent here, unlike for yield below: it fails the array
      // test, and so does a single text.
      const Json& others = a["other_sheets"];
      if (!others.is_array()) throw BadRequest("Argument other_sheets must be a list of texts");
      for (const Json& s : others) {
        if (!s.is_string()) throw BadRequest("Argument other_sheets must be a list of texts");
        spec.other_sheets.push_back(s.get<std::string>());
      }
    }
    spec.yield_cell = arg_string_or(a, "yield_cell", "");
    spec.pnl_cell = arg_string_or(a, "pnl_cell", "");
    spec.pnl_slope = arg_number_or(a, "pnl_slope", 0.0);
    spec.pnl_offset = arg_number_or(a, "pnl_offset", 0.0);
    // Absent and null both leave spec.yield as the spec was constructed, which keeps "no yield
    // given" apart from a yield of 0.
    if (a.contains("yield") && !a["yield"].is_null()) spec.yield = arg_number_or(a, "yield", 0.0);
    spec.instance = static_cast<int>(arg_int_or(a, "instance", 1));
    m.open_workbook(spec);
    // The delay belongs to the application instance and not to the workbook, so it goes to the
    // instance just used for opening. When it is left out, no delay is set and this handler does
    // not disturb the instance's present one.
    if (a.contains("recalc_delay")) {
      m.set_recalc_delay(arg_number_or(a, "recalc_delay", 0.0), spec.instance);
    }
    return Json();
  });
  add("close", [&m](const Json& a) {
    m.close_workbook(arg_string(a, "workbook"));
    return Json();
  });
  add("quit", [&m](const Json& a) {
    m.quit_application(static_cast<int>(arg_int_or(a, "instance", 1)));
    return Json();
  });
  add("set_calculation", [&m](const Json& a) {
    m.set_calculation(calculation_arg(a), static_cast<int>(arg_int_or(a, "instance", 1)));
    return Json();
  });
  add("set_recalc_delay", [&m](const Json& a) {
    // Without this test arg_number_or would supply 0.0, and a misspelt argument name would quietly
    // set the delay to zero.
    if (!a.contains("seconds")) throw BadRequest("Missing argument: seconds");
    m.set_recalc_delay(arg_number_or(a, "seconds", 0.0),
                       static_cast<int>(arg_int_or(a, "instance", 1)));
    return Json();
  });
  add("freeze", [&m](const Json& a) {
    // Leaving out frozen means freeze; resuming needs an explicit false.
    m.set_frozen(arg_string(a, "workbook"), arg_bool_or(a, "frozen", true));
    return Json();
  });
  add("show_error", [&m](const Json& a) {
    // Stays empty when seconds is absent or null, so the model can tell an error without a time
    // limit from one with a limit of 0.
    std::optional<double> seconds;
    if (a.contains("seconds") && !a["seconds"].is_null()) {
      seconds = arg_number_or(a, "seconds", 0.0);
    }
    m.show_error(arg_string(a, "workbook"), error_code_arg(a), seconds);
    return Json();
  });
  add("clear_error", [&m](const Json& a) {
    m.clear_error(arg_string(a, "workbook"));
    return Json();
  });
  add("set_active_sheet", [&m](const Json& a) {
    m.set_active_sheet(arg_string(a, "workbook"), arg_string_or(a, "sheet", ""));
    return Json();
  });
  add("set_cell", [&m](const Json& a) {
    m.set_cell(arg_string(a, "workbook"), arg_string(a, "sheet"), arg_string(a, "address"),
               value_arg(a));
    return Json();
  });
  add("cell", [&m](const Json& a) {
    return platform::sim::com_value_to_json(
        m.cell(arg_string(a, "workbook"), arg_string(a, "sheet"), arg_string(a, "address")));
  });
  add("workbooks", [&m](const Json&) {
    // An array from the start, so that no open workbooks answers [] and not null.
    Json list = Json::array();
    for (const auto& wb : m.workbooks()) {
      list.push_back(Json{{"name", wb.name},
                          {"full_name", wb.full_name},
                          {"instance", wb.instance},
                          {"sheets", wb.sheets}});
    }
    return list;
  });
  add("fault.add", [&m](const Json& a) {
    ComFault f;
    f.op = arg_string(a, "op");
    f.hresult = hresult_arg(a);
    f.description = arg_string_or(a, "description", "");
    // An untimed fault defaults to one call. A timed one defaults to a count of 0, so that the
    // time is the limit given; with times 2 and for_seconds 5 the model receives both. The
    // selector in faults.cpp marks a missing count with -1 instead, so the two conventions must
    // not be mixed.
    bool timed = a.contains("for_seconds") && !a["for_seconds"].is_null();
    f.calls = static_cast<int>(arg_int_or(a, "times", timed ? 0 : 1));
    if (timed) f.seconds = arg_number_or(a, "for_seconds", 0.0);
    // Kept in 64 bits until the range is checked, so that a huge nth is refused and not narrowed
    // into some other valid number.
    std::int64_t nth = arg_int_or(a, "nth", 1);
    if (nth < 1 || nth > (1 << 30)) throw BadRequest("nth must be 1 or more");
    f.nth = static_cast<int>(nth);
    if (a.contains("match") && !a["match"].is_null()) f.match = a["match"];
    f.workbook = arg_string_or(a, "workbook", "");
    // Tests presence alone, unlike match above: a null value is still a value for the faulted read
    // to answer with.
    if (a.contains("value")) f.value = value_arg(a);
    m.inject_fault(f);
    return Json();
  });
  add("fault.clear", [&m](const Json&) {
    m.clear_faults();
    return Json();
  });

  // The callback fetches the arguments whenever the model asks, so the model sees those of the
  // request being served and not a copy from registration time.
  m.set_request_args([&d]() -> const Json& { return d.current_args(); });
  d.add_snapshot([&m] { return m.snapshot(); });
  // The section name is the key that the excel-stats command looks up in the answer to stats, so
  // the two must stay equal.
  d.add_stats("excel", [&m] { return stats_json(m.stats()); });
}

// ---------------------------------------------------------------------------------------------
// Command line

namespace {

// A cell value typed on the command line: a number when it reads as one, else text, unless
// --type says otherwise.
Json cli_value(const CommandContext& c, const std::string& text) {
  // The result is in the wire form that value_arg reads: null for empty, a tagged object for a
  // double or an error, plain JSON for text and bool. In auto mode a bool or an error is not
  // recognised, so "true" and "#N/A" are stored as text unless --type says otherwise.
  std::string type = c.option_or("type", "auto");
  // Decided before the text is looked at: the command still requires a VALUE, but its content is
  // ignored.
  if (type == "empty") return Json();
  if (type == "text") return Json(text);
  if (type == "bool") {
    if (text != "true" && text != "false") throw CliError("A bool is true or false", 2);
    return Json(text == "true");
  }
  if (type == "error") {
    // This runs before any call is made, so the dispatcher's exception has to be turned into a
    // command-line one here.
    try {
      return Json{{"error", cell_error_from_text(text)}};
    } catch (const BadRequest& e) {
      throw CliError(e.what(), 2);
    }
  }
  if (type != "auto" && type != "number") throw CliError("Unknown --type " + type, 2);
  try {
    // stod stops at the first character it cannot use, so the length check is what demands a whole
    // number. "1e3" uses all 3 characters and becomes {"double": 1000.0}; "12abc" uses 2 of 5 and
    // is not taken as a number.
    std::size_t used = 0;
    double d = std::stod(text, &used);
    if (used == text.size()) return Json{{"double", d}};
  } catch (const std::exception&) {
  }
  // Reached when nothing converted, when the number was out of range for a double, or when
  // characters were left over. Auto mode then keeps the text.
  if (type == "number") throw CliError("Not a number: " + text, 2);
  return Json(text);
}

// Leaves the key out when the option is not given, so the handler's own default, instance 1,
// applies. args is a copy, so the caller's object does not change.
Json with_instance(const CommandContext& c, Json args) {
  if (c.has("instance")) args["instance"] = c.int_option("instance");
  return args;
}

void print_done(const CommandContext& c) {
  *c.out << "ok\n";
}

}  // namespace

// An entry holds the name, the usage text, the options, the least and greatest number of
// positional arguments, and the action. Actions index positional directly, so the least number
// must cover each index they use without a size test.
void add_excel_commands(CommandRegistry& r) {
  r.add({"excel-open",
         "FULL_NAME [--sheet S] [--other-sheets A,B] [--yield-cell C7 --pnl-cell F7 --slope A "
         "--offset B] [--yield Y] [--instance N] [--delay SECONDS]   open a workbook; its P&L "
         "cell holds A * yield + B",
         {"sheet", "other-sheets", "yield-cell", "pnl-cell", "slope", "offset", "yield", "instance",
          "delay"},
         1,
         1,
         [](CommandContext& c) {
           // Options that were not typed are left out of args so that the handler's defaults
           // apply. Several names change on the way: --slope becomes pnl_slope, --offset
           // pnl_offset and --delay recalc_delay.
           Json args{{"full_name", c.positional[0]}};
           if (c.has("sheet")) args["sheet"] = c.option("sheet");
           if (c.has("other-sheets")) {
             Json others = Json::array();
             std::stringstream list(c.option("other-sheets"));
             // Splits at commas without trimming: "A,B" gives two names, "A, B" keeps the space in
             // the second, and "A,,B" has an empty name in the middle.
             for (std::string s; std::getline(list, s, ',');) others.push_back(s);
             args["other_sheets"] = others;
           }
           if (c.has("yield-cell")) args["yield_cell"] = c.option("yield-cell");
           if (c.has("pnl-cell")) args["pnl_cell"] = c.option("pnl-cell");
           if (c.has("slope")) args["pnl_slope"] = c.number_option("slope");
           if (c.has("offset")) args["pnl_offset"] = c.number_option("offset");
           if (c.has("yield")) args["yield"] = c.number_option("yield");
           if (c.has("delay")) args["recalc_delay"] = c.number_option("delay");
           c.call("excel.open", with_instance(c, args));
           print_done(c);
         }});
  r.add({"excel-close",
         "WORKBOOK   close a workbook (its objects answer disconnected)",
         {},
         1,
         1,
         [](CommandContext& c) {
           c.call("excel.close", Json{{"workbook", c.positional[0]}});
           print_done(c);
         }});
  r.add({"excel-quit",
         "[--instance N]   end the application and its workbooks",
         {"instance"},
         0,
         0,
         [](CommandContext& c) {
           c.call("excel.quit", with_instance(c, Json::object()));
           print_done(c);
         }});
  r.add({"excel-calc",
         "automatic|manual|semiautomatic [--instance N]   set the calculation mode",
         {"instance"},
         1,
         1,
         [](CommandContext& c) {
           c.call("excel.set_calculation", with_instance(c, Json{{"mode", c.positional[0]}}));
           print_done(c);
         }});
  r.add({"excel-delay",
         "SECONDS [--instance N]   set the recalculation delay",
         {"instance"},
         1,
         1,
         [](CommandContext& c) {
           // The 0.0 is a placeholder that is never sent: it is either replaced by the parsed
           // number or the error ends the command before the call.
           Json args{{"seconds", 0.0}};
           try {
             args["seconds"] = std::stod(c.positional[0]);
           } catch (const std::exception&) {
             throw CliError("Not a number: " + c.positional[0], 2);
           }
           c.call("excel.set_recalc_delay", with_instance(c, args));
           print_done(c);
         }});
  r.add({"excel-freeze",
         "WORKBOOK on|off   stop or resume recalculation (stale output)",
         {},
         2,
         2,
         [](CommandContext& c) {
           // Checked here because the comparison below would take a typing slip such as "onn" for
           // off and resume recalculation.
           if (c.positional[1] != "on" && c.positional[1] != "off") {
             throw CliError("excel-freeze needs on or off", 2);
           }
           c.call("excel.freeze",
                  Json{{"workbook", c.positional[0]}, {"frozen", c.positional[1] == "on"}});
           print_done(c);
         }});
  r.add({"excel-error",
         "WORKBOOK CODE|clear [--for SECONDS]   show an error value (#N/A, ...) "
         "in the P&L cell",
         {"for"},
         2,
         2,
         [](CommandContext& c) {
           // The word clear is reserved in the CODE position, so it is tested before the argument
           // is sent on as an error code.
           if (c.positional[1] == "clear") {
             c.call("excel.clear_error", Json{{"workbook", c.positional[0]}});
           } else {
             Json args{{"workbook", c.positional[0]}, {"code", c.positional[1]}};
             if (c.has("for")) args["seconds"] = c.number_option("for");
             c.call("excel.show_error", args);
           }
           print_done(c);
         }});
  r.add({"excel-set-cell",
         "WORKBOOK SHEET CELL VALUE [--type auto|number|text|bool|error|empty]   write a cell",
         {"type"},
         4,
         4,
         [](CommandContext& c) {
           c.call("excel.set_cell", Json{{"workbook", c.positional[0]},
                                         {"sheet", c.positional[1]},
                                         {"address", c.positional[2]},
                                         {"value", cli_value(c, c.positional[3])}});
           print_done(c);
         }});
  r.add(
      {"excel-cell", "WORKBOOK SHEET CELL   print a cell's value", {}, 3, 3, [](CommandContext& c) {
         print_result(*c.out, c.call("excel.cell", Json{{"workbook", c.positional[0]},
                                                        {"sheet", c.positional[1]},
                                                        {"address", c.positional[2]}}));
       }});
  r.add({"excel-list", "   list the open workbooks", {}, 0, 0, [](CommandContext& c) {
           print_result(*c.out, c.call("excel.workbooks"));
         }});
  r.add({"excel-fault",
         "add OP [--hresult H] [--text T] [--times N] [--for SECONDS] [--nth N] [--match JSON] "
         "[--workbook W] [--value JSON] | clear   fail COM calls, or make a read answer VALUE "
         "(OP: an operation, a family such as ws.*, or * for every call into the application)",
         {"hresult", "text", "times", "for", "nth", "match", "workbook", "value"},
         1,
         2,
         [](CommandContext& c) {
           const std::string& verb = c.positional[0];
           if (verb == "clear") {
             c.call("excel.fault.clear");
           } else if (verb == "add" && c.positional.size() == 2) {
             // With no options, the handler's defaults make this a single failure of the next
             // matching call with the retry-later HRESULT.
             Json args{{"op", c.positional[1]}};
             if (c.has("hresult")) args["hresult"] = c.option("hresult");
             if (c.has("text")) args["description"] = c.option("text");
             if (c.has("times")) args["times"] = c.int_option("times");
             if (c.has("for")) args["for_seconds"] = c.number_option("for");
             if (c.has("nth")) args["nth"] = c.int_option("nth");
             if (c.has("match")) args["match"] = c.json_option("match");
             if (c.has("workbook")) args["workbook"] = c.option("workbook");
             if (c.has("value")) args["value"] = c.json_option("value");
             c.call("excel.fault.add", args);
           } else {
             throw CliError("excel-fault needs add OP or clear", 2);
           }
           print_done(c);
         }});
  // Asks for the dispatcher's whole statistics and prints the section that register_methods added.
  r.add({"excel-stats",
         "   COM reference and initialisation counts",
         {},
         0,
         0,
         [](CommandContext& c) { print_result(*c.out, c.call("stats").at("excel")); }});
}

}  // namespace orvane::simdesk
