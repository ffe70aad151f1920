// orvane-simdesk: the simulated desktop's daemon and its command line (see simdesk/cli.h).
#include <iostream>
#include <string>
#include <vector>

#include "simdesk/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvane::simdesk::run_cli(args, std::cout, std::cerr);
}
