#include "source/win32mem.h"

#include <unordered_set>

#include "base/text.h"

namespace orvane::source {

std::set<std::uint32_t> process_pids(std::string_view process_name,
                                     platform::ProcessMemory& processes) {
  const std::string wanted = base::to_lower(process_name);
  std::set<std::uint32_t> pids;
  for (const auto& entry : processes.list_processes())
    if (base::to_lower(entry.image_name) == wanted) pids.insert(entry.pid);
  return pids;
}

bool process_is_32bit(platform::ProcessMemory& processes, platform::ProcessHandle process) {
  if constexpr (sizeof(void*) == 4) return true;
  bool wow64 = false;
  if (!processes.is_wow64_process(process, &wow64))
    throw SourceReaderError("IsWow64Process failed");
  return wow64;
}

std::vector<std::string> normalize_lines(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> out;
  std::unordered_set<std::string> kept;
  for (std::string_view chunk : chunks)
    for (const std::string& raw : base::split_lines(chunk)) {
      std::string line = base::strip(raw);
      if (line.empty() || kept.contains(line)) continue;
      kept.insert(line);
      out.push_back(std::move(line));
    }
  return out;
}

}  // namespace orvane::source
