// Starting, watching and ending the watcher child process.
//
// Contract:
// - start() runs an executable with its arguments in a working folder, with no console window,
//   inheriting the environment (less any variables the caller names) and the standard streams;
//   no other handle or descriptor is passed on. A launch failure throws ProcessError.
// - executable_path() tells which program a live process runs (our own watcher or another
//   program that took over its id); it throws ProcessError when it cannot tell.
// - alive() never throws: false for a pid <= 0, for a process that has ended (an ended child
//   of ours is reaped here, so a zombie never counts as alive) and when the test itself fails.
// - open() gives a handle for terminate / wait with a time-out / kill; every failure (no such
//   process, access denied) throws ProcessError.
// - A kill-on-close job ends every process assigned to it when the job is destroyed, and when
//   the process that made it ends.
//
// Implementations: posix (real processes on Linux) and win32 (job objects).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// The one family of process-control failures. `code` is the errno value (or the platform's
// error number mapped to the nearest errno).
class ProcessError : public base::Error {
 public:
  ProcessError(int code, const std::string& message) : base::Error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// How a process ended: its exit code, or the number of the signal that ended it (POSIX only;
// 0 when it exited by itself).
struct ProcessExit {
  int code = 0;
  int signal = 0;
  bool operator==(const ProcessExit&) const = default;
};

class ProcessControlHandle {
 public:
  virtual ~ProcessControlHandle() = default;
  virtual int pid() const = 0;
  // Asks the process to end (SIGTERM; TerminateProcess on Windows).
  virtual void terminate() = 0;
  // Waits up to `timeout_seconds` for the process to end: true when it has ended, false when
  // the time ran out.
  virtual bool wait(double timeout_seconds) = 0;
  // Ends the process at once (SIGKILL).
  virtual void kill() = 0;
  // How the process ended, once a wait() has seen it end: known for a child that start()
  // launched (Windows knows it for every process); nullopt otherwise, and while it runs.
  virtual std::optional<ProcessExit> exit_status() = 0;
};

class KillOnCloseJob {
 public:
  virtual ~KillOnCloseJob() = default;  // closing the job ends the processes in it
  // Places a process in the job; throws ProcessError when the process cannot be opened or
  // placed. On Linux only processes that start() launched can be placed: a process can ask
  // for its parent-death signal only itself, so start() arms it in every child.
  virtual void assign(int pid) = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  // The full path of the running executable, links resolved.
  virtual std::string current_executable() = 0;
  // The full path of the executable that the live process `pid` runs, links resolved, in the
  // same form as current_executable() gives for that process. (On Linux an executable file
  // deleted or replaced since the process started reads with " (deleted)" after its path.)
  // Throws ProcessError: ESRCH when there is no such live process (an ended one included),
  // EACCES/EPERM when the process may not be inspected, EINVAL for a pid <= 0.
  virtual std::string executable_path(int pid) = 0;
  // Starts the child; returns its process id.
  int start(const std::string& executable, const std::vector<std::string>& args,
            const std::string& working_dir) {
    return start(executable, args, working_dir, {});
  }
  // The same, with the environment variables named in `unset_environment` left out of the
  // child's environment (names that are not set are ignored).
  virtual int start(const std::string& executable, const std::vector<std::string>& args,
                    const std::string& working_dir,
                    const std::vector<std::string>& unset_environment) = 0;
  virtual bool alive(int pid) = 0;
  virtual std::unique_ptr<ProcessControlHandle> open(int pid) = 0;
  // Throws ProcessError when the job cannot be set up.
  virtual std::unique_ptr<KillOnCloseJob> create_kill_on_close_job() = 0;
};

// The platform's process control.
ProcessControl& default_process_control();

// Failures on demand, for tests of the paths that real processes rarely take: the next `times`
// calls (0: every call) of `op` throw ProcessError with `code` and the message a real failure
// of that call gives. Operations: "job.create" (create_kill_on_close_job), "job.assign",
// "open", "terminate", "kill". Process-wide; clear_process_faults() removes them all.
struct ProcessFault {
  std::string op;
  int code = 0;
  int times = 1;
};
void add_process_fault(const ProcessFault& fault);
void clear_process_faults();

}  // namespace orvane::platform
