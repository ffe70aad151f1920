#include "core/logger.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace orvane::core {
namespace {

struct Record {
  int level;
  std::string_view message;
  std::chrono::system_clock::time_point created;
  mutable std::string formatted;  // format_line's result, made once for all outputs
};

// "%(asctime)s %(levelname)s %(message)s" with the date format "%Y-%m-%d %H:%M:%S".
const std::string& format_line(const Record& record) {
  if (!record.formatted.empty()) return record.formatted;
  // The shared stamp reads "YYYY-MM-DDTHH:MM:SS+hh:mm"; the log shows date and time only.
  const std::string stamp = base::format_local_timestamp(record.created);
  std::string& line = record.formatted;
  line.reserve(20 + 9 + record.message.size() + 2);
  line.append(stamp, 0, 10).append(" ").append(stamp, 11, 8).append(" ");
  line += level_name(record.level);
  line += ' ';
  line += record.message;
  return line;
}

}  // namespace

// Where records go. Named outside the anonymous namespace: LoggerState, which the header
// declares, holds its outputs by this type.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void emit(const Record& record) = 0;
};

namespace {

// Standard error, one flushed line per record: the formatted line, or the bare message.
class StderrOutput : public LogOutput {
 public:
  explicit StderrOutput(bool bare) : bare_(bare) {}
  void emit(const Record& record) override {
    std::string line = bare_ ? std::string(record.message) : format_line(record);
    line += '\n';
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  bool bare_;
  std::mutex mu_;
};

[[noreturn]] void throw_errno(int code, const fs::path& path) {
  throw base::OSError::from_errno(code, path.string());
}

// The log file, rotated by size before a line that would bring it to max_bytes or beyond.
class RotatingFileOutput : public LogOutput {
 public:
  RotatingFileOutput(fs::path path, std::int64_t max_bytes, int backup_count)
      : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    open();  // raises when the file cannot be opened
  }
  ~RotatingFileOutput() override {
    if (file_) std::fclose(file_);
  }

  void emit(const Record& record) override {
    // The file is written without translation, so the text-mode line end is spelled out.
    const std::string& text = format_line(record);
    std::string line;
    line.reserve(text.size() + 2);
    for (std::size_t start = 0;;) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) {
        line.append(text, start);
        break;
      }
      line.append(text, start, nl - start).append("\r\n");
      start = nl + 1;
    }
    line += "\r\n";
    std::lock_guard lock(mu_);
    try {
      if (!file_) open();  // after a failed rotation
      if (should_rollover(line.size())) rollover();
      if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
          std::fflush(file_) != 0) {
        throw_errno(errno ? errno : EIO, path_);
      }
    } catch (const std::exception& e) {
      // A failed line never reaches the code that logged; it is reported and lost.
      std::string report = "--- Logging error ---\nCould not write to log file: ";
      report += e.what();
      report += "\nMessage: ";
      report += record.message;
      report += '\n';
      std::fwrite(report.data(), 1, report.size(), stderr);
      std::fflush(stderr);
    }
  }

 private:
  void open() {
    errno = 0;
    file_ = platform::open_stdio_file(path_, "ab");
    if (!file_) throw_errno(errno ? errno : EIO, path_);
    // A device or other special file is never rotated; what the name is was settled when it
    // was opened, which spares every line a look-up.
    std::error_code ec;
    const fs::file_status status = fs::status(path_, ec);
    special_ = fs::exists(status) && !fs::is_regular_file(status);
  }

  bool should_rollover(std::size_t line_size) {
    if (max_bytes_ <= 0 || special_) return false;
    // Measured at the end: another writer may have grown the file.
    if (std::fseek(file_, 0, SEEK_END) != 0) throw_errno(errno, path_);
    const long size = std::ftell(file_);
    if (size < 0) throw_errno(errno, path_);
    return static_cast<std::int64_t>(size) + static_cast<std::int64_t>(line_size) >= max_bytes_;
  }

  fs::path backup(int i) const {
    fs::path p = path_;
    p += std::string(".").append(std::to_string(i));
    return p;
  }

  static void remove_if_present(const fs::path& p) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
      fs::remove(p, ec);
      if (ec) throw_errno(ec.value(), p);
    }
  }
  static void rename_or_throw(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw_errno(ec.value(), from);
  }

  void rollover() {
    std::fclose(file_);
    file_ = nullptr;
    if (backup_count_ > 0) {
      std::error_code ec;
      for (int i = backup_count_ - 1; i >= 1; --i) {
        if (fs::exists(backup(i), ec)) {
          remove_if_present(backup(i + 1));
          rename_or_throw(backup(i), backup(i + 1));
        }
      }
      remove_if_present(backup(1));
      if (fs::exists(path_, ec)) rename_or_throw(path_, backup(1));
    }
    open();
  }

  fs::path path_;
  std::int64_t max_bytes_;
  int backup_count_;
  std::FILE* file_ = nullptr;
  bool special_ = false;  // the name is a device or another file that is not regular
  std::mutex mu_;
};

using Outputs = std::vector<std::shared_ptr<LogOutput>>;

}  // namespace

struct LoggerState {
  explicit LoggerState(std::string logger_name) : name(std::move(logger_name)) {}
  std::string name;
  std::mutex mu;
  int level = LOG_NOTSET;
  bool propagate = true;
  Outputs outputs;
};

namespace {

// The process-wide default: threshold WARNING and no output until get_logger configures it.
struct RootState {
  std::mutex mu;
  int level = LOG_WARNING;
  Outputs outputs;
};

RootState& root() {
  static RootState state;
  return state;
}

LoggerState& program_state() {
  static LoggerState state{std::string(LOGGER_NAME)};
  return state;
}

// Where a record goes when no output exists anywhere: WARNING and above, bare, to stderr.
LogOutput& last_resort() {
  static StderrOutput output(/*bare=*/true);
  return output;
}

// The fallback's replacement (set_fallback_sink), when one is set.
struct FallbackSink {
  std::mutex mu;
  std::shared_ptr<const std::function<void(std::string_view)>> sink;
};

FallbackSink& fallback_sink() {
  static auto* sink = new FallbackSink;  // never freed: a detached thread may log at exit
  return *sink;
}

void emit_fallback(const Record& record) {
  std::shared_ptr<const std::function<void(std::string_view)>> sink;
  {
    FallbackSink& f = fallback_sink();
    std::lock_guard lock(f.mu);
    sink = f.sink;
  }
  if (sink)
    (*sink)(record.message);
  else
    last_resort().emit(record);
}

}  // namespace

std::string level_name(int level) {
  switch (level) {
    case LOG_DEBUG:
      return "DEBUG";
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    case LOG_CRITICAL:
      return "CRITICAL";
    case LOG_NOTSET:
      return "NOTSET";
    default:
      return "Level " + std::to_string(level);
  }
}

int level_from_name(std::string_view name) {
  const std::string upper = base::to_upper(name);
  if (upper == "CRITICAL" || upper == "FATAL") return LOG_CRITICAL;
  if (upper == "ERROR") return LOG_ERROR;
  if (upper == "WARNING" || upper == "WARN") return LOG_WARNING;
  if (upper == "INFO") return LOG_INFO;
  if (upper == "DEBUG") return LOG_DEBUG;
  if (upper == "NOTSET") return LOG_NOTSET;
  return LOG_INFO;
}

const std::string& Logger::name() const {
  return state_->name;
}

int Logger::level() const {
  std::lock_guard lock(state_->mu);
  return state_->level;
}

std::size_t Logger::output_count() const {
  std::lock_guard lock(state_->mu);
  return state_->outputs.size();
}

bool Logger::is_enabled_for(int level) const {
  int threshold;
  {
    std::lock_guard lock(state_->mu);
    threshold = state_->level;
  }
  if (threshold == LOG_NOTSET) {
    std::lock_guard lock(root().mu);
    threshold = root().level;
  }
  return level >= threshold;
}

void Logger::log(int level, std::string_view message) {
  if (!is_enabled_for(level)) return;
  const Record record{level, message, std::chrono::system_clock::now(), {}};
  Outputs targets;
  {
    std::lock_guard lock(state_->mu);
    targets = state_->outputs;
    if (state_->propagate) {
      std::lock_guard root_lock(root().mu);
      targets.insert(targets.end(), root().outputs.begin(), root().outputs.end());
    }
  }
  if (targets.empty()) {
    if (level >= LOG_WARNING) emit_fallback(record);
    return;
  }
  for (const auto& output : targets) output->emit(record);
}

Logger& program_logger() {
  static Logger logger(&program_state());
  return logger;
}

Logger& setup_logger(const fs::path& log_path, std::string_view level, std::int64_t max_bytes,
                     int backup_count) {
  const fs::path dir = log_path.parent_path();
  if (!dir.empty()) base::make_dirs(dir);
  Logger& logger = program_logger();
  LoggerState& state = program_state();
  Outputs removed;
  {
    std::lock_guard lock(state.mu);
    removed.swap(state.outputs);
    state.level = level_from_name(level);
    state.propagate = false;
  }
  removed.clear();  // closes an earlier log file once no line is being written to it

  auto file = std::make_shared<RotatingFileOutput>(log_path, max_bytes, backup_count);
  auto console = std::make_shared<StderrOutput>(/*bare=*/false);
  std::lock_guard lock(state.mu);
  state.outputs = {file, console};
  return logger;
}

Logger& get_logger() {
  LoggerState& state = program_state();
  {
    std::lock_guard lock(state.mu);
    if (!state.outputs.empty()) return program_logger();
  }
  std::lock_guard lock(root().mu);
  if (root().outputs.empty()) {
    root().outputs.push_back(std::make_shared<StderrOutput>(/*bare=*/false));
    root().level = LOG_INFO;
  }
  return program_logger();
}

void set_fallback_sink(std::function<void(std::string_view message)> sink) {
  FallbackSink& f = fallback_sink();
  std::lock_guard lock(f.mu);
  f.sink = sink ? std::make_shared<const std::function<void(std::string_view)>>(std::move(sink))
                : nullptr;
}

void log_event(std::string_view message, int level, Logger* logger) {
  (logger ? *logger : get_logger()).log(level, message);
}

void reset_logging_for_tests() {
  set_fallback_sink({});
  Outputs removed;
  {
    std::lock_guard lock(program_state().mu);
    removed.swap(program_state().outputs);
    program_state().level = LOG_NOTSET;
    program_state().propagate = true;
  }
  std::lock_guard lock(root().mu);
  root().outputs.clear();
  root().level = LOG_WARNING;
}

}  // namespace orvane::core
