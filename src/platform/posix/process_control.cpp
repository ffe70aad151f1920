// Process control on Linux: fork/exec, a parent-death signal standing in for the kill-on-close
// job, and pidfds so that signals and waits reach the process that was opened even when its id
// is reused later.
#include "platform/process_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/fault_list.h"

namespace orvane::platform {
namespace {

// Through syscall(): this C library's header declares the wrappers without C linkage.
int pidfd_open(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int fd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

ProcessError pid_error(int err, int pid) {
  std::string what;
  if (err == ESRCH) {
    what = "No such process";
  } else if (err == EPERM || err == EACCES) {
    what = "Access denied";
  } else {
    what = errno_text(err);
  }
  return ProcessError(err, what + " (pid=" + std::to_string(pid) + ")");
}

// The injected failures (add_process_fault), checked by the calls that can fail on demand.
struct Faults {
  std::mutex mu;
  std::vector<ProcessFault> list;
};

Faults& faults() {
  static auto* f = new Faults;  // never freed: a detached thread may check it at exit
  return *f;
}

// Throws the injected failure of `op` when one is due; `pid` names the process in its message.
void check_fault(const std::string& op, int pid) {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  if (const int code =
          take_fault(f.list, [&op](const ProcessFault& fault) { return fault.op == op; }))
    throw pid_error(code, pid);
}

struct SpawnRequest {
  const std::string* executable = nullptr;
  const std::vector<std::string>* args = nullptr;
  const std::string* working_dir = nullptr;
  const std::vector<std::string>* unset_environment = nullptr;
  int pid = 0;
  int error = 0;
  std::string message;
  bool done = false;
};

// Per-process state. The parent-death signal fires when the thread that forked the child ends,
// not only the process, so every child is forked by one spawner thread that lives as long as
// the process does. The state is keyed by process id: a forked copy of this process starts
// afresh instead of waiting on a spawner thread that does not exist in it.
struct State {
  explicit State(pid_t owner) : owner(owner) {}
  const pid_t owner;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<SpawnRequest*> queue;
  bool spawner_started = false;
  std::set<pid_t> children;    // started here and not yet reaped
  std::map<pid_t, int> ended;  // the wait status of each child reaped here, by its pid
};

State& state() {
  static std::atomic<State*> current{nullptr};
  pid_t me = getpid();
  State* s = current.load();
  while (!s || s->owner != me) {
    auto* fresh = new State(me);  // never freed: the spawner thread may use it until exit
    if (current.compare_exchange_strong(s, fresh)) return *fresh;
    delete fresh;  // another thread installed one first; `s` now holds it
  }
  return *s;
}

// Reaps `pid` when it is an ended child of ours. True when it was ours and has ended.
bool reap_if_ended(State& s, pid_t pid) {
  std::lock_guard lock(s.mu);
  if (!s.children.contains(pid)) return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    s.children.erase(pid);
    if (r == pid) s.ended[pid] = status;
    return true;
  }
  return false;
}

// The target of a symbolic link; nullopt with errno set when it cannot be read.
std::optional<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  char st = stat[paren + 2];
  return st == 'Z' || st == 'X';
}

void spawn(State& s, SpawnRequest& req) {
  std::vector<std::string> argv_text;
  argv_text.push_back(*req.executable);
  argv_text.insert(argv_text.end(), req.args->begin(), req.args->end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* exe = req.executable->c_str();
  const char* cwd = req.working_dir->empty() ? nullptr : req.working_dir->c_str();
  // The child's environment, built before the fork: this process's, less the unset names.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(req.unset_environment->begin(), req.unset_environment->end(), name) ==
        req.unset_environment->end())
      envp.push_back(*e);
  }
  envp.push_back(nullptr);

  int errpipe[2];
  if (pipe2(errpipe, O_CLOEXEC) != 0) {
    req.error = errno;
    req.message = "Cannot start '" + *req.executable + "': " + errno_text(errno);
    return;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    close(errpipe[0]);
    int err = 0;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      err = errno;
    } else if (getppid() != parent) {
      _exit(127);  // the parent ended before the signal was armed
    } else if (cwd && chdir(cwd) != 0) {
      err = errno;
    } else {
      close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);  // pass on no descriptor but 0, 1, 2
      execve(exe, argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = write(errpipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(errpipe[1]);
  if (pid < 0) {
    req.error = errno;
    req.message = "Cannot start '" + *req.executable + "': " + errno_text(errno);
    close(errpipe[0]);
    return;
  }
  int child_err = 0;
  ssize_t n;
  do {
    n = read(errpipe[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  close(errpipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    req.error = child_err;
    req.message = "Cannot start '" + *req.executable + "': " + errno_text(child_err);
    return;
  }
  std::lock_guard lock(s.mu);
  s.children.insert(pid);
  s.ended.erase(pid);  // an earlier child's, whose id this one now has
  req.pid = pid;
}

void spawner_loop(State* s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return !s->queue.empty(); });
    SpawnRequest* req = s->queue.front();
    s->queue.pop_front();
    lock.unlock();
    spawn(*s, *req);
    lock.lock();
    req->done = true;
    s->cv.notify_all();
  }
}

class PosixProcessHandle : public ProcessControlHandle {
 public:
  PosixProcessHandle(int pid, int fd) : pid_(pid), fd_(fd) {}
  ~PosixProcessHandle() override { close(fd_); }

  int pid() const override { return pid_; }
  // Whether the process has ended, without waiting and without reaping it.
  bool ended() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  void terminate() override {
    check_fault("terminate", pid_);
    send(SIGTERM);
  }
  void kill() override {
    check_fault("kill", pid_);
    send(SIGKILL);
  }

  std::optional<ProcessExit> exit_status() override {
    State& s = state();
    std::lock_guard lock(s.mu);
    const auto it = s.ended.find(pid_);
    if (it == s.ended.end()) return std::nullopt;
    if (WIFSIGNALED(it->second)) return ProcessExit{.code = 0, .signal = WTERMSIG(it->second)};
    return ProcessExit{.code = WEXITSTATUS(it->second), .signal = 0};
  }

  bool wait(double timeout_seconds) override {
    using clock = std::chrono::steady_clock;
    auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (r > 0) {
        reap_if_ended(state(), pid_);
        return true;
      }
      if (r == 0) return false;
      if (errno != EINTR) throw pid_error(errno, pid_);
    }
  }

 private:
  void send(int sig) {
    if (pidfd_send_signal(fd_, sig) != 0) throw pid_error(errno, pid_);
  }

  int pid_;
  int fd_;
};

std::unique_ptr<PosixProcessHandle> open_process(int pid) {
  if (pid <= 0) throw ProcessError(EINVAL, "Invalid process id " + std::to_string(pid));
  if (reap_if_ended(state(), pid)) throw pid_error(ESRCH, pid);
  int fd = pidfd_open(pid);
  if (fd < 0) throw pid_error(errno, pid);
  return std::make_unique<PosixProcessHandle>(pid, fd);
}

class PosixJob : public KillOnCloseJob {
 public:
  ~PosixJob() override {
    for (auto& member : members_) {
      try {
        member->kill();
      } catch (const ProcessError&) {
        // Already gone.
      }
    }
  }

  void assign(int pid) override {
    check_fault("job.assign", pid);
    State& s = state();
    bool ours;
    {
      std::lock_guard lock(s.mu);
      ours = s.children.contains(pid);
    }
    if (!ours) {
      throw ProcessError(EPERM, "Access denied (pid=" + std::to_string(pid) +
                                    "): not started with a parent-death signal");
    }
    // An ended member needs no killing: its handle is let go, so that a console that starts
    // watcher after watcher holds one handle for each that still runs.
    std::erase_if(members_, [](const auto& member) { return member->ended(); });
    members_.push_back(open_process(pid));
  }

 private:
  std::vector<std::unique_ptr<PosixProcessHandle>> members_;
};

class PosixProcessControl : public ProcessControl {
 public:
  std::string current_executable() override {
    auto path = read_link("/proc/self/exe");
    if (!path) throw ProcessError(errno, "Cannot read own executable: " + errno_text(errno));
    return *path;
  }

  std::string executable_path(int pid) override {
    if (pid <= 0) throw ProcessError(EINVAL, "Invalid process id " + std::to_string(pid));
    if (!alive(pid)) throw pid_error(ESRCH, pid);
    auto path = read_link("/proc/" + std::to_string(pid) + "/exe");
    if (!path) throw pid_error(errno == ENOENT ? ESRCH : errno, pid);
    return *path;
  }

  using ProcessControl::start;
  int start(const std::string& executable, const std::vector<std::string>& args,
            const std::string& working_dir,
            const std::vector<std::string>& unset_environment) override {
    if (executable.empty()) throw ProcessError(ENOENT, "Cannot start '': no executable given");
    State& s = state();
    SpawnRequest req;
    req.executable = &executable;
    req.args = &args;
    req.working_dir = &working_dir;
    req.unset_environment = &unset_environment;
    std::unique_lock lock(s.mu);
    if (!s.spawner_started) {
      std::thread(spawner_loop, &s).detach();
      s.spawner_started = true;
    }
    s.queue.push_back(&req);
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return req.done; });
    if (req.pid == 0) throw ProcessError(req.error, req.message);
    return req.pid;
  }

  bool alive(int pid) override {
    if (pid <= 0) return false;
    if (reap_if_ended(state(), pid)) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    return !is_zombie(pid);
  }

  std::unique_ptr<ProcessControlHandle> open(int pid) override {
    check_fault("open", pid);
    return open_process(pid);
  }

  std::unique_ptr<KillOnCloseJob> create_kill_on_close_job() override {
    check_fault("job.create", ::getpid());
    return std::make_unique<PosixJob>();
  }
};

}  // namespace

ProcessControl& default_process_control() {
  static PosixProcessControl control;
  return control;
}

void add_process_fault(const ProcessFault& fault) {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  f.list.push_back(fault);
}

void clear_process_faults() {
  Faults& f = faults();
  std::lock_guard lock(f.mu);
  f.list.clear();
}

}  // namespace orvane::platform
