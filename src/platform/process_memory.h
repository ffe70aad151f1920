// Processes and another process's memory, as the cross-process chat read and the process
// lookups use them. Results and failures are those of the Windows calls: a null handle or
// address on failure, false from the boolean calls; only the process list throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvane::platform {

// Integrity levels: the relative ids of the mandatory labels on access tokens. Windows drops
// synthetic input aimed at a process of a higher level than the sender's.
inline constexpr std::uint32_t INTEGRITY_LOW = 0x1000;
inline constexpr std::uint32_t INTEGRITY_MEDIUM = 0x2000;
inline constexpr std::uint32_t INTEGRITY_HIGH = 0x3000;
inline constexpr std::uint32_t INTEGRITY_SYSTEM = 0x4000;

// A process handle; 0 is the null handle.
using ProcessHandle = std::uint64_t;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;  // the executable's file name with extension, no folder
};

class ProcessMemory {
 public:
  virtual ~ProcessMemory() = default;

  // Every running process. Processes that end during the enumeration or deny access are left
  // out; any other failure throws PlatformError.
  virtual std::vector<ProcessEntry> list_processes() = 0;

  // OpenProcess: 0 on failure.
  virtual ProcessHandle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) = 0;
  // IsWow64Process: false on failure; *wow64 true for a 32-bit process on 64-bit Windows.
  virtual bool is_wow64_process(ProcessHandle process, bool* wow64) = 0;
  // VirtualAllocEx: the block's base address in the target, 0 on failure.
  virtual std::uint64_t virtual_alloc_ex(ProcessHandle process, std::uint64_t address,
                                         std::size_t size, std::uint32_t allocation_type,
                                         std::uint32_t protection) = 0;
  virtual bool write_process_memory(ProcessHandle process, std::uint64_t address, const void* data,
                                    std::size_t size, std::size_t* written) = 0;
  virtual bool read_process_memory(ProcessHandle process, std::uint64_t address, void* out,
                                   std::size_t size, std::size_t* read) = 0;
  virtual bool virtual_free_ex(ProcessHandle process, std::uint64_t address, std::size_t size,
                               std::uint32_t free_type) = 0;
  virtual bool close_handle(ProcessHandle handle) = 0;

  // The integrity level of a process's access token (OpenProcess for limited query,
  // OpenProcessToken, GetTokenInformation(TokenIntegrityLevel), the label's last sub-authority);
  // absent when it cannot be read (the process ended, or access is denied).
  virtual std::optional<std::uint32_t> process_integrity_level(std::uint32_t pid) = 0;
  // The same of the calling process; absent when it cannot be read.
  virtual std::optional<std::uint32_t> own_integrity_level() = 0;
};

}  // namespace orvane::platform
