#include "base/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "platform/file_io.h"
#include "platform/process_id.h"

namespace orvane::base {
namespace {

using platform::OpenFor;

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
    if (fd_ >= 0) platform::close_file(fd_);
  }
  int get() const { return fd_; }
  // Closes now and returns the errno of a failed close (0 when it succeeded).
  int close_now() {
    const int err = platform::close_file(fd_);
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

Fd open_or_throw(const std::filesystem::path& path, OpenFor mode) {
  int err = 0;
  const int fd = platform::open_file(path, mode, &err);
  if (fd < 0) throw_os_error(err, path);
  return Fd(fd);
}

void write_whole(const std::filesystem::path& path, std::string_view content, OpenFor mode) {
  Fd fd = open_or_throw(path, mode);
  if (int err = platform::write_file_all(fd.get(), content)) throw_os_error(err, path);
  if (int err = fd.close_now()) throw_os_error(err, path);
}

std::atomic<unsigned long> temp_counter{0};

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  return *read_file_within(path, std::string().max_size() - 1);
}

std::optional<std::string> read_file_within(const std::filesystem::path& path,
                                            std::size_t max_bytes) {
  Fd fd = open_or_throw(path, OpenFor::READ);
  std::string content;
  char buffer[65536];
  for (;;) {
    int err = 0;
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - content.size());
    const long long n = platform::read_file_some(fd.get(), buffer, want, &err);
    if (n < 0) throw_os_error(err, path);
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > max_bytes) return std::nullopt;
  }
  return content;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  write_whole(path, content, OpenFor::WRITE);
}

void append_file(const std::filesystem::path& path, std::string_view content) {
  // One write of the whole content on a descriptor opened for appending: the system places it
  // at the end in one step. A short write (disk full) is continued rather than losing the rest.
  write_whole(path, content, OpenFor::APPEND);
}

bool ends_mid_line(const std::filesystem::path& path) {
  int err = 0;
  const int raw = platform::open_file(path, OpenFor::READ, &err);
  if (raw < 0) {
    if (err == ENOENT) return false;
    throw_os_error(err, path);
  }
  Fd fd(raw);
  const long long size = platform::file_size(fd.get(), &err);
  if (size < 0) throw_os_error(err, path);
  if (size == 0) return false;
  char last = '\n';
  if (platform::read_file_at(fd.get(), &last, 1, size - 1, &err) < 0) throw_os_error(err, path);
  return last != '\n';
}

std::filesystem::path unique_temp_sibling(const std::filesystem::path& target) {
  // The pid separates processes, the thread hash and the process-wide counter separate
  // writers inside one process (the counter alone would do; the hash helps reading leftovers).
  const auto thread_hash = std::hash<std::thread::id>{}(std::this_thread::get_id());
  char part[96];
  std::snprintf(part, sizeof part, ".%ld-%04lx-%lu.tmp",
                static_cast<long>(platform::current_process_id()),
                static_cast<unsigned long>(thread_hash & 0xffff), ++temp_counter);
  std::filesystem::path temp = target;
  temp += part;
  return temp;
}

namespace {

// The writer's pid in a temporary sibling's name "<target name>.<pid>-<hex>-<counter>.tmp",
// or 0 for a name of another form.
int temp_writer_pid(std::string_view name, std::string_view target_name) {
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
  int pid = 0;
  for (char c : pid_text) pid = pid * 10 + (c - '0');
  return pid;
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
      const int pid = temp_writer_pid(name, target_name);
      if (pid > 0 && !platform::process_exists(pid)) platform::remove_file(it->path());
    }
  } catch (...) {
    // Tidying up only: a listing that fails leaves the files for the next write.
  }
}

namespace {

[[noreturn]] void throw_replace_error(int code, const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  const OSError base = OSError::from_errno(code, from.string());
  throw OSError(code, std::string(base.what()) + " -> '" + to.string() + "'", from.string());
}

}  // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int code = platform::rename_replacing(from, to); code != 0)
    throw_replace_error(code, from, to);
}

void replace_volatile_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int code = platform::replace_volatile(from, to); code != 0)
    throw_replace_error(code, from, to);
}

void atomic_write(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path temp = unique_temp_sibling(target);
  // Created new: the name is ours alone, so only a file this call created is ever removed.
  Fd fd = open_or_throw(temp, OpenFor::NEW_FILE);
  try {
    if (int err = platform::write_file_all(fd.get(), content)) throw_os_error(err, temp);
    if (int err = platform::sync_file(fd.get())) throw_os_error(err, temp);
    if (int err = fd.close_now()) throw_os_error(err, temp);
    replace_file(temp, target);
  } catch (...) {
    platform::remove_file(temp);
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
