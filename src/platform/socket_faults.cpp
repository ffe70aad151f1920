// The injected failures of the sockets (socket.h), shared by the platforms' calls.
#include <mutex>
#include <vector>

#include "platform/fault_list.h"
#include "platform/socket.h"

namespace orvane::platform {
namespace {

struct Faults {
  std::mutex mu;
  std::vector<SocketFault> list;
  std::size_t hits = 0;
};

Faults& faults() {
  static auto* f = new Faults;  // never freed: the server's thread may ask it at exit
  return *f;
}

}  // namespace

void add_socket_fault(const SocketFault& fault) {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  if (f.list.empty()) f.hits = 0;
  f.list.push_back(fault);
}

void clear_socket_faults() {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  f.list.clear();
}

std::size_t socket_fault_hits() {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  return f.hits;
}

int socket_fault_due(const std::string& op) {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  const int code = take_fault(f.list, [&op](const SocketFault& fault) { return fault.op == op; });
  if (code != 0) ++f.hits;
  return code;
}

}  // namespace orvane::platform
