// The orvane-simdesk command line: `orvane-simdesk [--socket PATH] COMMAND [ARGS] [--OPTION
// VALUE ...]`. Every command except `serve` is a client of the running daemon (socket from
// --socket or ORVANE_SIMDESK_SOCKET). A bad command or option is refused before anything is
// sent; a request the daemon refuses changes nothing and prints its error.
//
// Parts add commands in add_commands() (parts.cpp) through CommandRegistry::add; most commands
// are one method call (method_command).
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/sim/transport.h"

namespace orvane::simdesk {

using base::Json;

// A usage mistake (exit status 2) or a refused request (exit status 1).
class CliError : public base::Error {
 public:
  CliError(const std::string& message, int status) : Error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

struct CommandContext {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  platform::sim::Transport* transport = nullptr;
  std::ostream* out = nullptr;

  // The option's value, or throws a usage CliError when it is missing.
  std::string option(const std::string& name) const;
  std::string option_or(const std::string& name, const std::string& fallback) const;
  bool has(const std::string& name) const { return options.contains(name); }
  // Option values read as numbers; a usage CliError when they are not.
  std::int64_t int_option(const std::string& name) const;
  double number_option(const std::string& name) const;
  // An option's value read as JSON; a usage CliError when it is not.
  Json json_option(const std::string& name) const;
  // Calls a method; a refused request becomes CliError (status 1) with the daemon's message.
  Json call(const std::string& method, Json args = Json::object()) const;
};

struct Command {
  std::string name;
  std::string usage;              // arguments and options, shown in the usage text
  std::set<std::string> options;  // accepted --options (anything else is a usage error)
  std::size_t min_positional = 0;
  std::size_t max_positional = 0;
  std::function<void(CommandContext&)> run;
};

class CommandRegistry {
 public:
  void add(Command command);
  const Command* find(const std::string& name) const;
  std::string usage() const;

 private:
  std::map<std::string, Command> commands_;
};

// Commands of the desktop as a whole: raw calls, statistics, faults, scenarios.
void add_core_commands(CommandRegistry& registry);

// The commands of every part (parts.cpp).
void add_commands(CommandRegistry& registry);

// Prints a JSON result: text as it is, anything else as indented JSON.
void print_result(std::ostream& out, const Json& result);

// Runs the command line (run_cli.cpp); returns the exit status. `serve` runs the daemon until
// SIGINT/SIGTERM.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvane::simdesk
