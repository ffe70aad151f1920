// The program logger "orvane", shared by every component.
//
// Lines read "2026-03-15 09:30:05 INFO WATCHING | ..." (local time to the second, level name,
// message). Until setup_logger or get_logger runs, the logger has nowhere to write and its
// records of WARNING and above go to standard error as the bare message, or to the sink that
// set_fallback_sink gave (the console role relies on this). setup_logger gives it exactly two
// outputs: a size-rotated UTF-8 file with CR LF line ends and backups "<file>.1" (newest) to
// "<file>.<backup_count>", and standard error.
//
// A message is always finished text: the logger never treats it as a format. Callers that want
// formatting use the overloads taking a compile-time fmt format string. fmt writes 100.0 as
// "100": pass doubles through base::format_double where a line shows a P&L, yield or threshold.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::core {

// The one logger name every component uses.
inline constexpr std::string_view LOGGER_NAME = "orvane";

// Levels, as numbers; a record passes a threshold when its level is at or above it.
inline constexpr int LOG_NOTSET = 0;
inline constexpr int LOG_DEBUG = 10;
inline constexpr int LOG_INFO = 20;
inline constexpr int LOG_WARNING = 30;
inline constexpr int LOG_ERROR = 40;
inline constexpr int LOG_CRITICAL = 50;

// The name a line shows for a level: DEBUG, INFO, WARNING, ERROR, CRITICAL; "Level N" for
// other numbers.
std::string level_name(int level);
// A threshold from its name, upper-cased first (nothing trimmed): CRITICAL/FATAL, ERROR,
// WARNING/WARN, INFO, DEBUG, NOTSET; any other text gives INFO.
int level_from_name(std::string_view name);

struct LoggerState;

// A handle on one named logger. Thread-safe: any thread may log; each output writes (and
// rotates) under its own lock, so lines never mix.
class Logger {
 public:
  const std::string& name() const;
  // The logger's own threshold; LOG_NOTSET means it follows the process-wide default.
  int level() const;
  // How many outputs the logger has of its own.
  std::size_t output_count() const;
  bool is_enabled_for(int level) const;

  void log(int level, std::string_view message);
  void debug(std::string_view message) { log(LOG_DEBUG, message); }
  void info(std::string_view message) { log(LOG_INFO, message); }
  void warning(std::string_view message) { log(LOG_WARNING, message); }
  void error(std::string_view message) { log(LOG_ERROR, message); }
  void critical(std::string_view message) { log(LOG_CRITICAL, message); }

  // fmt formatting with a format string fixed at compile time; the text is built only when
  // the record passes the threshold.
  template <typename... Args>
  requires(sizeof...(Args) > 0) void log(int level, fmt::format_string<Args...> format,
                                         Args&&... args) {
    if (is_enabled_for(level)) log(level, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void debug(fmt::format_string<Args...> format, Args&&... args) {
    log(LOG_DEBUG, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void info(fmt::format_string<Args...> format, Args&&... args) {
    log(LOG_INFO, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void warning(fmt::format_string<Args...> format, Args&&... args) {
    log(LOG_WARNING, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void error(fmt::format_string<Args...> format, Args&&... args) {
    log(LOG_ERROR, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void critical(fmt::format_string<Args...> format, Args&&... args) {
    log(LOG_CRITICAL, format, std::forward<Args>(args)...);
  }

 private:
  friend Logger& program_logger();
  explicit Logger(LoggerState* state) : state_(state) {}
  LoggerState* state_;
};

// The program logger, as it is: no configuration.
Logger& program_logger();

// Configures the program logger and returns it: creates the folder of `log_path`, removes (and
// closes) every earlier output, sets the threshold from `level`, stops passing records to the
// process-wide default output, and attaches the rotated log file (opened for appending) and
// standard error. Raises base::OSError when the folder cannot be created (nothing changed) or
// the file cannot be opened (then the logger is left without outputs).
Logger& setup_logger(const std::filesystem::path& log_path, std::string_view level = "INFO",
                     std::int64_t max_bytes = 2000000, int backup_count = 5);

// The program logger. When it has no outputs of its own, first gives the process a default
// output on standard error with threshold INFO and the line format (unless one exists already).
Logger& get_logger();

// Where the records of WARNING and above go while no output exists anywhere (the console
// role): by default written to standard error at once, as the bare message. `sink` takes the
// bare message instead (the console queues it for a writer of its own, so that a thread that
// logs never waits for a reader of the stream); an empty function brings the default back.
void set_fallback_sink(std::function<void(std::string_view message)> sink);

// Logs `message` unchanged at `level` through `logger`, or get_logger() when null.
void log_event(std::string_view message, int level = LOG_INFO, Logger* logger = nullptr);

// Returns the process's logging to its state at start: no outputs, no thresholds, no default
// output. For tests that set logging up more than once in one process.
void reset_logging_for_tests();

}  // namespace orvane::core
