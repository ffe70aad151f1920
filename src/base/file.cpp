#include "base/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace orvane::base {
namespace {

[[noreturn]] void throw_os_error(int code, const std::filesystem::path& path) {
  throw OSError::from_errno(code, path.string());
}

// Closes the descriptor on every path out; close errors after a successful write are
// reported by the callers that care (they close explicitly).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and returns the errno of a failed close (0 when it succeeded).
  int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Fd open_or_throw(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_os_error(errno, path);
  return Fd(fd);
}

// Writes all of `content`, continuing after a short write; returns errno or 0.
int write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

void write_whole(const std::filesystem::path& path, std::string_view content, int flags) {
  Fd fd = open_or_throw(path, flags);
  if (int err = write_all(fd.get(), content)) throw_os_error(err, path);
  if (int err = fd.close_now()) throw_os_error(err, path);
}

std::atomic<unsigned long> temp_counter{0};

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  Fd fd = open_or_throw(path, O_RDONLY);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  write_whole(path, content, O_WRONLY | O_CREAT | O_TRUNC);
}

void append_file(const std::filesystem::path& path, std::string_view content) {
  // One write() of the whole content on an O_APPEND descriptor: the kernel places it at the
  // end in one step. A short write (disk full) is continued rather than losing the rest.
  write_whole(path, content, O_WRONLY | O_CREAT | O_APPEND);
}

std::filesystem::path unique_temp_sibling(const std::filesystem::path& target) {
  // The pid separates processes, the thread hash and the process-wide counter separate
  // writers inside one process (the counter alone would do; the hash helps reading leftovers).
  const auto thread_hash = std::hash<std::thread::id>{}(std::this_thread::get_id());
  char part[96];
  std::snprintf(part, sizeof part, ".%ld-%04lx-%lu.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long>(thread_hash & 0xffff), ++temp_counter);
  std::filesystem::path temp = target;
  temp += part;
  return temp;
}

namespace {

// The writer's pid in a temporary sibling's name "<target name>.<pid>-<hex>-<counter>.tmp",
// or 0 for a name of another form.
pid_t temp_writer_pid(std::string_view name, std::string_view target_name) {
  constexpr std::string_view SUFFIX = ".tmp";
  if (name.size() <= target_name.size() + 1 + SUFFIX.size() || !name.starts_with(target_name) ||
      name[target_name.size()] != '.' || !name.ends_with(SUFFIX)) {
    return 0;
  }
  std::string_view middle = name.substr(target_name.size() + 1);
  middle.remove_suffix(SUFFIX.size());
  const auto digits = [](std::string_view t, bool hex) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [hex](char c) {
      return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
  };
  const std::size_t dash1 = middle.find('-');
  const std::size_t dash2 = middle.find('-', dash1 == std::string_view::npos ? 0 : dash1 + 1);
  if (dash2 == std::string_view::npos) return 0;
  const std::string_view pid_text = middle.substr(0, dash1);
  if (pid_text.size() > 9 || !digits(pid_text, false) ||
      !digits(middle.substr(dash1 + 1, dash2 - dash1 - 1), true) ||
      !digits(middle.substr(dash2 + 1), false)) {
    return 0;
  }
  pid_t pid = 0;
  for (char c : pid_text) pid = pid * 10 + (c - '0');
  return pid;
}

// A process that exists (a zombie included) or that we may not signal counts as running.
bool process_running(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

void remove_dead_writers_temp_files(const std::filesystem::path& target) noexcept {
  try {
    const std::string target_name = target.filename().string();
    if (target_name.empty()) return;
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const pid_t pid = temp_writer_pid(name, target_name);
      if (pid > 0 && !process_running(pid)) ::unlink(it->path().c_str());
    }
  } catch (...) {
    // Tidying up only: a listing that fails leaves the files for the next write.
  }
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    const OSError base = OSError::from_errno(code, from.string());
    throw OSError(code, std::string(base.what()) + " -> '" + to.string() + "'", from.string());
  }
}

void atomic_write(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path temp = unique_temp_sibling(target);
  // O_EXCL: the name is ours alone, so only a file this call created is ever removed.
  Fd fd = open_or_throw(temp, O_WRONLY | O_CREAT | O_EXCL);
  try {
    if (int err = write_all(fd.get(), content)) throw_os_error(err, temp);
    if (::fsync(fd.get()) != 0) throw_os_error(errno, temp);
    if (int err = fd.close_now()) throw_os_error(err, temp);
    replace_file(temp, target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  remove_dead_writers_temp_files(target);
}

void make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // The common case, a folder already there, costs one look-up (paths are resolved per call).
  if (std::filesystem::is_directory(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  std::error_code stat_ec;
  const std::filesystem::file_status status = std::filesystem::status(dir, stat_ec);
  // Something other than a folder under that name is an already-exists failure (the library
  // reports it as "not a directory").
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    throw OSError::from_errno(EEXIST, dir.string());
  }
  if (ec) throw OSError::from_errno(ec.value(), dir.string());
  if (!std::filesystem::is_directory(status)) throw OSError::from_errno(ENOENT, dir.string());
}

}  // namespace orvane::base
