/*
 * Simulates a spreadsheet application and the COM calls a client makes to it, with the whole state
 * held in d_ under one mutex. The scripting methods open workbooks, write cells and inject faults,
 * and report mistakes as ValueError. The COM methods hand out numbered handles, check thread,
 * handle and fault in turn, then look up the live object and report failures as ComError. Both
 * sides meet in write_cell and read_cell, where a written yield leads to a new P&L value. Time is
 * not driven by a timer: due results and expired errors are applied when a method next looks at
 * the book.
 */
#include "simdesk/excel_model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/text.h"

namespace orvane::simdesk {

using platform::ComError;
using platform::ComValue;

// The operations a fault can be set on. Each name has to equal the text its method passes to
// check_fault or call_on; inject_fault refuses a pattern that covers none of them.
const std::vector<std::string> EXCEL_COM_OPS = {
    "com.available",
    "com.initialize",
    "com.uninitialize",
    "com.bind",
    "com.active_object",
    "rot.get",
    "rot.enum",
    "rot.bind_context",
    "rot.next",
    "rot.display_name",
    "rot.get_object",
    "app.calculation",
    "app.calculation_state",
    "app.workbooks_count",
    "app.workbooks_item",
    "wb.name",
    "wb.full_name",
    "wb.application",
    "wb.worksheets",
    "wb.worksheets_count",
    "wb.worksheets_item",
    "wb.active_sheet",
    "ws.name",
    "ws.range_value",
    "ws.set_range_value",
};

namespace {

// The names are indexed by the numeric value of a handle's Kind, so their order must follow that
// enum.
const char* kind_name(int kind) {
  static const char* NAMES[] = {"application", "workbook", "worksheet",   "rot",
                                "enumerator",  "moniker",  "bind_context"};
  return NAMES[kind];
}

// Whether a fault's op pattern covers an operation. "*" covers the calls that reach the
// application, not the COM runtime's own (initialisation, the table and its monikers).
bool op_matches(const std::string& pattern, const std::string& op) {
  if (pattern == "*") {
    return op == "com.bind" || op == "com.active_object" || op == "rot.get_object" ||
           op.rfind("app.", 0) == 0 || op.rfind("wb.", 0) == 0 || op.rfind("ws.", 0) == 0;
  }
  if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    // The dot stays part of the compared prefix: "wb.*" compares the three characters "wb.", so it
    // covers "wb.name" but not "ws.name".
    return op.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == op;
}

// A pattern is valid when it covers at least one known operation, which catches misspellings that
// would otherwise give a fault that cannot fire.
bool valid_op_pattern(const std::string& pattern) {
  return std::any_of(EXCEL_COM_OPS.begin(), EXCEL_COM_OPS.end(),
                     [&](const std::string& op) { return op_matches(pattern, op); });
}

// Windows file names compare without regard to letter case; both separators name folders.
std::string path_key(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return base::to_lower(p);
}

// A name without a separator is returned whole.
std::string file_name_of(const std::string& full_name) {
  auto pos = full_name.find_last_of("\\/");
  return pos == std::string::npos ? full_name : full_name.substr(pos + 1);
}

// A 1-based collection position as an index; a position outside the collection is refused as
// the application refuses it.
std::size_t index_of(long position, std::size_t count) {
  // With three members, positions 1 to 3 become 0 to 2, while 0 and 4 are refused. The lower bound
  // is tested first, before the cast to an unsigned type.
  if (position < 1 || static_cast<std::size_t>(position) > count) {
    throw ComError(platform::HR_DISP_E_BADINDEX);
  }
  return static_cast<std::size_t>(position - 1);
}

// The COM side answers a malformed cell address with this error, where the scripting side throws
// ValueError for the same mistake.
ComError bad_address() {
  return ComError(platform::HR_XL_E_EXCEPTION, "Exception occurred.");
}

// The yield as the formula sees it: numbers as they are, an empty cell as 0, booleans as 0/1,
// numeric text coerced; an error value passes through; other text is #VALUE!.
ComValue formula_value(const ComValue& yield, double slope, double offset) {
  double y = 0.0;
  switch (yield.kind()) {
    case ComValue::Kind::EMPTY:
      break;
    case ComValue::Kind::BOOLEAN:
      y = yield.as_bool() ? 1.0 : 0.0;
      break;
    case ComValue::Kind::INTEGER:
      y = static_cast<double>(yield.as_int());
      break;
    case ComValue::Kind::DOUBLE:
      y = yield.as_double();
      break;
    case ComValue::Kind::ERROR_CODE:
      return yield;
    case ComValue::Kind::TEXT: {
      const std::string& t = yield.as_text();
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it on success, so an old value would
      // make good text look bad.
      errno = 0;
      y = std::strtod(t.c_str(), &end);
      while (end && *end == ' ') ++end;
      // Trailing spaces have been skipped, so "4.5 " is a number. Empty text, text without a
      // leading number, leftovers as in "4.5x" and out-of-range numbers become #VALUE!.
      if (t.empty() || end == t.c_str() || *end != '\0' || errno != 0) {
        return ComValue::error(platform::XL_ERR_VALUE);
      }
      break;
    }
    case ComValue::Kind::OTHER:
      return ComValue::error(platform::XL_ERR_VALUE);
  }
  return ComValue::real(slope * y + offset);
}

}  // namespace

// Accepts one of the short names or a number in decimal, hexadecimal or octal notation. Text that
// is neither gives nullopt, so the caller decides how to report it.
std::optional<std::int32_t> hresult_from_text(const std::string& text) {
  static const std::map<std::string, std::int32_t> NAMES = {
      {"busy", platform::HR_RPC_E_SERVERCALL_RETRYLATER},
      {"rejected", platform::HR_RPC_E_CALL_REJECTED},
      {"server-unavailable", platform::HR_RPC_S_SERVER_UNAVAILABLE},
      {"unknown-interface", platform::HR_RPC_S_UNKNOWN_IF},
      {"disconnected", platform::HR_RPC_E_DISCONNECTED},
      {"syntax", platform::HR_MK_E_SYNTAX},
      {"unavailable", platform::HR_MK_E_UNAVAILABLE},
      {"bad-index", platform::HR_DISP_E_BADINDEX},
      {"excel", platform::HR_XL_E_EXCEPTION},
      {"fail", platform::HR_E_FAIL},
      {"changed-mode", platform::HR_RPC_E_CHANGED_MODE},
  };
  if (auto it = NAMES.find(text); it != NAMES.end()) return it->second;
  try {
    std::size_t used = 0;
    long long n = std::stoll(text, &used, 0);
    // The range spans the signed and the unsigned 32-bit form, since both are usual for an
    // HRESULT. The casts keep the bits, so 4294967295 and -1 both give -1.
    if (used == text.size() && n >= INT32_MIN && n <= static_cast<long long>(UINT32_MAX)) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Gives one spelling per cell, so that addresses can be compared and used as keys: "$b$7" becomes
// "B7". A range such as "A1:B2" is refused because characters remain after the first row number.
std::optional<std::string> normalize_cell_address(const std::string& address) {
  std::string out;
  std::size_t i = 0;
  if (i < address.size() && address[i] == '$') ++i;
  std::size_t letters = 0;
  while (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i]))) {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(address[i])));
    ++i;
    ++letters;
  }
  if (letters == 0 || letters > 3) return std::nullopt;
  // Text order equals column order here because both sides have three letters; shorter columns lie
  // before XFD anyway. "XFD1" passes and "XFE1" does not.
  if (letters == 3 && out.substr(out.size() - 3) > "XFD") return std::nullopt;
  if (i < address.size() && address[i] == '$') ++i;
  std::size_t digits_at = i;
  while (i < address.size() && std::isdigit(static_cast<unsigned char>(address[i]))) ++i;
  std::string digits = address.substr(digits_at, i - digits_at);
  // The limit of seven digits, the length of 1048576, also keeps stol below from overflowing.
  if (i != address.size() || digits.empty() || digits[0] == '0' || digits.size() > 7) {
    return std::nullopt;
  }
  if (std::stol(digits) > 1048576) return std::nullopt;
  return out + digits;
}

ExcelModel::ExcelModel(platform::Clock& clock) : clock_(clock) {}

// ---------------------------------------------------------------------------------------------
// Scripting side

int ExcelModel::running_app_id(int instance) {
  for (auto& [id, app] : d_.apps) {
    if (app.running && app.instance == instance) return id;
  }
  return 0;
}

ExcelModel::App& ExcelModel::app_of_instance(int instance) {
  int id = running_app_id(instance);
  if (id == 0)
    throw base::ValueError("No running application instance " + std::to_string(instance));
  return d_.apps.at(id);
}

// Full paths are tried over all books before bare names, so an exact path wins over another book's
// name. If two open books share a bare name, that name finds the first one; use the path to reach
// the other.
int ExcelModel::book_id(const std::string& workbook) {
  std::string key = path_key(workbook);
  for (auto& [id, book] : d_.books) {
    if (path_key(book.full_name) == key) return id;
  }
  for (auto& [id, book] : d_.books) {
    if (path_key(book.name) == key) return id;
  }
  throw base::ValueError("Workbook not open: " + workbook);
}

ExcelModel::Book& ExcelModel::book_named(const std::string& workbook) {
  return d_.books.at(book_id(workbook));
}

// Compares without regard to letter case and returns null when nothing matches. The pointer refers
// into book.sheets and is good until that list changes.
ExcelModel::Sheet* ExcelModel::find_sheet(Book& book, const std::string& name) {
  std::string key = base::to_lower(name);
  for (auto& sheet : book.sheets) {
    if (base::to_lower(sheet.name) == key) return &sheet;
  }
  return nullptr;
}

// Checks the whole specification and builds the book in a local variable before touching d_, so a
// ValueError leaves the model as it was. Starts the application instance if it is not running yet.
void ExcelModel::open_workbook(const ExcelWorkbookSpec& spec) {
  std::lock_guard lock(mu_);
  if (spec.full_name.empty()) throw base::ValueError("Workbook full name is empty");
  if (spec.sheet.empty()) throw base::ValueError("Sheet name is empty");
  for (auto& [id, book] : d_.books) {
    if (path_key(book.full_name) == path_key(spec.full_name)) {
      throw base::ValueError("Workbook already open: " + spec.full_name);
    }
  }
  Book book;
  book.full_name = spec.full_name;
  book.name = file_name_of(spec.full_name);
  book.sheets.push_back(Sheet{spec.sheet, {}});
  for (const auto& s : spec.other_sheets) {
    if (s.empty()) throw base::ValueError("Sheet name is empty");
    if (find_sheet(book, s)) throw base::ValueError("Duplicate sheet name: " + s);
    book.sheets.push_back(Sheet{s, {}});
  }
  // The yield and P&L cells come as a pair: with one given, the other is empty, fails to normalise
  // and is refused. With neither, the book has plain cells and no formula.
  if (!spec.yield_cell.empty() || !spec.pnl_cell.empty()) {
    auto y = normalize_cell_address(spec.yield_cell);
    auto p = normalize_cell_address(spec.pnl_cell);
    if (!y || !p) throw base::ValueError("Bad yield or P&L cell address");
    // Compared after normalising, so "$a$1" and "A1" count as the same cell.
    if (*y == *p) throw base::ValueError("Yield and P&L cells must differ");
    book.calc_sheet = spec.sheet;
    book.yield_cell = *y;
    book.pnl_cell = *p;
    book.slope = spec.pnl_slope;
    book.offset = spec.pnl_offset;
  }

  int app_id = running_app_id(spec.instance);
  if (app_id == 0) {
    // Applications and books draw their ids from one counter, so an id belongs to one or the
    // other.
    app_id = d_.next_id++;
    d_.apps[app_id].instance = spec.instance;
    d_.rot.push_back(RotEntry{EXCEL_APP_DISPLAY_NAME, true, app_id});
  }
  book.app = app_id;
  // The starting P&L is stored at once, whatever the application's calculation mode or delay, so
  // the book opens with matching cells.
  if (spec.yield && !book.yield_cell.empty()) {
    book.sheets[0].cells[book.yield_cell] = ComValue::real(*spec.yield);
    book.sheets[0].cells[book.pnl_cell] =
        formula_value(ComValue::real(*spec.yield), book.slope, book.offset);
  }
  int id = d_.next_id++;
  // An open book is recorded in three places: the book map, its application's list and the running
  // object table. close_workbook and quit_application have to undo all three.
  d_.books[id] = std::move(book);
  d_.apps.at(app_id).books.push_back(id);
  d_.rot.push_back(RotEntry{spec.full_name, false, id});
}

void ExcelModel::close_workbook(const std::string& workbook) {
  std::lock_guard lock(mu_);
  int id = book_id(workbook);
  // The application is looked up through the book, so the book itself is erased last. The
  // application keeps running even without books, and handles to the closed book stay but then
  // report HR_RPC_E_DISCONNECTED.
  auto& app_books = d_.apps.at(d_.books.at(id).app).books;
  app_books.erase(std::remove(app_books.begin(), app_books.end(), id), app_books.end());
  std::erase_if(d_.rot, [&](const RotEntry& e) { return !e.is_app && e.id == id; });
  d_.books.erase(id);
}

// Closes the instance's books and takes it out of the table. The App record itself stays, marked
// as not running, so that old handles find it and get HR_RPC_S_SERVER_UNAVAILABLE.
void ExcelModel::quit_application(int instance) {
  std::lock_guard lock(mu_);
  int app_id = running_app_id(instance);
  if (app_id == 0)
    throw base::ValueError("No running application instance " + std::to_string(instance));
  App& app = d_.apps.at(app_id);
  for (int id : app.books) d_.books.erase(id);
  app.books.clear();
  app.running = false;
  // The books must already be erased here, because a workbook entry is dropped when its id is no
  // longer in the map.
  std::erase_if(d_.rot, [&](const RotEntry& e) {
    return e.is_app ? e.id == app_id : !d_.books.contains(e.id);
  });
}

void ExcelModel::set_calculation(int mode, int instance) {
  std::lock_guard lock(mu_);
  if (mode != platform::XL_CALCULATION_AUTOMATIC && mode != platform::XL_CALCULATION_MANUAL &&
      mode != platform::XL_CALCULATION_SEMIAUTOMATIC) {
    throw base::ValueError("Unknown calculation mode " + std::to_string(mode));
  }
  App& app = app_of_instance(instance);
  app.calculation = mode;
  // Going to manual leaves books as they are. Going to another mode catches up on yields written
  // under manual, which write_cell marked as dirty.
  if (mode == platform::XL_CALCULATION_MANUAL) return;
  for (int id : app.books) {
    Book& book = d_.books.at(id);
    if (book.dirty) recalculate(book, app);
  }
}

void ExcelModel::set_recalc_delay(double seconds, int instance) {
  std::lock_guard lock(mu_);
  // Written as a negated comparison so that NaN is refused too. The new delay applies from the
  // next recalculation; a result already pending keeps its time.
  if (!(seconds >= 0.0)) throw base::ValueError("Recalculation delay must be 0 or more");
  app_of_instance(instance).recalc_delay = seconds;
}

// A frozen book still stores a written yield but does not recalculate or become dirty. Unfreezing
// therefore leaves the old P&L in place until the yield is written again.
void ExcelModel::set_frozen(const std::string& workbook, bool frozen) {
  std::lock_guard lock(mu_);
  book_named(workbook).frozen = frozen;
}

void ExcelModel::show_error(const std::string& workbook, std::int32_t scode,
                            std::optional<double> seconds) {
  std::lock_guard lock(mu_);
  Book& book = book_named(workbook);
  if (book.pnl_cell.empty()) throw base::ValueError("Workbook has no P&L cell: " + workbook);
  book.shown_error = scode;
  // The error covers the P&L cell on reading without replacing its stored value, which reappears
  // afterwards. With seconds 5 at time 10 it ends at 15; without seconds it stays until
  // clear_error.
  book.error_until = seconds ? std::optional<double>(now() + *seconds) : std::nullopt;
}

void ExcelModel::clear_error(const std::string& workbook) {
  std::lock_guard lock(mu_);
  Book& book = book_named(workbook);
  book.shown_error.reset();
  book.error_until.reset();
}

void ExcelModel::set_active_sheet(const std::string& workbook, const std::string& sheet) {
  std::lock_guard lock(mu_);
  Book& book = book_named(workbook);
  if (sheet.empty()) {
    book.active = -1;
    return;
  }
  Sheet* s = find_sheet(book, sheet);
  if (!s) throw base::ValueError("No sheet " + sheet + " in " + workbook);
  // Kept as an index, not a pointer, so that it remains right when d_ is copied for a snapshot. -1
  // stands for no active sheet.
  book.active = static_cast<int>(s - book.sheets.data());
}

void ExcelModel::set_cell(const std::string& workbook, const std::string& sheet,
                          const std::string& address, const ComValue& value) {
  std::lock_guard lock(mu_);
  Book& book = book_named(workbook);
  Sheet* s = find_sheet(book, sheet);
  if (!s) throw base::ValueError("No sheet " + sheet + " in " + workbook);
  auto addr = normalize_cell_address(address);
  if (!addr) throw base::ValueError("Bad cell address: " + address);
  // Takes the same path as a client's write, so setting the yield cell here also triggers the
  // recalculation rules.
  write_cell(book, *s, *addr, value);
}

ComValue ExcelModel::cell(const std::string& workbook, const std::string& sheet,
                          const std::string& address) {
  std::lock_guard lock(mu_);
  Book& book = book_named(workbook);
  Sheet* s = find_sheet(book, sheet);
  if (!s) throw base::ValueError("No sheet " + sheet + " in " + workbook);
  auto addr = normalize_cell_address(address);
  if (!addr) throw base::ValueError("Bad cell address: " + address);
  // Reads what a client would see, including a shown error in place of the P&L value.
  return read_cell(book, *s, *addr);
}

std::vector<ExcelWorkbookInfo> ExcelModel::workbooks() {
  std::lock_guard lock(mu_);
  std::vector<ExcelWorkbookInfo> out;
  for (auto& [app_id, app] : d_.apps) {
    if (!app.running) continue;
    for (int id : app.books) {
      const Book& book = d_.books.at(id);
      ExcelWorkbookInfo info{book.name, book.full_name, app.instance, {}};
      for (const auto& s : book.sheets) info.sheets.push_back(s.name);
      out.push_back(std::move(info));
    }
  }
  return out;
}

void ExcelModel::inject_fault(const ComFault& fault) {
  std::lock_guard lock(mu_);
  if (!valid_op_pattern(fault.op)) throw base::ValueError("Unknown COM operation: " + fault.op);
  if (fault.calls < 0) throw base::ValueError("Fault call count must be 0 or more");
  if (fault.nth < 1) throw base::ValueError("Fault's first call must be 1 or more");
  if (fault.seconds && !(*fault.seconds >= 0.0)) {
    throw base::ValueError("Fault duration must be 0 or more");
  }
  if (!fault.match.is_object()) throw base::ValueError("Fault's match must be a JSON object");
  // Those three operations are the ones whose methods pick up a value from call_on. The name must
  // be exact, so a value with a pattern such as "ws.*" is refused as well.
  if (fault.value && fault.op != "ws.range_value" && fault.op != "app.calculation" &&
      fault.op != "app.calculation_state") {
    throw base::ValueError(
        "Only ws.range_value, app.calculation and app.calculation_state "
        "can answer a value, not " +
        fault.op);
  }
  CallSelector selector;
  selector.match = fault.match;
  // With nth 3 and calls 2, two matching calls are skipped and the next two are affected. A count
  // of 0 is turned into -1, and a duration becomes an absolute time on the model's clock.
  selector.skip = fault.nth - 1;
  selector.remaining = fault.calls == 0 ? -1 : fault.calls;
  if (fault.seconds) selector.until = now() + *fault.seconds;
  d_.faults.push_back(ActiveFault{fault, selector});
}

// The source supplies the current request's arguments, which faults match on and from which
// calling_thread reads "thread". Without it, arguments are empty and the thread is 0.
void ExcelModel::set_request_args(std::function<const base::Json&()> source) {
  std::lock_guard lock(mu_);
  request_args_ = std::move(source);
}

void ExcelModel::clear_faults() {
  std::lock_guard lock(mu_);
  d_.faults.clear();
}

ComStats ExcelModel::stats() {
  std::lock_guard lock(mu_);
  ComStats s = d_.stats;
  // The live counts are worked out from the open handles at the time of asking, so they cannot
  // drift from the real ones. A handle that a client forgot to release shows up here.
  s.live_references = static_cast<std::int64_t>(d_.handles.size());
  for (const auto& [h, e] : d_.handles) s.live_by_kind[kind_name(static_cast<int>(e.kind))]++;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Cells and recalculation

void ExcelModel::settle(Book& book) {
  if (book.pending_pnl && now() >= book.pending_at) {
    // The sheet is found because a pending result exists only for books whose formula cells were
    // set up together with calc_sheet.
    Sheet* s = find_sheet(book, book.calc_sheet);
    s->cells[book.pnl_cell] = *book.pending_pnl;
    book.pending_pnl.reset();
  }
  if (book.error_until && now() >= *book.error_until) {
    book.shown_error.reset();
    book.error_until.reset();
  }
}

// Computes the P&L from the yield as it is now, even if the result appears later. Needs a book
// with formula cells.
void ExcelModel::recalculate(Book& book, const App& app) {
  book.dirty = false;
  Sheet* s = find_sheet(book, book.calc_sheet);
  auto it = s->cells.find(book.yield_cell);
  ComValue value =
      formula_value(it == s->cells.end() ? ComValue() : it->second, book.slope, book.offset);
  if (app.recalc_delay <= 0.0) {
    s->cells[book.pnl_cell] = value;
    book.pending_pnl.reset();
  } else {
    // A newer result replaces one still waiting and restarts the delay. With delay 2, writes at 10
    // and 11 show nothing at 12 and the second result at 13.
    book.pending_pnl = value;
    book.pending_at = now() + app.recalc_delay;
  }
}

// Expects an already normalised address, since it is compared with the stored yield cell as text.
void ExcelModel::write_cell(Book& book, Sheet& sheet, const std::string& address,
                            const ComValue& value) {
  // A result that is already due must land before this write; otherwise it could later overwrite a
  // value written to the P&L cell now.
  settle(book);
  // Empty values are erased rather than stored, and read_cell gives an empty value for an address
  // that is absent.
  if (value.is_empty()) {
    sheet.cells.erase(address);
  } else {
    sheet.cells[address] = value;
  }
  // Only a write to the yield cell on the formula's own sheet goes on to recalculation; the same
  // address on another sheet is plain data.
  if (book.yield_cell.empty() || address != book.yield_cell ||
      base::to_lower(sheet.name) != base::to_lower(book.calc_sheet) || book.frozen) {
    return;
  }
  const App& app = d_.apps.at(book.app);
  if (app.calculation == platform::XL_CALCULATION_MANUAL) {
    book.dirty = true;
  } else {
    recalculate(book, app);
  }
}

ComValue ExcelModel::read_cell(Book& book, Sheet& sheet, const std::string& address) {
  settle(book);
  // Limited to the P&L cell on its own sheet, so other cells stay readable while the error is
  // shown.
  if (book.shown_error && address == book.pnl_cell &&
      base::to_lower(sheet.name) == base::to_lower(book.calc_sheet)) {
    return ComValue::error(*book.shown_error);
  }
  auto it = sheet.cells.find(address);
  return it == sheet.cells.end() ? ComValue() : it->second;
}

// ---------------------------------------------------------------------------------------------
// COM side: handles, faults, liveness

std::optional<ComValue> ExcelModel::check_fault(const std::string& op, int book) {
  double t = now();
  std::erase_if(d_.faults, [&](const ActiveFault& f) { return f.selector.expired(t); });
  static const base::Json NO_ARGS = base::Json::object();
  const base::Json& args = request_args_ ? request_args_() : NO_ARGS;
  auto on_workbook = [&](const std::string& workbook) {
    auto it = d_.books.find(book);
    // A fault may name its workbook by path or by bare name. It needs the book to be open, so it
    // does not match calls on a book that has been closed.
    return it != d_.books.end() && (path_key(it->second.full_name) == path_key(workbook) ||
                                    path_key(it->second.name) == path_key(workbook));
  };
  for (auto it = d_.faults.begin(); it != d_.faults.end(); ++it) {
    // count() comes last in the chain, so it is reached only for calls that fit the operation, the
    // arguments and the workbook. Moving it forward would count calls the fault does not concern.
    if (!op_matches(it->fault.op, op) || !it->selector.matches(0, args) ||
        (!it->fault.workbook.empty() && !on_workbook(it->fault.workbook)) || !it->selector.count())
      continue;
    // Error and value are copied out first, because erasing the fault invalidates the iterator.
    ComError error(it->fault.hresult, it->fault.description);
    std::optional<ComValue> value = it->fault.value;
    if (it->selector.expired(t)) d_.faults.erase(it);
    if (value) return value;
    throw error;
  }
  return std::nullopt;
}

// 0 means that the thread is unknown: the request has no source, no "thread" member or one that is
// not an integer. The apartment and thread checks are then skipped.
std::int64_t ExcelModel::calling_thread() {
  if (!request_args_) return 0;
  const base::Json& args = request_args_();
  auto it = args.find("thread");
  return it != args.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void ExcelModel::require_apartment() {
  std::int64_t thread = calling_thread();
  if (thread == 0) return;
  auto it = d_.apartments.find(thread);
  if (it == d_.apartments.end() || it->second == 0) {
    throw ComError(platform::HR_CO_E_NOTINITIALIZED);
  }
}

// Looks up a handle for use. A released or unknown handle, one of another kind and one made on a
// different thread each give their own error, tested in that order after the apartment check.
ExcelModel::HandleEntry& ExcelModel::entry(ExcelHandle handle, Kind kind) {
  require_apartment();
  auto it = d_.handles.find(handle);
  if (it == d_.handles.end()) throw ComError(platform::HR_E_POINTER);
  if (it->second.kind != kind) throw ComError(platform::HR_E_NOINTERFACE);
  std::int64_t thread = calling_thread();
  // Handles made without a known thread can be used from any thread that has an apartment.
  if (thread != 0 && it->second.thread != 0 && it->second.thread != thread) {
    throw ComError(platform::HR_RPC_E_WRONG_THREAD);
  }
  return it->second;
}

const ExcelModel::HandleEntry& ExcelModel::call_on(ExcelHandle handle, Kind kind, const char* op,
                                                   std::optional<ComValue>* answer) {
  // The handle is checked before faults, so a call with a bad handle does not use one up. Callers
  // look up the live object afterwards, which means an injected error comes ahead of a closed book
  // or a stopped application.
  const HandleEntry& e = entry(handle, kind);
  auto value = check_fault(op, e.book);
  if (answer != nullptr) *answer = std::move(value);
  return e;
}

ExcelHandle ExcelModel::new_handle(HandleEntry e) {
  // The handle belongs to the thread that obtained it, and entry() holds later calls to that.
  // Numbers count upwards, so a released one does not come to mean another object; a rollback
  // rewinds the counter together with the handles.
  e.thread = calling_thread();
  ExcelHandle h = d_.next_handle++;
  d_.handles.emplace(h, std::move(e));
  d_.stats.acquired++;
  return h;
}

ExcelModel::App& ExcelModel::live_app(const HandleEntry& e) {
  App& app = d_.apps.at(e.app);
  if (!app.running) throw ComError(platform::HR_RPC_S_SERVER_UNAVAILABLE);
  return app;
}

// The application is checked first, so handles left after a quit report
// HR_RPC_S_SERVER_UNAVAILABLE, while a closed book in a running application reports
// HR_RPC_E_DISCONNECTED.
ExcelModel::Book& ExcelModel::live_book(const HandleEntry& e) {
  live_app(e);
  auto it = d_.books.find(e.book);
  if (it == d_.books.end()) throw ComError(platform::HR_RPC_E_DISCONNECTED);
  return it->second;
}

ExcelModel::Sheet& ExcelModel::live_sheet(const HandleEntry& e) {
  Book& book = live_book(e);
  // A worksheet handle stores the sheet's name and is resolved on each use, so it holds no pointer
  // into the book.
  Sheet* s = find_sheet(book, e.sheet);
  if (!s) throw ComError(platform::HR_RPC_E_DISCONNECTED);
  return *s;
}

std::function<void()> ExcelModel::snapshot() {
  std::lock_guard lock(mu_);
  // The action owns a full copy of the state and assigns it without giving it up, so running it
  // twice has the same effect as once. Handles, faults and statistics go back as well; the
  // argument source is outside d_ and stays.
  return [this, saved = d_] {
    std::lock_guard lock(mu_);
    d_ = saved;
  };
}

bool ExcelModel::com_available() {
  std::lock_guard lock(mu_);
  try {
    // COM counts as available unless a fault with an error says otherwise.
    check_fault("com.available");
  } catch (const ComError&) {
    return false;
  }
  return true;
}

std::int32_t ExcelModel::com_initialize() {
  std::lock_guard lock(mu_);
  check_fault("com.initialize");
  d_.stats.initialize_calls++;
  std::int64_t thread = calling_thread();
  if (thread == 0) return platform::HR_S_OK;
  // Initialisations are counted per thread: the first gives S_OK, further ones S_FALSE. An
  // injected error is thrown earlier and leaves both the count and the statistics unchanged.
  return d_.apartments[thread]++ == 0 ? platform::HR_S_OK : platform::HR_S_FALSE;
}

void ExcelModel::com_uninitialize() {
  std::lock_guard lock(mu_);
  // Counted before the fault check, so a failing call appears in the statistics although the
  // thread's count stays.
  d_.stats.uninitialize_calls++;
  check_fault("com.uninitialize");
  require_apartment();
  std::int64_t thread = calling_thread();
  // After two initialisations the apartment remains until the second uninitialise. Removing the
  // entry at zero makes require_apartment refuse the thread's further calls.
  if (thread != 0 && --d_.apartments[thread] == 0) d_.apartments.erase(thread);
}

ExcelHandle ExcelModel::com_bind(const std::string& path) {
  std::lock_guard lock(mu_);
  require_apartment();
  check_fault("com.bind");
  std::string key = path_key(path);
  // The running object table is searched by normalised path, so letter case and the kind of slash
  // do not matter. A file that is not open is not opened but answered with HR_MK_E_UNAVAILABLE.
  for (const auto& e : d_.rot) {
    if (!e.is_app && path_key(e.display_name) == key) {
      return new_handle(HandleEntry{Kind::WORKBOOK, d_.books.at(e.id).app, e.id, {}, {}, 0});
    }
  }
  throw ComError(platform::HR_MK_E_UNAVAILABLE);
}

ExcelHandle ExcelModel::com_active_object(const std::string& prog_id) {
  std::lock_guard lock(mu_);
  require_apartment();
  check_fault("com.active_object");
  if (base::to_lower(prog_id) != base::to_lower(EXCEL_PROG_ID)) {
    throw ComError(platform::HR_CO_E_CLASSSTRING);
  }
  // With several instances running, the one registered first in the table is returned.
  for (const auto& e : d_.rot) {
    if (e.is_app) return new_handle(HandleEntry{Kind::APPLICATION, e.id, 0, {}, {}, 0});
  }
  throw ComError(platform::HR_MK_E_UNAVAILABLE);
}

ExcelHandle ExcelModel::rot_get() {
  std::lock_guard lock(mu_);
  require_apartment();
  check_fault("rot.get");
  return new_handle(HandleEntry{Kind::ROT, 0, 0, {}, {}, 0});
}

ExcelHandle ExcelModel::rot_enum(ExcelHandle rot) {
  std::lock_guard lock(mu_);
  entry(rot, Kind::ROT);
  check_fault("rot.enum");
  HandleEntry e{Kind::ENUMERATOR, 0, 0, {}, {}, 0};
  // The names are copied when the enumerator is made, so workbooks opened or closed later do not
  // change a running enumeration.
  for (const auto& r : d_.rot) e.names.push_back(r.display_name);
  return new_handle(std::move(e));
}

ExcelHandle ExcelModel::rot_bind_context() {
  std::lock_guard lock(mu_);
  require_apartment();
  check_fault("rot.bind_context");
  return new_handle(HandleEntry{Kind::BIND_CONTEXT, 0, 0, {}, {}, 0});
}

ExcelHandle ExcelModel::rot_next(ExcelHandle enumerator) {
  std::lock_guard lock(mu_);
  HandleEntry& e = entry(enumerator, Kind::ENUMERATOR);
  // 0 marks the end. It is answered before the fault check, so reaching the end does not use up a
  // fault.
  if (e.position >= e.names.size()) return 0;
  // A failed Next still moves past its moniker: that moniker is lost to the caller.
  std::string name = e.names[e.position++];
  check_fault("rot.next");
  // A moniker keeps its display name in the sheet field, where rot_display_name and rot_get_object
  // read it.
  return new_handle(HandleEntry{Kind::MONIKER, 0, 0, name, {}, 0});
}

std::string ExcelModel::rot_display_name(ExcelHandle moniker, ExcelHandle bind_context) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = entry(moniker, Kind::MONIKER);
  // Looked up for its checks alone: the bind context must be a live handle of the right kind, but
  // nothing is read from it.
  entry(bind_context, Kind::BIND_CONTEXT);
  check_fault("rot.display_name");
  return e.sheet;
}

ExcelHandle ExcelModel::rot_get_object(ExcelHandle rot, ExcelHandle moniker) {
  std::lock_guard lock(mu_);
  entry(rot, Kind::ROT);
  const std::string name = entry(moniker, Kind::MONIKER).sheet;
  check_fault("rot.get_object");
  for (const auto& e : d_.rot) {
    // The moniker carries a name, not an object, so the table is searched again: a workbook closed
    // since the enumeration ends in HR_MK_E_UNAVAILABLE. Entries of the application itself are
    // found but refused, as this call returns workbooks.
    if (e.display_name != name) continue;
    if (e.is_app) throw ComError(platform::HR_E_NOINTERFACE);
    return new_handle(HandleEntry{Kind::WORKBOOK, d_.books.at(e.id).app, e.id, {}, {}, 0});
  }
  throw ComError(platform::HR_MK_E_UNAVAILABLE);
}

void ExcelModel::release(ExcelHandle handle) {
  std::lock_guard lock(mu_);
  // Releasing an unknown or already released handle is counted instead of thrown, so a test can
  // detect it from the statistics. Neither apartment nor thread is checked here.
  if (d_.handles.erase(handle) == 0) {
    d_.stats.bad_releases++;
  } else {
    d_.stats.released++;
  }
}

ComValue ExcelModel::app_calculation(ExcelHandle app) {
  std::lock_guard lock(mu_);
  std::optional<ComValue> answer;
  const HandleEntry& e = call_on(app, Kind::APPLICATION, "app.calculation", &answer);
  // Looked up even when a fault supplies the answer, so a stopped application still fails.
  const App& a = live_app(e);
  return answer ? *answer : ComValue::integer(a.calculation);
}

ComValue ExcelModel::app_calculation_state(ExcelHandle app) {
  std::lock_guard lock(mu_);
  std::optional<ComValue> answer;
  const HandleEntry& e = call_on(app, Kind::APPLICATION, "app.calculation_state", &answer);
  App& a = live_app(e);
  if (answer) return *answer;
  int state = platform::XL_CALC_DONE;
  for (int id : a.books) {
    Book& book = d_.books.at(id);
    // Results that are due are stored first, so a finished book does not count as calculating.
    settle(book);
    // A waiting result in one book outranks dirty books, whatever their order: one dirty and one
    // waiting give XL_CALC_CALCULATING. Dirty alone, as under manual mode, gives XL_CALC_PENDING.
    if (book.pending_pnl) {
      state = platform::XL_CALC_CALCULATING;
    } else if (book.dirty && state == platform::XL_CALC_DONE) {
      state = platform::XL_CALC_PENDING;
    }
  }
  return ComValue::integer(state);
}

long ExcelModel::app_workbooks_count(ExcelHandle app) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(app, Kind::APPLICATION, "app.workbooks_count");
  return static_cast<long>(live_app(e).books.size());
}

ExcelHandle ExcelModel::app_workbooks_item(ExcelHandle app, long position) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(app, Kind::APPLICATION, "app.workbooks_item");
  App& a = live_app(e);
  // Positions follow the order of opening, and closing a book moves the later ones down by one.
  // The handle stores the book's id, so it stays with its book when that happens.
  int id = a.books[index_of(position, a.books.size())];
  return new_handle(HandleEntry{Kind::WORKBOOK, e.app, id, {}, {}, 0});
}

std::string ExcelModel::wb_name(ExcelHandle wb) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.name");
  return live_book(e).name;
}

std::string ExcelModel::wb_full_name(ExcelHandle wb) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.full_name");
  return live_book(e).full_name;
}

ExcelHandle ExcelModel::wb_application(ExcelHandle wb) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.application");
  // Called for its checks alone: a closed workbook has to fail here even if its application still
  // runs.
  live_book(e);
  return new_handle(HandleEntry{Kind::APPLICATION, e.app, 0, {}, {}, 0});
}

ExcelHandle ExcelModel::wb_worksheets(ExcelHandle wb, const std::string& sheet) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.worksheets");
  Book& book = live_book(e);
  Sheet* s = find_sheet(book, sheet);
  if (!s) throw ComError(platform::HR_DISP_E_BADINDEX);
  // Takes the name from the sheet rather than from the caller, whose spelling may differ in letter
  // case.
  return new_handle(HandleEntry{Kind::WORKSHEET, e.app, e.book, s->name, {}, 0});
}

long ExcelModel::wb_worksheets_count(ExcelHandle wb) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.worksheets_count");
  return static_cast<long>(live_book(e).sheets.size());
}

ExcelHandle ExcelModel::wb_worksheets_item(ExcelHandle wb, long position) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.worksheets_item");
  Book& book = live_book(e);
  const Sheet& s = book.sheets[index_of(position, book.sheets.size())];
  return new_handle(HandleEntry{Kind::WORKSHEET, e.app, e.book, s.name, {}, 0});
}

ExcelHandle ExcelModel::wb_active_sheet(ExcelHandle wb) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(wb, Kind::WORKBOOK, "wb.active_sheet");
  Book& book = live_book(e);
  // No active sheet is answered with handle 0, not with an error, so the caller must test for it
  // before using the result.
  if (book.active < 0) return 0;
  const Sheet& s = book.sheets[static_cast<std::size_t>(book.active)];
  return new_handle(HandleEntry{Kind::WORKSHEET, e.app, e.book, s.name, {}, 0});
}

std::string ExcelModel::ws_name(ExcelHandle ws) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(ws, Kind::WORKSHEET, "ws.name");
  return live_sheet(e).name;
}

ComValue ExcelModel::ws_range_value(ExcelHandle ws, const std::string& address) {
  std::lock_guard lock(mu_);
  std::optional<ComValue> answer;
  const HandleEntry& e = call_on(ws, Kind::WORKSHEET, "ws.range_value", &answer);
  Sheet& sheet = live_sheet(e);
  auto addr = normalize_cell_address(address);
  if (!addr) throw bad_address();
  // The cell is read even when a fault supplies the answer, so a bad address still fails and due
  // results are still stored. The book is present because live_sheet has just found it.
  ComValue value = read_cell(d_.books.at(e.book), sheet, *addr);
  return answer ? *answer : value;
}

void ExcelModel::ws_set_range_value(ExcelHandle ws, const std::string& address,
                                    const ComValue& value) {
  std::lock_guard lock(mu_);
  const HandleEntry& e = call_on(ws, Kind::WORKSHEET, "ws.set_range_value");
  Sheet& sheet = live_sheet(e);
  auto addr = normalize_cell_address(address);
  if (!addr) throw bad_address();
  // Reached after the fault, liveness and address checks, so a call that fails on one of them
  // leaves the cell unchanged. Writing the yield may start a recalculation, whose result can
  // appear later.
  write_cell(d_.books.at(e.book), sheet, *addr, value);
}

}  // namespace orvane::simdesk
