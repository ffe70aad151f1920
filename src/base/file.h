// File operations with the system's error conventions (OSError with errno and file name).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// The path named by UTF-8 text, the form every string of this program holds. Build paths from
// strings with this, never with path(std::string): on Windows that reads the bytes in the C
// runtime's narrow character set, so a folder with Korean letters becomes another name. On
// Linux the bytes are kept as they are. (path::string() gives UTF-8 back on both systems.)
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Creates `dir` with any missing parents; an existing folder is fine. OSError when it cannot be
// created or something other than a folder is in the way (EEXIST).
void make_dirs(const std::filesystem::path& dir);

// Whole-file read and in-place write (create or truncate). Binary: no line-end translation.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file when it holds at most `max_bytes` bytes; nullopt, having read no more than
// `max_bytes` + 1 of them, when it holds more.
std::optional<std::string> read_file_within(const std::filesystem::path& path,
                                            std::size_t max_bytes);
// Appends `content` with one write() call on a file opened for appending, so concurrent
// appenders of whole lines never interleave within a line.
void append_file(const std::filesystem::path& path, std::string_view content);

// Whether the file ends in the middle of a line: its last byte is not a line feed (an append
// cut short by a crash or a full disk). An empty or missing file does not. OSError when the
// file exists but cannot be read.
bool ends_mid_line(const std::filesystem::path& path);

// A sibling of `target` for its replacement: the target's name, a part unique to this writer
// (process, thread and a counter), and ".tmp". Two writers, threads or processes, never get
// the same name, so none can tear another's file.
std::filesystem::path unique_temp_sibling(const std::filesystem::path& target);

// Removes the temporary siblings of `target` (the names unique_temp_sibling makes) whose
// writing process has ended: a writer killed mid-write leaves its file behind, possibly a whole
// copy of a secret. A file of a running process, this one included, is never touched. Every
// write of a target calls this after its own replace; failures are ignored, since tidying up is
// never part of a write's outcome.
void remove_dead_writers_temp_files(const std::filesystem::path& target) noexcept;

// Renames `from` over `to` in one step. The error's filename is `from`; its message names both.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// replace_file for a file whose content need not outlive a crash of the system: as atomic for
// readers, without the immediate write to disk some filesystems add to a replacing rename.
void replace_volatile_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `content` to a unique temporary sibling, then replaces `target` with it. A reader
// sees the old or the new file, never a part. The content is flushed to disk before the
// rename. The target's folder must exist (callers create it). On failure the temporary file
// is removed and the target keeps its previous content. After the replace, the temporary files
// of killed writers of the same target are removed.
void atomic_write(const std::filesystem::path& target, std::string_view content);

}  // namespace orvane::base
