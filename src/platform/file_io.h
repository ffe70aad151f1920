// The file calls whose form differs between systems, as src/base's file functions use them.
// Descriptors are the C runtime's integers; every file is opened in binary mode (no line-end
// translation) and is not inherited by child processes. Calls answer 0 or the errno value of
// the failure (the system's error mapped to the nearest errno).
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::platform {

enum class OpenFor {
  READ,      // an existing file, for reading
  WRITE,     // created or truncated, for writing
  APPEND,    // created when missing; every write goes to the end in one step
  NEW_FILE,  // created for writing; EEXIST when the name is taken
};

// A descriptor (>= 0), or -1 with the errno value in *error.
int open_file(const std::filesystem::path& path, OpenFor mode, int* error);
// Bytes read into `buffer` (0 at the end of the file), or -1 with the errno value in *error.
// Interrupted reads are retried.
long long read_file_some(int fd, void* buffer, std::size_t size, int* error);
// The file's size in bytes, or -1 with the errno value in *error.
long long file_size(int fd, int* error);
// Bytes read from `offset` on into `buffer` (0 at the end of the file), or -1 with the errno
// value in *error. Where the next plain read starts afterwards is not defined.
long long read_file_at(int fd, void* buffer, std::size_t size, long long offset, int* error);
// Writes all of `content`, continuing after a short write.
int write_file_all(int fd, std::string_view content);
// Flushes the file's content to the disk.
int sync_file(int fd);
int close_file(int fd);
// Renames `from` to `to` in one step, replacing a file already called `to`. On Windows a
// replace refused because another program holds either file open (a sharing violation or
// access denied, as while a virus scanner reads it) is tried again for about a second.
int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The same for a file whose content need not outlive a crash of the system (a status rewritten
// several times a second): readers still see the old file or the new one, never a part, but
// the replace does not make the filesystem write the new content out at once, as some do when
// a rename replaces a file (ext4's auto_da_alloc).
int replace_volatile(const std::filesystem::path& from, const std::filesystem::path& to);
int remove_file(const std::filesystem::path& path);

// std::fopen with the system's form of the file name (`mode` as fopen takes it).
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);

// The final location of an absolute, backslashed Windows path, as the workbook's identity is
// compared: on Windows the longest part of it that exists is resolved with symbolic links and
// junctions followed (the rest kept as it stands, since the file need not exist); elsewhere,
// where such paths name the simulated desktop's files, the text unchanged. A failure other
// than a missing file or folder raises base::OSError.
std::string final_windows_path(const std::string& path);

// Whether a process with this id exists (or exists but may not be inspected).
bool process_exists(int pid);

// Failures on demand, for tests of what a full disk or a folder that takes no new file does to
// the code above: opening a file for writing (WRITE, APPEND, NEW_FILE) anywhere under `folder`
// fails with `code` (ENOSPC, EACCES, ...), for the next `times` such opens (0: every one).
// Process-wide; clear_file_faults() removes them all. Lock files (file_lock.h) are not opened
// here and are never refused by them.
struct FileFault {
  std::filesystem::path folder;
  int code = 0;
  int times = 0;
};
void add_file_fault(const FileFault& fault);
void clear_file_faults();
// The failure due for opening `path` for writing, or 0; counts it. For the implementations of
// open_file.
int file_fault_due(const std::filesystem::path& path);

}  // namespace orvane::platform
