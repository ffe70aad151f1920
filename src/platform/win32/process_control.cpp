// Process control on Windows: CreateProcessW with no console window, every child created
// suspended and placed in a kill-on-close job before it runs, so none outlives the console.
#include "platform/process_control.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <mutex>

#include "platform/win32/win32_util.h"

namespace orvane::platform {
namespace {

int errno_of(DWORD code) {
  // OpenProcess answers ERROR_INVALID_PARAMETER for an id that names no process.
  return code == ERROR_INVALID_PARAMETER ? ESRCH : win32::errno_from_win32(code);
}

// The caller passes the error code in, so a known outcome can be reported without a failed call:
// open_live passes ERROR_INVALID_PARAMETER for an ended process, which errno_of turns into ESRCH
// and so "No such process". Codes outside the two worded cases carry the system's own text.
ProcessError pid_error(DWORD code, int pid) {
  const int err = errno_of(code);
  const std::string what = err == ESRCH                    ? "No such process"
                           : err == EACCES || err == EPERM ? "Access denied"
                                                           : win32::system_message(code);
  return ProcessError(err, what + " (pid=" + std::to_string(pid) + ")");
}

// A zero timeout makes this a poll, since a process handle becomes signaled when its process ends.
// The handle needs SYNCHRONIZE access.
bool has_ended(HANDLE process) {
  return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// A live process opened with `access`; throws ProcessError for an ended or unknown one.
win32::Handle open_live(int pid, DWORD access) {
  // Refused before the cast below, which would turn a negative id into a large positive one.
  if (pid <= 0) throw ProcessError(EINVAL, "Invalid process id " + std::to_string(pid));
  // SYNCHRONIZE is added to whatever the caller asks for, because has_ended waits on the handle.
  win32::Handle process(OpenProcess(access | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) throw pid_error(GetLastError(), pid);
  // Opening can succeed for an ended process, as its kernel object lasts while anyone still holds
  // a handle to it.
  if (has_ended(process.get())) throw pid_error(ERROR_INVALID_PARAMETER, pid);
  return process;
}

std::string image_path(HANDLE process, int pid) {
  std::wstring path(32768, L'\0');
  // In: the buffer's capacity in characters. Out: the length written, without the terminator,
  // which the resize below trims to.
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
    throw pid_error(GetLastError(), pid);
  path.resize(size);
  return win32::narrow(path);
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// blanks or quotes (or is empty), backslashes doubled only before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  // Backslashes are counted and held back until the next character shows whether they need
  // doubling. The argument a\"b holds one before a quote, so 1 * 2 + 1 = 3 are written and the
  // result is "a\\\"b".
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment block less the named variables (names compare without case, as
// Windows compares them).
std::wstring environment_without(const std::vector<std::string>& names) {
  std::vector<std::wstring> unset;
  for (const std::string& name : names) unset.push_back(win32::widen(name));
  wchar_t* block = GetEnvironmentStringsW();
  std::wstring out;
  // The block is a run of null-terminated entries closed by an empty one, so each step skips an
  // entry and its terminator.
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // A name may start with '=' (the per-drive folders "=C:=C:\...").
    const std::size_t eq = text.find(L'=', 1);
    const std::wstring_view name = text.substr(0, eq);
    if (std::none_of(unset.begin(), unset.end(),
                     [&](const std::wstring& u) { return same_name(name, u); })) {
      out.append(text);
      out += L'\0';
    }
  }
  if (block) FreeEnvironmentStringsW(block);
  // A block with no entries still needs two nulls. Otherwise the last entry's own null is the
  // first of them: A=1 and B=2 less "b" leaves A=1, null, null.
  if (out.empty()) out += L'\0';
  out += L'\0';
  return out;
}

class Job : public KillOnCloseJob {
 public:
  Job() : job_(CreateJobObjectW(nullptr, nullptr)) {
    if (!job_) fail_job("Cannot create a job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The limit acts when the last handle to the job closes, so it also holds if this process ends
    // without running destructors.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
      fail_job("Cannot set up a job");
  }

  void assign(int pid) override {
    // These two rights are what AssignProcessToJobObject requires of the process handle.
    win32::Handle process = open_live(pid, PROCESS_SET_QUOTA | PROCESS_TERMINATE);
    place(process.get(), pid);
  }

  // Takes a handle already open, so start can place its suspended child without looking it up
  // again by id.
  void place(HANDLE process, int pid) {
    if (!AssignProcessToJobObject(job_.get(), process)) throw pid_error(GetLastError(), pid);
  }

 private:
  [[noreturn]] static void fail_job(const char* what) {
    // Read first, since building the message could overwrite the thread's last error.
    const DWORD err = GetLastError();
    throw ProcessError(win32::errno_from_win32(err),
                       std::string(what) + ": " + win32::system_message(err));
  }

  win32::Handle job_;  // closing it ends every process in it
};

// Every child this process starts runs in this job, which ends them when this process ends.
Job& children_job() {
  // Created on the first start. If the constructor throws, the next call tries again.
  static Job job;
  return job;
}

// The open handle keeps the process id from being reused, so pid_ names the same process for as
// long as this object lives.
class Win32ProcessHandle : public ProcessControlHandle {
 public:
  Win32ProcessHandle(int pid, win32::Handle process) : pid_(pid), process_(std::move(process)) {}

  int pid() const override { return pid_; }
  void terminate() override { end(); }
  void kill() override { end(); }

  std::optional<ProcessExit> exit_status() override {
    DWORD code = 0;
    // The wait comes first because GetExitCodeProcess reports 259 for a running process, a value a
    // program may also exit with.
    if (!has_ended(process_.get()) || !GetExitCodeProcess(process_.get(), &code))
      return std::nullopt;
    return ProcessExit{.code = static_cast<int>(code), .signal = 0};
  }

  bool wait(double timeout_seconds) override {
    // Negative timeouts become a poll, and the upper bound stays below INFINITE (4294967295), so a
    // wait always has an end: 1.5 seconds gives 1500, and anything huge about 46 days.
    const double ms = std::clamp(timeout_seconds * 1000.0, 0.0, 4.0e9);
    switch (WaitForSingleObject(process_.get(), static_cast<DWORD>(ms))) {
      case WAIT_OBJECT_0:
        return true;
      case WAIT_TIMEOUT:
        return false;
      default:
        throw pid_error(GetLastError(), pid_);
    }
  }

 private:
  // Windows has no polite request to end another program's process: both end it at once.
  void end() {
    // Terminating a process that has already ended fails, and that counts as success here.
    // Termination may still be under way on return; wait tells when it is complete.
    if (!TerminateProcess(process_.get(), 1) && !has_ended(process_.get()))
      throw pid_error(GetLastError(), pid_);
  }

  int pid_;
  win32::Handle process_;
};

// The standard streams, duplicated as inheritable handles: the only handles the child gets.
struct InheritedStreams {
  win32::Handle handles[3];
  // Borrowed from `handles`, which closes them.
  std::vector<HANDLE> list;

  InheritedStreams() {
    // The order fixes the slots start reads: 0 input, 1 output, 2 error. A stream this process
    // lacks leaves its slot empty.
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE source = GetStdHandle(ids[i]);
      HANDLE copy = nullptr;
      if (source && source != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
        handles[i].reset(copy);
        if (std::find(list.begin(), list.end(), copy) == list.end()) list.push_back(copy);
      }
    }
  }
};

class Win32ProcessControl : public ProcessControl {
 public:
  std::string current_executable() override {
    return image_path(GetCurrentProcess(), static_cast<int>(GetCurrentProcessId()));
  }

  std::string executable_path(int pid) override {
    win32::Handle process = open_live(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    return image_path(process.get(), pid);
  }

  using ProcessControl::start;
  int start(const std::string& executable, const std::vector<std::string>& args,
            const std::string& working_dir,
            const std::vector<std::string>& unset_environment) override {
    if (executable.empty()) throw ProcessError(ENOENT, "Cannot start '': no executable given");
    const std::wstring program = win32::widen(executable);
    std::wstring command_line;
    append_argument(command_line, program);
    for (const std::string& arg : args) append_argument(command_line, win32::widen(arg));
    std::wstring environment = environment_without(unset_environment);
    const std::wstring folder = win32::widen(working_dir);

    // Fetched before the child exists, so a failure to create the job leaves no process behind.
    Job& job = children_job();
    InheritedStreams streams;
    SIZE_T size = 0;
    // This call is expected to fail: it only reports the size of buffer needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attribute_buffer(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) fail_start(executable);
    // Declared after the buffer and the streams, so it is destroyed before them. The attribute
    // list points into both.
    struct Cleanup {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~Cleanup() { DeleteProcThreadAttributeList(list); }
    } cleanup{attributes};
    const bool inherit = !streams.list.empty();
    if (inherit && !UpdateProcThreadAttribute(
                       attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams.list.data(),
                       streams.list.size() * sizeof(HANDLE), nullptr, nullptr))
      fail_start(executable);

    STARTUPINFOEXW startup{};
    // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    if (inherit) {
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = streams.handles[0].get();
      startup.StartupInfo.hStdOutput = streams.handles[1].get();
      startup.StartupInfo.hStdError = streams.handles[2].get();
    }
    PROCESS_INFORMATION info{};
    // The command line is passed as a writable buffer because CreateProcessW may modify it. An
    // empty folder means the child starts in this process's current directory.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &info))
      fail_start(executable);
    // Closing these handles on return does not end the child; only its id is handed back.
    win32::Handle process(info.hProcess);
    win32::Handle thread(info.hThread);
    const int pid = static_cast<int>(info.dwProcessId);
    // In the job before its first instruction: no child ever runs outside it.
    try {
      job.place(process.get(), pid);
    } catch (...) {
      // The child is still suspended and outside the job, so nothing else would end it.
      TerminateProcess(process.get(), 1);
      throw;
    }
    // The result is the previous suspend count, and -1 marks failure. The error is saved before
    // TerminateProcess can replace it.
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const DWORD err = GetLastError();
      TerminateProcess(process.get(), 1);
      throw ProcessError(win32::errno_from_win32(err),
                         "Cannot start '" + executable + "': " + win32::system_message(err));
    }
    return pid;
  }

  // Never throws for a bad or unknown id: whatever cannot be opened counts as not alive.
  bool alive(int pid) override {
    if (pid <= 0) return false;
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                      static_cast<DWORD>(pid)));
    return process && !has_ended(process.get());
  }

  std::unique_ptr<ProcessControlHandle> open(int pid) override {
    // Terminate is for end(), query for reading the exit code; open_live adds the right to wait.
    win32::Handle process = open_live(pid, PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION);
    return std::make_unique<Win32ProcessHandle>(pid, std::move(process));
  }

  std::unique_ptr<KillOnCloseJob> create_kill_on_close_job() override {
    // Separate from the job start uses: destroying this one ends only the processes assigned to
    // it.
    return std::make_unique<Job>();
  }

 private:
  // Call it straight after the failing Windows call, as it reads the thread's last error.
  [[noreturn]] static void fail_start(const std::string& executable) {
    const DWORD err = GetLastError();
    throw ProcessError(win32::errno_from_win32(err),
                       "Cannot start '" + executable + "': " + win32::system_message(err));
  }
};

}  // namespace

ProcessControl& default_process_control() {
  static Win32ProcessControl control;
  return control;
}

}  // namespace orvane::platform
