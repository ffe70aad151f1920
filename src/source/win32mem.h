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

}  // namespace orvane::source
