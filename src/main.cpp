// Program entry: chooses the console or the watcher role from the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: orvane [-h] [--run-profile] [--serve]\n";
constexpr const char* kHelp =
    "usage: orvane [-h] [--run-profile] [--serve]\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help message and exit\n"
    "  --run-profile\n"
    "  --serve\n";

}  // namespace

int main(int argc, char** argv) {
  bool serve = false, run_profile = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--serve") {
      serve = true;
    } else if (arg == "--run-profile") {
      run_profile = true;
    } else {
      std::fputs(kUsage, stderr);
      std::fprintf(stderr, "orvane: error: unrecognized arguments: %s\n", arg.c_str());
      return 2;
    }
  }
  if (serve || run_profile) {
    std::fputs("orvane: this role is not available yet\n", stderr);
    return 1;
  }
  std::fputs(kHelp, stdout);
  return 2;
}
