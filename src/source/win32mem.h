// Process lookup by image name, the target's bitness, and the normalisation of chat text into
// lines; with the access and memory constants of the cross-process rich-edit read.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "source/common.h"

namespace orvane::source {

inline constexpr std::uint32_t PROCESS_VM_OPERATION = 0x0008;
inline constexpr std::uint32_t PROCESS_VM_READ = 0x0010;
inline constexpr std::uint32_t PROCESS_VM_WRITE = 0x0020;
inline constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
// The access the tail read opens the messenger with (0x0438).
inline constexpr std::uint32_t PROCESS_ACCESS =
    PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION;
inline constexpr std::uint32_t MEM_COMMIT = 0x1000;
inline constexpr std::uint32_t MEM_RESERVE = 0x2000;
inline constexpr std::uint32_t MEM_RELEASE = 0x8000;
inline constexpr std::uint32_t PAGE_READWRITE = 0x04;

// The ids of the running processes whose image name equals `process_name`, both lower-cased,
// as whole names (the extension counts; nothing trimmed). Processes that end or deny access
// during the enumeration are skipped; another failure of the enumeration passes on
// (platform::PlatformError). Enumerates afresh on every call.
std::set<std::uint32_t> process_pids(
    std::string_view process_name,
    platform::ProcessMemory& processes = platform::default_platform().processes());

// Whether the process behind `process` (opened with query access) runs as a 32-bit process. A
// 32-bit build answers true for every target without asking. SourceReaderError
// "IsWow64Process failed" when the question fails.
bool process_is_32bit(platform::ProcessMemory& processes, platform::ProcessHandle process);

// The distinct, non-blank lines of the chunks in text order: each chunk split at every line
// boundary, each line stripped of white space, an empty line or a repeat of a line kept
// earlier in the same call (exact comparison) dropped.
std::vector<std::string> normalize_lines(const std::vector<std::string_view>& chunks);

// A set of distinct lines, for the first-occurrence rule of normalize_lines: open addressing
// over the numbers of the lines kept so far, whose texts the caller holds. Its table outlives
// clear(), so a reader that normalises its pane poll after poll allocates it once.
class DistinctLines {
 public:
  void clear();
  // True when `line` is none of the lines kept so far, which `kept(i)` gives by number; the
  // caller then keeps it as line number size() - 1.
  template <class Kept>
  bool insert(std::string_view line, Kept&& kept) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint32_t hash = hash_of(line);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = (std::uint64_t{hash} << 32) | ++count_;
        return true;
      }
      if (static_cast<std::uint32_t>(slot >> 32) == hash &&
          kept(static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1) == line)
        return false;
    }
  }
  std::size_t size() const noexcept { return count_; }

 private:
  static std::uint32_t hash_of(std::string_view line) noexcept;
  void grow();

  std::vector<std::uint64_t> slots_;  // 0, or the line's hash above its number + 1
  std::uint32_t count_ = 0;
};

// The normalised lines of one read of the chat pane: the pane's text, decoded once into one
// buffer, and the positions of its distinct non-blank lines in it. No line is copied, and the
// buffers are kept for the next read, so a reader that follows a long chat allocates nothing
// per read once they have grown to the pane's size.
class ChatLines {
 public:
  // The buffer to decode the pane's text into; index() then finds its lines.
  std::string& text() noexcept { return text_; }
  // The lines of text() from byte `from` on, by normalize_lines' rules.
  void index(std::size_t from = 0);
  void clear() noexcept;

  std::size_t size() const noexcept { return spans_.size(); }
  std::string_view operator[](std::size_t i) const noexcept {
    return std::string_view(text_).substr(spans_[i].offset, spans_[i].size);
  }
  std::vector<std::string> to_vector() const;

 private:
  struct Span {
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::string text_;
  std::vector<Span> spans_;
  DistinctLines distinct_;
};

}  // namespace orvane::source
