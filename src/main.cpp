// Process entry: runs the role the command line asks for and makes its result the exit status.
#include "main.h"

#include <iostream>

#include "base/crypto.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  orvane::platform::use_utf8_console_output();
  try {
    orvane::base::init_crypto_library();
  } catch (const std::exception& e) {
    std::cerr << "orvane: " << e.what() << '\n';
    return 1;
  }
  return orvane::main(orvane::platform::command_line_arguments(argc, argv), std::cout, std::cerr);
}
