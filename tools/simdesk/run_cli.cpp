// The command line's entry: the daemon (`serve`) and the client commands over its socket.
// Linux only (the daemon serves a Unix socket).
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "simdesk/cli.h"
#include "simdesk/server.h"
#include "simdesk/world.h"

namespace orvane::simdesk {
namespace {

// The server the stop signals reach, as a signal handler gets no argument of ours; null until
// serve() has bound its socket.
Server* g_server = nullptr;

extern "C" void on_stop_signal(int) {
  if (g_server != nullptr) g_server->stop();
}

int serve(const std::string& socket_path, std::ostream& out) {
  // The server keeps a reference to the world's dispatcher, so the world is declared first and
  // destroyed last.
  World world(platform::real_clock());
  Server server(world.dispatcher, socket_path);
  server.bind();
  std::signal(SIGPIPE, SIG_IGN);
  // Set before the handlers are installed, so that a signal arriving at once finds the server.
  g_server = &server;
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  out << "orvane-simdesk serving " << socket_path << std::endl;
  server.run();
  // From here a late signal does nothing, rather than reaching a server about to be destroyed.
  g_server = nullptr;
  return 0;
}

}  // namespace

// Reads the --socket options first, then the command name, then that command's options and
// arguments in any order.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandRegistry registry;
  add_core_commands(registry);
  add_commands(registry);
  std::size_t i = 0;
  std::string socket_path;
  // Only the default: a --socket option replaces it, and the last one given wins.
  if (const char* env = std::getenv(platform::sim::SOCKET_ENV)) socket_path = env;
  try {
    while (i < args.size() && args[i].rfind("--socket", 0) == 0) {
      if (args[i] == "--socket" && i + 1 < args.size()) {
        socket_path = args[i + 1];
        i += 2;
      } else if (args[i].rfind("--socket=", 0) == 0) {
        socket_path = args[i].substr(9);
        ++i;
      } else {
        throw CliError("--socket needs a path", 2);
      }
    }
    if (i >= args.size()) throw CliError("No command given", 2);
    const std::string name = args[i++];
    if (name == "serve") {
      if (i != args.size()) throw CliError("serve takes no arguments", 2);
      if (socket_path.empty())
        throw CliError(std::string("No socket: give --socket or set ") + platform::sim::SOCKET_ENV,
                       2);
      return serve(socket_path, out);
    }
    const Command* command = registry.find(name);
    if (command == nullptr) throw CliError("Unknown command: " + name, 2);
    CommandContext ctx;
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      // A lone "--" or a single-dash word such as "-5" is taken as an argument, not as an option.
      if (a.size() > 2 && a.rfind("--", 0) == 0) {
        std::string key = a.substr(2), value;
        // Split at the first '=': "match=a=b" gives the key "match" and the value "a=b". Without
        // '=', the next word is the value even if it starts with "--".
        if (auto eq = key.find('='); eq != std::string::npos) {
          value = key.substr(eq + 1);
          key.resize(eq);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw CliError("Option --" + key + " needs a value", 2);
        }
        if (!command->options.contains(key))
          throw CliError("Unknown option --" + key + " for " + name, 2);
        ctx.options[key] = value;
      } else {
        ctx.positional.push_back(a);
      }
    }
    if (ctx.positional.size() < command->min_positional ||
        ctx.positional.size() > command->max_positional)
      throw CliError("Wrong number of arguments; usage: " + name + " " + command->usage, 2);
    if (socket_path.empty())
      throw CliError(std::string("No socket: give --socket or set ") + platform::sim::SOCKET_ENV,
                     2);
    platform::sim::SocketTransport transport(socket_path);
    ctx.transport = &transport;
    ctx.out = &out;
    command->run(ctx);
    return 0;
  } catch (const CliError& e) {
    err << "orvane-simdesk: " << e.what() << "\n";
    // Status 2 marks a wrong command line, so only then does the usage follow the message.
    if (e.status() == 2) err << registry.usage();
    return e.status();
  } catch (const std::exception& e) {
    err << "orvane-simdesk: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvane::simdesk
