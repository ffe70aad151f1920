/*
 * Exercises reading, writing, appending and replacing files inside a temporary folder made anew
 * for each test. Replacement goes through a uniquely named sibling renamed over the target, so the
 * tests look at the target's content and also at the folder listing, where a forgotten sibling
 * would show. Forked children stand in for ended, running, less privileged and competing writers.
 * They leave through _exit, which keeps the test program's own exit handlers from running a second
 * time in the child.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/temp_dir.h"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orvane::testing::make_temp_dir("orvane-file-");
    // This fatal failure makes gtest skip the test body, which with an empty dir_ would write
    // relative to the working directory.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { orvane::testing::remove_temp_dir(dir_); }
  // Names come in whatever order the folder gives them. Comparing with a vector therefore works
  // for a single entry; the test with more files copies them into a set.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(FileTest, WriteReadAppendKeepBytesExactly) {
  const fs::path p = dir_ / "a.txt";
  // The length 20 is given because the text holds a null byte, at which a plain C string would end
  // after "zero".
  const std::string content("line\r\nzero\0byte \xed\x95\x9c\n", 20);
  write_file(p, content);
  EXPECT_EQ(read_file(p), content);
  write_file(p, "short");  // truncates
  EXPECT_EQ(read_file(p), "short");
  append_file(p, "+more\r\n");
  append_file(dir_ / "new.log", "first\n");  // creates
  EXPECT_EQ(read_file(p), "short+more\r\n");
  EXPECT_EQ(read_file(dir_ / "new.log"), "first\n");
}

TEST_F(FileTest, ErrorsCarryErrnoAndFileName) {
  const fs::path missing = dir_ / "missing.json";
  try {
    read_file(missing);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_TRUE(e.is_not_found());
    EXPECT_EQ(e.filename(), missing.string());
    EXPECT_EQ(std::string(e.what()),
              "[Errno 2] No such file or directory: '" + missing.string() + "'");
  }
  EXPECT_THROW(read_file(dir_), OSError);  // a folder
  // Missing parent folders are not created; the write fails instead.
  EXPECT_THROW(write_file(dir_ / "no" / "such" / "dir.txt", "x"), OSError);
  try {
    replace_file(dir_ / "gone.tmp", dir_ / "target");
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_TRUE(e.is_not_found());
    EXPECT_NE(std::string(e.what()).find("target"), std::string::npos);
  }
}

TEST_F(FileTest, PermissionErrorsAreToldApart) {
  const fs::path target = dir_ / "status.json";
  write_file(target, "old");
  // Takes write permission from the folder, not from the file. The target itself stays writable,
  // but no temporary sibling can be created beside it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores file permissions, so the write is tried by a child that gave them up.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 2 keeps a failed change of user apart from a wrong result of the write itself.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    try {
      atomic_write(target, "new");
    } catch (const OSError& e) {
      ::_exit(e.is_permission_error() ? 0 : 3);
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no uid change, 3: other error, 4: no error";
  // Permission comes back before TearDown, which could not delete the folder's entries without it.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(OSError::from_errno(ENOENT).is_permission_error());
}

TEST_F(FileTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "profile.json";
  atomic_write(target, "first");
  atomic_write(target, "second, longer");
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_EQ(names(), std::vector<std::string>{"profile.json"});
}

TEST_F(FileTest, FailedReplaceRemovesTemporaryAndKeepsTarget) {
  // A folder in the target's place: the rename fails after the temporary file was written.
  const fs::path target = dir_ / "runtime_status.json";
  fs::create_directory(target);
  write_file(target / "inside", "keep");
  EXPECT_THROW(atomic_write(target, "new"), OSError);
  EXPECT_EQ(names(), std::vector<std::string>{"runtime_status.json"});
  EXPECT_EQ(read_file(target / "inside"), "keep");
}

TEST_F(FileTest, TemporarySiblingsAreUniquePerWriter) {
  const fs::path target = dir_ / "runtime_status.json";
  const fs::path first = unique_temp_sibling(target);
  // Staying in the target's folder keeps the rename within one file system, where it can replace
  // the target in a single step.
  EXPECT_EQ(first.parent_path(), dir_);
  // rfind with position 0 looks at the start only, so this is a prefix test.
  EXPECT_EQ(first.filename().string().rfind("runtime_status.json.", 0), 0u);
  EXPECT_EQ(first.extension(), ".tmp");
  std::set<std::string> seen{first.string()};
  std::vector<std::thread> threads;
  // One vector per thread, all made before the threads start, so no lock is needed and the
  // captured references stay valid.
  std::vector<std::vector<std::string>> per_thread(4);
  for (auto& out : per_thread) {
    threads.emplace_back([&out, &target] {
      for (int i = 0; i < 100; ++i) out.push_back(unique_temp_sibling(target).string());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : per_thread) seen.insert(out.begin(), out.end());
  // Four threads with 100 names each plus the first one make 401; a repeated name would collapse
  // in the set and lower the count.
  EXPECT_EQ(seen.size(), 401u);
}

// A write removes its target's temporary files left by writers that have ended, and nothing
// else: not those of running writers (this process included), not other targets' and not
// names of another form.
TEST_F(FileTest, WriteRemovesOnlyTheTemporaryFilesOfEndedWriters) {
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  // Waiting for the child also reaps it. Until then its process id would still count as existing,
  // and its file could pass for that of a running writer.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // This child sleeps until the SIGKILL below, so its process id stays in use during the write.
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  // For process id 77 this gives "state.json.77-0a7f-12.tmp". Between the cases only the target
  // and the id change.
  auto temp = [](const std::string& target, pid_t pid) {
    return target + "." + std::to_string(pid) + "-0a7f-12.tmp";
  };
  // The last name carries the ended writer's id but lacks the final number, so its form alone must
  // keep it.
  const std::set<std::string> kept = {
      "state.json",
      temp("state.json", running),
      temp("state.json", ::getpid()),
      temp("other.json", ended),
      "state.json.tmp",
      "state.json.x-0a7f-12.tmp",
      "state.json." + std::to_string(ended) + "-0a7f.tmp",
  };
  for (const auto& name : kept) write_file(dir_ / name, "x");
  write_file(dir_ / temp("state.json", ended), "a copy of the target");

  // Must come before the kill: afterwards both children would have ended and the second one's file
  // would no longer be one to keep.
  atomic_write(dir_ / "state.json", "new");
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);

  const std::vector<std::string> after = names();
  std::set<std::string> left(after.begin(), after.end());
  EXPECT_EQ(left.count(temp("state.json", ended)), 0u);
  for (const auto& name : kept) EXPECT_EQ(left.count(name), 1u) << name;
}

TEST_F(FileTest, VolatileReplaceSwapsInTheWholeFile) {
  struct Case {
    const char* what;
    const char* old_content;  // null: no target yet
  };
  for (const Case& c : {Case{"over an existing file", "old"}, Case{"no file yet", nullptr}}) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_ / "status.json";
    fs::remove(target);
    if (c.old_content) write_file(target, c.old_content);
    const fs::path temp = unique_temp_sibling(target);
    write_file(temp, "new");
    replace_volatile_file(temp, target);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"status.json"});  // the old file is gone
  }
  // A source that is not there: the error names both files and the target is left alone.
  try {
    // Relies on the status.json left by the last round of the loop, whose content "new" is checked
    // again below.
    replace_volatile_file(dir_ / "gone.tmp", dir_ / "status.json");
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_TRUE(e.is_not_found());
    EXPECT_NE(std::string(e.what()).find("status.json"), std::string::npos);
  }
  EXPECT_EQ(read_file(dir_ / "status.json"), "new");

  // A folder standing at the target is refused, as the plain rename refuses it, and stays
  // where it was with what it holds.
  const fs::path folder = dir_ / "folder.json";
  fs::create_directories(folder / "inside");
  const fs::path temp = unique_temp_sibling(folder);
  write_file(temp, "new");
  EXPECT_THROW(replace_volatile_file(temp, folder), OSError);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  // After a refusal the temporary file is still there, so removing it is left to the caller.
  // atomic_write, in contrast, clears away its own.
  EXPECT_EQ(read_file(temp), "new");
}

// Writers in two processes, two threads each, replace one file with distinct complete
// contents while a reader checks that every read sees one whole content; with the durable
// write and with the volatile replace.
TEST_F(FileTest, ConcurrentAtomicWritersNeverTearTheTarget) {
  const fs::path target = dir_ / "runtime_status.json";
  using Write = void (*)(const fs::path&, std::string_view);
  const std::pair<const char*, Write> writes[] = {
      {"atomic_write", [](const fs::path& t, std::string_view c) { atomic_write(t, c); }},
      {"volatile replace",
       [](const fs::path& t, std::string_view c) {
         const fs::path temp = unique_temp_sibling(t);
         write_file(temp, c);
         replace_volatile_file(temp, t);
       }},
  };
  for (const auto& [write_name, write_any] : writes) {
    SCOPED_TRACE(write_name);
    // Lambdas could not capture a structured binding before C++20; a plain variable works under
    // either rule.
    const Write write = write_any;
    constexpr int WRITES = 250;  // per thread: 500 per process, 1000 in all
    constexpr std::size_t SIZE = 4096;
    // For tag 'a' and i = 12 the result is "12" followed by 4094 times 'a'. The length stays at
    // SIZE, and each pair of tag and number gives a different content.
    auto content_for = [](char tag, int i) {
      std::string s(SIZE, tag);
      const std::string n = std::to_string(i);
      s.replace(0, n.size(), n);
      return s;
    };
    // Takes the last character as the tag and requires it everywhere after the leading digits. A
    // mix such as "12aa...bb" fails because its tail says 'b', and a short or empty read fails on
    // the size.
    auto is_whole = [](const std::string& s) {
      if (s.size() != SIZE) return false;
      const char tag = s.back();
      std::size_t digits = 0;
      while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
      return digits > 0 && s.find_first_not_of(tag, digits) == std::string::npos;
    };
    // Returns the number of failed writes (a shared temporary name makes renames fail).
    auto run_writers = [&](char first_tag) {
      std::atomic<int> failures{0};
      std::vector<std::thread> threads;
      // Starting at 'a' gives the tags a and b, starting at 'x' gives x and y, so the four writers
      // never share a content.
      for (char tag = first_tag; tag < first_tag + 2; ++tag) {
        threads.emplace_back([&, tag] {
          for (int i = 0; i < WRITES; ++i) {
            try {
              write(target, content_for(tag, i));
            } catch (const OSError&) {
              // Counted instead of passed on, because an exception that leaves a thread function
              // ends the whole process.
              ++failures;
            }
          }
        });
      }
      for (auto& t : threads) t.join();
      return failures.load();
    };

    // The target has to exist before the reader starts: its read_file call has no handler, so a
    // missing file would end the process.
    atomic_write(target, content_for('a', 0));
    // Forks while no other thread of this test is running. A child gets only the calling thread,
    // and a lock held by another one would stay locked in it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(run_writers('x') == 0 ? 0 : 1);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
      while (!done) {
        if (!is_whole(read_file(target))) ++torn;
        ++reads;
      }
    });
    const int failures = run_writers('a');
    int status = 0;
    ::waitpid(child, &status, 0);
    // Set once both this process's writers and the child are finished, so the reader covers the
    // whole time of writing.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write of the child failed";
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // A torn count of zero means nothing unless at least one read took place.
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(is_whole(read_file(target)));
    EXPECT_EQ(names(), std::vector<std::string>{"runtime_status.json"});
  }
}

}  // namespace
}  // namespace orvane::base
