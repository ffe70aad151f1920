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
  return std::any_of(flags_.begin(), flags_.end(), [&](const Entry& f) { return f.name == name; });
}

std::string ArgParser::format_usage() const {
  std::string usage = "usage: " + prog_ + " [-h]";
  for (const Entry& flag : flags_) usage += " [" + flag.name + "]";
  return usage + "\n";
}

namespace {

// One entry of a list: its name indented by two, its help from `column` on, each further line
// of the help under the first.
std::string list_entry(std::string_view name, std::string_view help, std::size_t column) {
  std::string out = "  " + std::string(name);
  if (help.empty()) return out + "\n";
  out.append(column - out.size(), ' ');
  for (std::size_t start = 0;;) {
    const std::size_t end = help.find('\n', start);
    out.append(help.substr(start, end - start)).append("\n");
    if (end == std::string_view::npos) return out;
    start = end + 1;
    out.append(column, ' ');
  }
}

// The column where a list's help texts start: two spaces after its longest name.
std::size_t help_column(std::size_t longest_name) {
  return longest_name + 4;
}

}  // namespace

std::string ArgParser::format_help() const {
  constexpr std::string_view HELP_OPTION = "-h, --help";
  std::size_t longest = HELP_OPTION.size();
  for (const Entry& flag : flags_) longest = std::max(longest, flag.name.size());
  std::string help = format_usage() + "\n";
  if (!description_.empty()) help += description_ + "\n\n";
  help += "options:\n" +
          list_entry(HELP_OPTION, "show this help message and exit", help_column(longest));
  for (const Entry& flag : flags_) help += list_entry(flag.name, flag.help, help_column(longest));
  if (environment_.empty()) return help;
  longest = 0;
  for (const Entry& e : environment_) longest = std::max(longest, e.name.size());
  help += "\nenvironment:\n";
  for (const Entry& e : environment_) help += list_entry(e.name, e.help, help_column(longest));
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
  const std::string port = std::to_string(app::web::DEFAULT_PORT);
  ArgParser parser("orvane");
  parser.set_description(
      "Watches a trading chat for quotes of one instrument, prices each in the trader's "
      "workbook\nand types a confirmation when the P&L meets the trader's rule.");
  parser.add_flag("--run-profile",
                  "run the watcher on the applied, signed profile until it has sent its\n"
                  "confirmation (one-shot), is stopped or fails; the console starts it");
  parser.add_flag("--serve", "run the console, the trader's page on http://127.0.0.1:" + port +
                                 "/: edit, submit and\napply the profile, calibrate and test "
                                 "the send point, start and stop the\nwatcher; Ctrl+C stops it");
  parser.add_environment("LOCALAPPDATA",
                         "holds the data folder, Orvane-dev (dev) or Orvane (pilot);\n"
                         "unset: AppData/Local in the home folder");
  parser.add_environment("ORVANE_CONSOLE_PORT", "the console's port, " + port +
                                                    " when unset; another one moves the\n"
                                                    "console off a port that is taken");
  parser.add_environment("ORVANE_POLICY_POLL_SECONDS",
                         "how often the console re-checks the signed profile (default 60)");
#if !defined(_WIN32)
  parser.add_environment("ORVANE_SIMDESK_SOCKET",
                         "the simulated desktop that the console and the watcher drive\n"
                         "(scripts/demo prints it); the watcher needs it");
  parser.add_environment("XDG_DATA_HOME, HOME",
                         "where the key that protects the device secret is kept");
#endif
  parser.add_environment("VELMO_ADMIN_URL",
                         "the admin server that approves and signs profiles;\n"
                         "empty: none (in dev, a saved profile is then applied at once)");
  parser.add_environment("VELMO_DEPLOY_MODE",
                         "pilot: HTTPS admin server, every profile signed; otherwise dev\n"
                         "(a packaged build is always pilot)");
  parser.add_environment("VELMO_SIGNING_PUBLIC_KEY",
                         "the admin server's Ed25519 public key (Base64); unset: the file\n"
                         "admin_signing_public.key in LOCALAPPDATA/Orvane (dev) or in keys/\n"
                         "beside the program");
  parser.add_environment("VELMO_SIGNING_PRIVATE_KEY",
                         "dev without an admin server: the key that signs a saved profile\n"
                         "(unset: a key file made in LOCALAPPDATA/Orvane)");
  parser.add_environment("SSL_CERT_FILE, SSL_CERT_DIR",
                         "the roots that the admin server's certificate must chain to\n"
                         "(unset: the system's)");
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
