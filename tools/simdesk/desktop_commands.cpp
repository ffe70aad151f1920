// Command-line commands of the window side (see cli.h).
#include <ostream>

#include "base/text.h"
#include "simdesk/desktop.h"

namespace orvane::simdesk {
namespace {

// The count in used must equal the whole length, since stoi stops at the first character it cannot
// use: "-5" passes, while "12px" stops at 2 of 4 and falls through to the error. A missing
// position, text without digits and a value beyond int arrive as exceptions, so one message covers
// them too.
int coordinate(const CommandContext& c, std::size_t index) {
  try {
    std::size_t used = 0;
    int v = std::stoi(c.positional.at(index), &used);
    if (used == c.positional[index].size()) return v;
  } catch (const std::exception&) {
  }
  throw CliError("Coordinates must be integers", 2);
}

// The top-level window a command names: "notepad", "messenger" (optionally --room) or a handle.
Hwnd resolve_window(const CommandContext& c, const std::string& what) {
  if (what != "notepad" && what != "messenger") {
    try {
      std::size_t used = 0;
      // Base 0 lets the prefix pick the number base, so 31 and 0x1f name the same handle. Whether
      // such a window exists is not checked here.
      long long h = std::stoll(what, &used, 0);
      if (used == what.size()) return h;
    } catch (const std::exception&) {
    }
    throw CliError("Name a window as notepad, messenger or a handle: " + what, 2);
  }
  const std::string cls = what == "notepad" ? "Notepad" : MESSENGER_CLASS;
  // A room matches when it occurs anywhere in the title, with letter case significant. Without
  // --room the text is empty, which is found in any title, so the class alone decides.
  const std::string room = c.option_or("room", "");
  std::vector<Hwnd> found;
  for (const Json& w : c.call("desktop.windows"))
    if (w["parent"] == 0 && w["class"] == cls &&
        w["title"].get<std::string>().find(room) != std::string::npos)
      found.push_back(w["hwnd"].get<Hwnd>());
  if (found.empty()) throw CliError("No " + what + " window is open", 1);
  // Several matches are refused instead of taking the first, so that a command cannot act on the
  // wrong chat. Code 1 reports what is open on the desktop; code 2 above reports a malformed name.
  if (found.size() > 1)
    throw CliError("More than one " + what + " window; give --room or a handle", 1);
  return found[0];
}

}  // namespace

void add_desktop_commands(CommandRegistry& r) {
  r.add({"open-messenger",
         "--title ROOM [--bits 32|64]   open a messenger chat window",
         {"title", "bits"},
         0,
         0,
         [](CommandContext& c) {
           Json args{{"title", c.option("title")}};
           // Without --bits the member is left out of the request, which leaves the choice to
           // desktop.open_messenger.
           if (c.has("bits")) args["bits"] = c.int_option("bits");
           print_result(*c.out, c.call("desktop.open_messenger", args));
         }});
  r.add({"open-notepad", "[--title TITLE]   open Notepad", {"title"}, 0, 0, [](CommandContext& c) {
           Json args = Json::object();
           if (c.has("title")) args["title"] = c.option("title");
           print_result(*c.out, c.call("desktop.open_notepad", args));
         }});
  r.add({"chat",
         "--room ROOM --sender NAME --time HH:MM[:SS] --text TEXT   append a chat line",
         {"room", "sender", "time", "text"},
         0,
         0,
         [](CommandContext& c) {
           c.call("chat.append", Json{{"room", c.option("room")},
                                      {"sender", c.option("sender")},
                                      {"time", c.option("time")},
                                      {"text", c.option("text")}});
         }});
  r.add({"mouse",
         "press [X Y] | release | move X Y | click X Y [--in SECONDS] [--hold SECONDS]   the "
         "trader's mouse (click: pressed at X Y after --in, released --hold later)",
         {"in", "hold"},
         1,
         3,
         [](CommandContext& c) {
           // The verb itself counts as a position, so a bare verb makes one and a verb with X Y
           // makes three. Other counts, such as press with X alone, end in the usage error.
           const std::string& verb = c.positional[0];
           if (verb == "click" && c.positional.size() == 3) {
             // Both times sent count from the same moment, so the hold is added to the start: --in
             // 2 --hold 0.5 gives press_in 2 and release_in 2.5. Without options they are 0 and
             // 0.1.
             double in = c.has("in") ? c.number_option("in") : 0.0;
             double hold = c.has("hold") ? c.number_option("hold") : 0.1;
             c.call("input.mouse_schedule", Json{{"x", coordinate(c, 1)},
                                                 {"y", coordinate(c, 2)},
                                                 {"press_in", in},
                                                 {"release_in", in + hold}});
           } else if (verb == "release" && c.positional.size() == 1) {
             c.call("input.mouse_release");
           } else if (verb == "press" && c.positional.size() == 1) {
             c.call("input.mouse_press");
           } else if ((verb == "press" || verb == "move") && c.positional.size() == 3) {
             c.call(verb == "press" ? "input.mouse_press" : "input.mouse_move",
                    Json{{"x", coordinate(c, 1)}, {"y", coordinate(c, 2)}});
           } else {
             throw CliError("mouse press [X Y] | release | move X Y | click X Y", 2);
           }
         }});
  r.add(
      {"received",
       "notepad|messenger|HWND [--room ROOM]   what a window received",
       {"room"},
       1,
       1,
       [](CommandContext& c) {
         // A window given by name costs an extra desktop.windows request first; a handle is passed
         // on directly.
         Json got = c.call("desktop.received", Json{{"hwnd", resolve_window(c, c.positional[0])}});
         std::ostream& out = *c.out;
         // The prefix is repeated for each line, so multi-line text stays distinguishable from the
         // sent and event lines that follow.
         for (const std::string& line : base::split_lines(got["text"].get<std::string>()))
           out << "text: " << line << "\n";
         for (const Json& line : got["sent"]) out << "sent: " << line.get<std::string>() << "\n";
         for (const Json& e : got["events"]) {
           out << "event: " << e["event"].get<std::string>() << " "
               << e["class"].get<std::string>();
           // Text and position are optional members of an event and are tested before use. An
           // event that has x must also have y, because only x is tested.
           if (e.contains("text")) out << " " << e["text"].get<std::string>();
           if (e.contains("x")) out << " " << e["x"] << "," << e["y"];
           out << "\n";
         }
       }});
  r.add({"windows", "   every window", {}, 0, 0, [](CommandContext& c) {
           print_result(*c.out, c.call("desktop.windows"));
         }});
  r.add({"screen", "   cursor, buttons, foreground, clipboard", {}, 0, 0, [](CommandContext& c) {
           print_result(*c.out, c.call("desktop.screen"));
         }});
}

}  // namespace orvane::simdesk
