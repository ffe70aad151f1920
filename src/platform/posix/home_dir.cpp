#include "platform/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  // The entry's strings live in `buf`; grow it while the lookup says it is too small.
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* found = nullptr;
  int err;
  while ((err = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (err == 0 && found && found->pw_dir && *found->pw_dir) return found->pw_dir;
  throw base::OSError(ENOENT, "Could not determine home directory.");
}

}  // namespace orvane::platform
