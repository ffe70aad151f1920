/*
 * Starts a program for a test and keeps only its pid; the destructor opens a handle from that pid
 * to end it.
 */
#include "win32/child_process.h"

#include "platform/process_control.h"

namespace orvane::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args)
    : pid_(platform::default_process_control().start(program.string(), args,
                                                     program.parent_path().string())) {}

ChildProcess::~ChildProcess() {
  try {
    auto handle = platform::default_process_control().open(pid_);
    handle->terminate();
    // Gives the child up to 10 s to end before the test goes on.
    handle->wait(10);
  } catch (const platform::ProcessError&) {
    // Already ended.
  }
}

}  // namespace orvane::testing
