// The program's entry module: the command line that picks the console or the watcher role.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// Flags without values plus -h/--help, in the manner of a standard option parser: help and
// usage texts, an option given twice counts once, and refused arguments end the parse.
class ArgParser {
 public:
  explicit ArgParser(std::string prog) : prog_(std::move(prog)) {}
  // A flag, listed in the help by its name alone.
  void add_flag(std::string name) { flags_.push_back(std::move(name)); }

  struct Result {
    std::optional<int> exit_status;  // set when the parse ended the process (help, refusal)
    std::vector<std::string> given;  // the flags given, each once, in order of first use
    bool has(std::string_view flag) const;
  };
  // Help goes to `out` (status 0); a refused argument (unknown option, positional word, value
  // given to a flag) writes the usage line and an error line to `err` (status 2).
  Result parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) const;

  std::string format_usage() const;  // "usage: orvane [-h] [--run-profile] [--serve]\n"
  // The usage line, a blank line and the options.
  std::string format_help() const;

 private:
  bool known(std::string_view name) const;

  std::string prog_;
  std::vector<std::string> flags_;
};

// The parser of the program: -h/--help, --run-profile and --serve; no description and no help
// text per flag.
ArgParser build_arg_parser();

// Runs the role the command line asks for and returns the process exit status: --serve (which
// wins over --run-profile) the console, --run-profile the watcher (0 after a stop or a one-shot
// send, 1 after an error, 130 after a console break), no option the help text on `out` and 2. An
// error escaping a role is written to `err` and gives 1. A console that has served (or failed to
// bind or start) ends the process itself with its status, without the exit-time teardown: its
// background threads may still be in the middle of an exchange with the admin server.
int main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace orvane
