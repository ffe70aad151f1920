/*
 * Tests, writes and removes the pid file and stop flag through one shared regular-file test, with
 * failed removals raised as base::OSError for the clear functions to log or pass on.
 */
#include "app/watch/pid_stop_flag.h"

#include <string>
#include <system_error>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "core/logger.h"
#include "platform/process_id.h"

namespace orvane::app::watch {
namespace {

// A regular file at `path`? Missing paths are simply no; other failures of the test raise.
bool is_regular_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Tested before ec, which may also be set for a missing path; the other order would turn a plain
  // absence into an error.
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw base::OSError::from_errno(ec.value(), path.string());
  return st.type() == std::filesystem::file_type::regular;
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A file already gone sets no error here, so losing a race after the caller's test is harmless.
  std::filesystem::remove(path, ec);
  if (ec) throw base::OSError::from_errno(ec.value(), path.string());
}

}  // namespace

std::filesystem::path pid_file_path(const std::filesystem::path& stop_flag_path) {
  std::filesystem::path path = stop_flag_path;
  return path.replace_extension(".pid");
}

void write_pid_file(const std::filesystem::path& path) {
  // A bare file name has an empty parent, so there is no folder to make.
  if (path.has_parent_path()) base::make_dirs(path.parent_path());
  base::write_file(path, std::to_string(platform::current_process_id()));
}

void clear_pid_file(const std::filesystem::path& path) {
  try {
    if (!is_regular_file_at(path)) return;
    const std::string content = base::read_file(path);
    // Text that is not ASCII was not written by any watcher: not ours, left in place.
    if (!base::is_ascii(content)) return;
    if (base::strip(content) == std::to_string(platform::current_process_id())) remove_file(path);
  } catch (const base::OSError& e) {
    core::get_logger().error("Failed to clear pid file {}: {}", path.string(), e.what());
  }
}

void clear_stop_flag(const std::filesystem::path& path, bool required) {
  try {
    // The type test matters because remove would also delete an empty folder at this path.
    if (is_regular_file_at(path)) remove_file(path);
  } catch (const base::OSError& e) {
    // Run::poll leaves `required` false: STOPPED is already published by then, so a failed removal
    // is logged and the run still returns 0.
    if (required) throw;
    core::get_logger().error("Failed to clear stop flag {}: {}", path.string(), e.what());
  }
}

bool stop_requested(const std::filesystem::path& path) {
  return is_regular_file_at(path);
}

}  // namespace orvane::app::watch
