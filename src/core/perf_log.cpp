/*
 * Appends timing rows to a CSV table and turns that table back into a short text report. The
 * writing side builds a row in memory, puts the header before it when the file is missing or
 * empty, and sends file errors to the program logger. The reading side parses the whole file, keys
 * each cell by its header name, then passes columns through _floats and _stats_line. Nothing is
 * kept between calls: the file alone links the two sides.
 */
#include "core/perf_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/error.h"
#include "base/file.h"
#include "base/format.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "core/logger.h"

namespace fs = std::filesystem;

namespace orvane::core {
namespace {

// For example, the field a "b", c is written as "a ""b"", c", while plain text passes through
// unchanged.
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_csv_row(std::string& out, const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += '\n';
}

// Rows of CSV text in the writer's dialect, read leniently: rows end in LF, CR LF or CR; a
// quoted field may span lines; a quote inside an unquoted field is kept as it is; text after a
// closing quote joins the field. A line with nothing on it gives an empty row.
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool in_quotes = false;
  bool field_begun = false;  // the current field has content or opened with a quote
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
    field_begun = false;
  };
  // The test keeps a blank line as a row without cells. After a comma the row is no longer empty,
  // so "a," gives two cells, the second one empty.
  auto end_row = [&] {
    if (field_begun || !row.empty()) end_field();
    rows.push_back(std::move(row));
    row.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one character; the extra step past its twin keeps that from
        // closing the field.
        field += '"';
        ++i;
      } else {
        in_quotes = false;
      }
    } else if (c == '"' && !field_begun) {
      in_quotes = true;
      // Set before any content arrives, so a row holding only "" still counts as having one empty
      // cell.
      field_begun = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n' || c == '\r') {
      // CR LF is taken as one line end; otherwise each such row would be followed by an empty one.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      field += c;
      field_begun = true;
    }
  }
  // Keeps a last row that has no line end. After a final line end nothing is pending, so no extra
  // row appears.
  if (field_begun || !row.empty() || in_quotes) end_row();
  return rows;
}

// The cut at 19 is 10 characters of date, the T and 8 of time.
std::string local_seconds(std::chrono::system_clock::time_point t) {
  // "YYYY-MM-DDTHH:MM:SS" without the offset of the shared stamp.
  return base::format_local_timestamp(t).substr(0, 19);
}

}  // namespace

// A bare file name has an empty parent, which leaves the relative path "sent_perf.csv".
fs::path sent_perf_path(const fs::path& log_path) {
  return log_path.parent_path() / "sent_perf.csv";
}

std::string _ms(double value) {
  return fmt::format("{:.1f}", value);
}

void append_sent(const fs::path& path, const SentPerfRow& row) {
  try {
    const fs::path dir = path.parent_path();
    std::error_code ec;
    if (!dir.empty()) base::make_dirs(dir);
    // The size is asked only of a regular file. If that query fails it yields the largest value,
    // not 0, so no header is added.
    const bool header_due = !fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0;

    std::string content;
    if (header_due) append_csv_row(content, {COLUMNS.begin(), COLUMNS.end()});
    // The row takes views, so the formatted cells live in named locals until they are copied into
    // content. Their order below must follow COLUMNS.
    const std::string ts = local_seconds(row.ts.value_or(std::chrono::system_clock::now()));
    const std::string total = _ms(row.total_ms);
    const std::string excel = _ms(row.excel_ms);
    const std::string send = _ms(row.send_ms);
    const std::string mode = base::format_int(row.mode);
    append_csv_row(content,
                   {ts, total, excel, send, mode, row.looking_for, row.raw_line, row.sent_message});
    // Header and row in one write: a reader never meets a header without its first row.
    base::append_file(path, content);
  } catch (const base::OSError& e) {
    get_logger().error("Failed to append sent perf log {}: {}", path.string(), e.what());
  } catch (const fs::filesystem_error& e) {
    get_logger().error("Failed to append sent perf log {}: {}", path.string(), e.what());
  }
}

// Records without the key or with a blank cell are skipped, so positions in the result need not
// match those in rows.
std::vector<double> _floats(const std::vector<CsvRecord>& rows, std::string_view key) {
  std::vector<double> values;
  for (const CsvRecord& row : rows) {
    const auto it = row.find(key);
    if (it == row.end()) continue;
    const std::string cell = base::strip(it->second);
    if (cell.empty()) continue;
    const std::optional<double> value = base::parse_number_text(cell);
    if (!value)
      throw base::ValueError("could not convert string to float: " + base::quote_text(cell));
    values.push_back(*value);
  }
  return values;
}

std::string _stats_line(std::string_view label, const std::vector<double>& values) {
  if (values.empty()) return fmt::format("{} count=0", label);
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  // Sorting works on a copy because the caller's values are const.
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // With 1, 2, 3, 10 the median is (2 + 3) / 2 = 2.5; with three values it is sorted[1].
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return fmt::format("{} count={} mean={} median={}", label, n, _ms(mean), _ms(median));
}

std::string summarize(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) {
    return "No sent perf log: " + path.string();
  }
  const std::string text = base::read_file(path);
  if (!base::is_valid_utf8(text)) {
    throw base::UnicodeError("'utf-8' codec can't decode the file " + path.string());
  }
  std::vector<std::vector<std::string>> rows = parse_csv(text);
  std::vector<CsvRecord> records;
  if (!rows.empty()) {
    const std::vector<std::string>& header = rows.front();
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (rows[r].empty()) continue;
      CsvRecord record;
      for (std::size_t i = 0; i < header.size(); ++i) {
        // A short row is padded with empty cells, and cells beyond the header are dropped. If a
        // header name repeats, the later column wins.
        record[header[i]] = i < rows[r].size() ? rows[r][i] : std::string();
      }
      records.push_back(std::move(record));
    }
  }
  // Reached with a header alone as well as with blank lines only.
  if (records.empty()) return "No sent perf rows: " + path.string();

  std::vector<std::string> lines{"file=" + path.string()};
  for (std::string_view column : MS_FIELDS)
    lines.push_back(_stats_line(column, _floats(records, column)));

  std::vector<std::string> modes;
  for (const CsvRecord& record : records) {
    const auto it = record.find("mode");
    const std::string mode = it == record.end() ? std::string() : base::strip(it->second);
    if (!mode.empty()) modes.push_back(mode);
  }
  // unique removes only neighbouring duplicates, so the sort must come first. The order is that of
  // text: "10" comes before "2".
  std::sort(modes.begin(), modes.end());
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
  for (const std::string& mode : modes) {
    std::vector<CsvRecord> subset;
    for (const CsvRecord& record : records) {
      const auto it = record.find("mode");
      // Compared after the same strip that built the list, so " 1" and "1" fall under one mode.
      if (it != record.end() && base::strip(it->second) == mode) subset.push_back(record);
    }
    lines.push_back(_stats_line("mode=" + mode + " total_ms", _floats(subset, "total_ms")));
  }

  std::string report;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) report += '\n';
    report += lines[i];
  }
  return report;
}

}  // namespace orvane::core
