/*
 * Defines the desktop-wide client commands and the helpers that commands share. Each command is
 * registered with its usage, accepted options, argument counts and a function. That function reads
 * its arguments from a CommandContext, builds a JSON object, sends it through CommandContext::call
 * and prints the result. Failures leave as CliError: status 2 for bad input found here, status 1
 * for a request the daemon refused.
 */
#include "simdesk/cli.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace orvane::simdesk {
namespace {

// `what` names the source in the error: "ARGS", an option such as "--match", or the scenario's
// file name.
Json parse_json_text(const std::string& text, const std::string& what) {
  try {
    return platform::sim::decode_wire(text);
  } catch (const std::exception& e) {
    throw CliError(what + " is not JSON: " + e.what(), 2);
  }
}

}  // namespace

// Commands of the desktop as a whole: raw calls, statistics, faults, scenarios.
void add_core_commands(CommandRegistry& r) {
  // The function indexes positional[0] unchecked, so the minimum of 1 must be enforced before it
  // runs; the same holds for fault and load below.
  r.add({"call",
         "METHOD [ARGS-JSON]   send one raw request and print its result",
         {},
         1,
         2,
         [](CommandContext& c) {
           Json args =
               c.positional.size() > 1 ? parse_json_text(c.positional[1], "ARGS") : Json::object();
           // Text such as [1] parses but is refused here, before anything is sent.
           if (!args.is_object()) throw CliError("ARGS must be a JSON object", 2);
           print_result(*c.out, c.call(c.positional[0], args));
         }});
  r.add({"stats",
         "                      open handles, live remote allocations, and more",
         {},
         0,
         0,
         [](CommandContext& c) { print_result(*c.out, c.call("stats")); }});
  // One option set serves all three verbs: list reads none of them, clear only --call, and add all
  // of them.
  r.add({"fault",
         "add|clear|list [--call M] [--effect E] [--target N] [--match JSON] [--nth N] "
         "[--times N] [--for SECONDS] [--params JSON]",
         {"call", "effect", "target", "match", "nth", "times", "for", "params"},
         1,
         1,
         [](CommandContext& c) {
           const std::string& verb = c.positional[0];
           if (verb == "list") {
             print_result(*c.out, c.call("fault.list"));
           } else if (verb == "clear") {
             // Without --call an empty object is sent, naming no method.
             Json args = Json::object();
             if (c.has("call")) args["call"] = c.option("call");
             print_result(*c.out, c.call("fault.clear", args));
           } else if (verb == "add") {
             Json args = Json::object();
             // The one option add requires: option() throws when it is missing. The others are
             // sent only when given, so an absent one reaches the daemon as absent, not as a value
             // made up here.
             args["call"] = c.option("call");
             if (c.has("effect")) args["effect"] = c.option("effect");
             if (c.has("target")) args["target"] = c.int_option("target");
             if (c.has("match")) args["match"] = c.json_option("match");
             if (c.has("nth")) args["nth"] = c.int_option("nth");
             if (c.has("times")) args["times"] = c.int_option("times");
             // The option is --for, but the request's member is "for_seconds".
             if (c.has("for")) args["for_seconds"] = c.number_option("for");
             if (c.has("params")) args["params"] = c.json_option("params");
             print_result(*c.out, c.call("fault.add", args));
           } else {
             throw CliError("fault needs add, clear or list", 2);
           }
         }});
  r.add({"load",
         "SCENARIO.json          set up a whole desktop in one step (all or nothing)",
         {},
         1,
         1,
         [](CommandContext& c) {
           // Binary mode keeps Windows from translating line ends, so the parser gets the file's
           // own bytes.
           std::ifstream in(c.positional[0], std::ios::binary);
           if (!in) throw CliError("Cannot read " + c.positional[0], 2);
           std::stringstream text;
           text << in.rdbuf();
           Json scenario = parse_json_text(text.str(), c.positional[0]);
           Json args = Json::object();
           // Takes both forms of scenario: {"steps": [a, b]} and a bare [a, b] send the same
           // steps. Other JSON is passed on whole for the daemon to judge.
           args["steps"] =
               scenario.is_object() && scenario.contains("steps") ? scenario["steps"] : scenario;
           Json results = c.call("batch", args);
           *c.out << "loaded " << results.size() << " steps\n";
         }});
}

std::string CommandContext::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) throw CliError("Missing option --" + name, 2);
  return it->second;
}

// The dashes are added for the error text only; options are stored under their bare names.
Json CommandContext::json_option(const std::string& name) const {
  return parse_json_text(option(name), "--" + name);
}

std::string CommandContext::option_or(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

std::int64_t CommandContext::int_option(const std::string& name) const {
  std::string v = option(name);
  try {
    std::size_t used = 0;
    // Base 0 reads the prefix: 16 is 16, 0x10 is 16 and 010 is 8. `used` is how far the number
    // reached, so 12abc stops at 2 of 5 characters and is refused.
    long long n = std::stoll(v, &used, 0);
    if (used == v.size()) return n;
  } catch (const std::exception&) {
  }
  // Reached for trailing text as well as for what stoll throws on (no digits, or out of range), so
  // all of them give the same message.
  throw CliError("Option --" + name + " must be an integer: " + v, 2);
}

double CommandContext::number_option(const std::string& name) const {
  std::string v = option(name);
  try {
    std::size_t used = 0;
    double d = std::stod(v, &used);
    // As for integers, the whole text must be used: 1.5s stops at 3 of 4 characters and is
    // refused.
    if (used == v.size()) return d;
  } catch (const std::exception&) {
  }
  throw CliError("Option --" + name + " must be a number: " + v, 2);
}

// Needs `transport` set, as it is null by default. A response without "ok" counts as refused, and
// a success without "result" gives null. The message stays "refused" unless the error object
// carries its own.
Json CommandContext::call(const std::string& method, Json args) const {
  Json response = platform::sim::call_method(*transport, method, std::move(args));
  if (response.value("ok", false)) return response.value("result", Json());
  std::string message = "refused";
  if (response.contains("error") && response["error"].is_object())
    message = response["error"].value("message", message);
  throw CliError(message, 1);
}

void CommandRegistry::add(Command command) {
  // Copied first because the command is moved from in the next call. Adding a name again replaces
  // the earlier command.
  std::string name = command.name;
  commands_.insert_or_assign(name, std::move(command));
}

// The pointer is into the map: adding other names leaves it valid, while adding the same name
// changes the command it points to.
const Command* CommandRegistry::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::string CommandRegistry::usage() const {
  std::ostringstream s;
  s << "usage: orvane-simdesk [--socket PATH] COMMAND ...\n"
    << "  serve                 run the simulated desktop (socket from --socket or "
    << platform::sim::SOCKET_ENV << ")\n";
  // The map lists commands in name order, whatever order they were added in; serve is written by
  // hand above them.
  for (const auto& [name, c] : commands_) s << "  " << name << " " << c.usage << "\n";
  return s.str();
}

// `replace` puts a replacement character where text inside the JSON is not valid UTF-8; the
// default handler would throw. A result that is itself a string is written byte for byte, without
// quotes.
void print_result(std::ostream& out, const Json& result) {
  if (result.is_string())
    out << result.get<std::string>() << "\n";
  else
    out << result.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace orvane::simdesk
