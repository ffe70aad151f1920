// Test-only driver of the watcher control, standing in for the console: one long-lived process
// that reads one command per line on standard input and answers each with one line on standard
// output, so that end-to-end scripts can start, stop and check real watcher processes from a
// controlling process that they can also kill.
//
// Usage: orvane-control-driver WATCHER_PROGRAM
//   start [PROGRAM]   start the watcher: PROGRAM (default WATCHER_PROGRAM) with --run-profile
//   stop [SECONDS]    stop the watcher with that soft wait (default: the product's)
//   preflight         check the applied profile
//   workbooks         the open workbooks, as JSON
// Answers: "ok <message>" or "failed <message>"; "workbooks" answers the JSON list; an error
// that the operation raises answers "error <what>". The driver ends at the end of its input.
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "app/state/profile.h"
#include "app/watch/controller.h"

namespace {

using orvane::app::watch::PreflightResult;

std::string answer(const PreflightResult& result) {
  return (result.ok ? "ok " : "failed ") + result.message;
}

std::string run(const std::string& line, const std::string& watcher_program) {
  std::istringstream words(line);
  std::string command, argument;
  words >> command >> argument;
  if (command == "start")
    return answer(orvane::app::watch::start_watcher_subprocess(argument.empty() ? watcher_program
                                                                                : argument));
  if (command == "stop") {
    std::optional<double> soft_wait;
    if (!argument.empty()) soft_wait = std::stod(argument);
    return answer(orvane::app::watch::stop_watcher(soft_wait));
  }
  if (command == "preflight")
    return answer(orvane::app::watch::preflight(orvane::app::state::load_profile()));
  if (command == "workbooks") return orvane::app::watch::list_open_workbooks().dump();
  return "error unknown command: " + command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvane-control-driver WATCHER_PROGRAM\n";
    return 2;
  }
  const std::string watcher_program = argv[1];
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::string reply;
    try {
      reply = run(line, watcher_program);
    } catch (const std::exception& e) {
      reply = std::string("error ") + e.what();
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
