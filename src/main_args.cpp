// The command line and the choice of role.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/watch/watcher_profile.h"
#include "app/web/server.h"
#include "main.h"
#include "platform/environment.h"

namespace orvane {

bool ArgParser::Result::has(std::string_view flag) const {
  return std::find(given.begin(), given.end(), flag) != given.end();
}

bool ArgParser::known(std::string_view name) const {
  return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

std::string ArgParser::format_usage() const {
  std::string usage = "usage: " + prog_ + " [-h]";
  for (const std::string& flag : flags_) usage += " [" + flag + "]";
  return usage + "\n";
}

std::string ArgParser::format_help() const {
  // Each option indented by two; the help option's own text two spaces after the longest name.
  constexpr std::string_view HELP_OPTION = "-h, --help";
  std::size_t longest = HELP_OPTION.size();
  for (const std::string& flag : flags_) longest = std::max(longest, flag.size());
  std::string help = format_usage() + "\noptions:\n  " + std::string(HELP_OPTION);
  help.append(longest - HELP_OPTION.size() + 2, ' ').append("show this help message and exit\n");
  for (const std::string& flag : flags_) help += "  " + flag + "\n";
  return help;
}

ArgParser::Result ArgParser::parse(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) const {
  Result result;
  std::vector<std::string> unrecognized;
  auto refuse = [&](const std::string& message) {
    err << format_usage() << prog_ << ": error: " << message << "\n";
    result.exit_status = 2;
    return result;
  };
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      out << format_help();
      result.exit_status = 0;
      return result;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.starts_with("--") ? arg.substr(0, eq) : arg;
    if (!known(name)) {
      unrecognized.push_back(arg);
      continue;
    }
    if (eq != std::string::npos) {
      return refuse("argument " + name + ": ignored explicit argument '" + arg.substr(eq + 1) +
                    "'");
    }
    if (!result.has(name)) result.given.push_back(name);
  }
  if (!unrecognized.empty()) {
    std::string joined;
    for (const std::string& a : unrecognized) joined += (joined.empty() ? "" : " ") + a;
    return refuse("unrecognized arguments: " + joined);
  }
  return result;
}

ArgParser build_arg_parser() {
  ArgParser parser("orvane");
  parser.add_flag("--run-profile");
  parser.add_flag("--serve");
  return parser;
}

namespace {

// The console's port: 8765, or ORVANE_CONSOLE_PORT when it holds a port number (tests run
// several consoles side by side on one machine).
int console_port() {
  const auto value = platform::environment_variable("ORVANE_CONSOLE_PORT");
  if (!value || value->empty()) return app::web::DEFAULT_PORT;
  char* end = nullptr;
  const long port = std::strtol(value->c_str(), &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) return app::web::DEFAULT_PORT;
  return static_cast<int>(port);
}

// Ends the console's process once the console has shut down (its records written, the watch
// stopped). Its background threads, the profile poll and the audit upload, may still be inside
// the HTTPS and cryptographic libraries; the exit-time teardown of those libraries and of the
// program's own static objects would free what those threads are using, and crash the process
// on its way out. The streams are flushed first; a sanitizer build checks for leaks here, as its
// normal exit would.
[[noreturn]] void end_console_process(int status, std::ostream& out, std::ostream& err) {
  out.flush();
  err.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace

int main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  const ArgParser::Result args = build_arg_parser().parse(argv, out, err);
  if (args.exit_status) return *args.exit_status;
  try {
    if (args.has("--serve")) {
      end_console_process(
          app::web::run_local_web(std::string(app::web::DEFAULT_HOST), console_port()), out, err);
    }
    if (args.has("--run-profile")) return app::watch::run_watcher_from_profile();
  } catch (const std::exception& e) {
    err << "orvane: " << e.what() << "\n";
    return 1;
  }
  out << build_arg_parser().format_help();
  return 2;
}

}  // namespace orvane
