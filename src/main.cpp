// Process entry: runs the role the command line asks for and makes its result the exit status.
#include "main.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  return orvane::main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
