/*
 * Writes text to the standard streams; with SIGPIPE ignored, a closed pipe gives a failed write
 * instead of ending the process.
 */
#include "platform/standard_streams.h"

#include <signal.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace orvane::platform {

bool write_standard_stream(StandardStream stream, std::string_view text) {
  return write_file_all(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, text) ==
         0;
}

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvane::platform
