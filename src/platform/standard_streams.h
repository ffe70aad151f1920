// The process's standard output and standard error written directly, past the C library's
// buffers, and what a reader that goes away does to the process.
#pragma once

#include <string_view>

namespace orvane::platform {

enum class StandardStream { output, error };

// Writes `text` whole, its line ends as the system's text streams spell them (CR LF on
// Windows). Blocks while the reader takes nothing (a full pipe, a console window paused by a
// selection). False when the stream is missing, closed or failing (a pipe whose reader has
// gone).
bool write_standard_stream(StandardStream stream, std::string_view text);

// From now on a write to a pipe whose reader has gone fails instead of ending the process
// (POSIX's SIGPIPE is ignored; Windows has no such signal). Child processes are started with
// the default again.
void ignore_broken_pipes();

}  // namespace orvane::platform
