// The send-timing table sent_perf.csv: one row per sent message with the times measured for it,
// beside the watcher log.
//
// CSV: UTF-8, comma-separated, a field quoted only when it holds a comma, a double quote, CR or
// LF (inner double quotes doubled), every row ending in a bare LF; the first row is the header.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

inline constexpr std::array<std::string_view, 8> COLUMNS = {
    "ts", "total_ms", "excel_ms", "send_ms", "mode", "looking_for", "raw_line", "sent_message"};
inline constexpr std::array<std::string_view, 3> MS_FIELDS = {"total_ms", "excel_ms", "send_ms"};

// The folder of `log_path` joined with "sent_perf.csv". Touches no file.
std::filesystem::path sent_perf_path(const std::filesystem::path& log_path);

struct SentPerfRow {
  std::int64_t mode = 0;
  std::string looking_for;
  std::string raw_line;
  std::string sent_message;
  double total_ms = 0;
  double excel_ms = 0;
  double send_ms = 0;
  // The row's time; absent: the time of the append. Written as local time to the second.
  std::optional<std::chrono::system_clock::time_point> ts;
};

// Appends one row (and the header first when the file is missing or empty), creating the
// folder. A file-system failure is logged at ERROR as "Failed to append sent perf log <path>:
// <error>" and the row is dropped; the call then returns normally.
void append_sent(const std::filesystem::path& path, const SentPerfRow& row);

// A short report of counts, means and medians per timing column and of total_ms per mode, or
// "No sent perf log: <path>" / "No sent perf rows: <path>". Raises base::OSError when the file
// cannot be read, base::UnicodeError when it is not UTF-8 and base::ValueError when a timing
// cell is not a number.
std::string summarize(const std::filesystem::path& path);

// Milliseconds with exactly one digit after the point, the nearest to the exact value, ties to
// even: 812.45 -> "812.5", 2.25 -> "2.2", 1234 -> "1234.0", -0.04 -> "-0.0".
std::string _ms(double value);

using CsvRecord = std::map<std::string, std::string, std::less<>>;
// The numbers of one column, in row order; empty (or white-space) cells are skipped, and a
// cell that is not a number raises base::ValueError.
std::vector<double> _floats(const std::vector<CsvRecord>& rows, std::string_view key);
// "<label> count=0" or "<label> count=<n> mean=<mean> median=<median>".
std::string _stats_line(std::string_view label, const std::vector<double>& values);

}  // namespace orvane::core
