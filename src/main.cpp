// Process entry: runs the role the command line asks for and makes its result the exit status.
#include "main.h"

#include <iostream>

#include "platform/environment.h"

int main(int argc, char** argv) {
  return orvane::main(orvane::platform::command_line_arguments(argc, argv), std::cout, std::cerr);
}
