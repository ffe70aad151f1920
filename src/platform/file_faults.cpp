// The injected failures of opening files for writing (file_io.h), shared by the platforms'
// open_file.
#include <mutex>
#include <vector>

#include "platform/fault_list.h"
#include "platform/file_io.h"

namespace orvane::platform {
namespace {

struct Faults {
  std::mutex mu;
  std::vector<FileFault> list;
};

Faults& faults() {
  static auto* f = new Faults;  // never freed: a detached thread may write a file at exit
  return *f;
}

bool is_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path inside =
      path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

void add_file_fault(const FileFault& fault) {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  f.list.push_back(fault);
}

void clear_file_faults() {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  f.list.clear();
}

int file_fault_due(const std::filesystem::path& path) {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  return take_fault(f.list,
                    [&path](const FileFault& fault) { return is_under(path, fault.folder); });
}

}  // namespace orvane::platform
