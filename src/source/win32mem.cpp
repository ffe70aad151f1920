#include "source/win32mem.h"

#include <algorithm>
#include <functional>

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

namespace {

// Calls on_line(view) for each non-blank line of `text`, stripped.
template <class OnLine>
void for_each_stripped_line(std::string_view text, OnLine&& on_line) {
  base::for_each_line(text, [&on_line](std::string_view raw) {
    const std::string_view line = base::strip_view(raw);
    if (!line.empty()) on_line(line);
  });
}

}  // namespace

std::vector<std::string> normalize_lines(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> out;
  DistinctLines distinct;
  auto kept = [&out](std::size_t i) -> std::string_view { return out[i]; };
  for (std::string_view chunk : chunks)
    for_each_stripped_line(chunk, [&](std::string_view line) {
      if (distinct.insert(line, kept)) out.emplace_back(line);
    });
  return out;
}

void DistinctLines::clear() {
  std::fill(slots_.begin(), slots_.end(), 0);
  count_ = 0;
}

std::uint32_t DistinctLines::hash_of(std::string_view line) noexcept {
  const std::size_t h = std::hash<std::string_view>{}(line);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void DistinctLines::grow() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void ChatLines::index(std::size_t from) {
  spans_.clear();
  distinct_.clear();
  const std::string_view text(text_);
  auto kept = [this](std::size_t i) { return (*this)[i]; };
  for_each_stripped_line(text.substr(std::min(from, text.size())), [&](std::string_view line) {
    if (distinct_.insert(line, kept))
      spans_.push_back({static_cast<std::uint32_t>(line.data() - text.data()),
                        static_cast<std::uint32_t>(line.size())});
  });
}

void ChatLines::clear() noexcept {
  text_.clear();
  spans_.clear();
  distinct_.clear();
}

std::vector<std::string> ChatLines::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

}  // namespace orvane::source
