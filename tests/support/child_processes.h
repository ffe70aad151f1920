// Child processes racing each other (and the test) over one file, lock or log.
//
// POSIX forks. Windows has no fork: there the test program is started again once per child, to
// run this same test alone with ORVANE_TEST_CHILD set to the child's index; the test runs up to
// its start_children call, which then runs body(index) and ends the process. What the test does
// before that call therefore runs again in each child and must be repeatable. The temporary
// folders the test made are handed down (support/temp_dir.h), so a child works in the parent's.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/temp_dir.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvane::testing {

// A child's process id.
using ChildId = pid_t;

#ifdef _WIN32
// The process handles of the children started, by process id.
inline std::map<ChildId, HANDLE>& child_handles() {
  static std::map<ChildId, HANDLE> handles;
  return handles;
}

// Starts this test again in a child process that runs child `index`.
inline ChildId start_child_process(int index) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                         std::wstring(filter.begin(), filter.end());
  // The child's environment: this one, with its index and this test's folders.
  SetEnvironmentVariableW(L"ORVANE_TEST_CHILD", std::to_wstring(index).c_str());
  const std::string dirs = temp_dirs_for_children();
  SetEnvironmentVariableA(CHILD_DIRS_VARIABLE, dirs.c_str());
  // Its report goes nowhere: its exit status tells.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = nowhere;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  const bool ok = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &started);
  SetEnvironmentVariableW(L"ORVANE_TEST_CHILD", nullptr);
  SetEnvironmentVariableA(CHILD_DIRS_VARIABLE, nullptr);
  CloseHandle(nowhere);
  if (!ok) return -1;
  CloseHandle(started.hThread);
  child_handles()[static_cast<ChildId>(started.dwProcessId)] = started.hProcess;
  return static_cast<ChildId>(started.dwProcessId);
}

// Whether child `id` has ended; when it has, *succeeded tells whether with status 0.
inline bool child_has_ended(ChildId id, bool* succeeded) {
  const auto it = child_handles().find(id);
  if (it == child_handles().end()) return true;
  if (WaitForSingleObject(it->second, 0) != WAIT_OBJECT_0) return false;
  DWORD status = 1;
  GetExitCodeProcess(it->second, &status);
  CloseHandle(it->second);
  child_handles().erase(it);
  *succeeded = status == 0;
  return true;
}
#else
// Whether child `id` has ended; when it has, *succeeded tells whether with status 0.
inline bool child_has_ended(ChildId id, bool* succeeded) {
  int status = 0;
  if (::waitpid(id, &status, WNOHANG) != id) return false;
  *succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return true;
}
#endif

// Starts `count` children; child i runs `body(i)` and ends at once, with status 0 when it
// returns true and 1 when it returns false or throws. Returns their process ids at once, so
// that the test can work alongside them before it waits.
inline std::vector<ChildId> start_children(int count, const std::function<bool(int)>& body) {
  auto run = [&body](int i) {
    bool ok = false;
    try {
      ok = body(i);
    } catch (...) {
    }
    return ok ? 0 : 1;
  };
  std::vector<ChildId> children;
#ifdef _WIN32
  if (const char* index = std::getenv("ORVANE_TEST_CHILD")) {
    std::fflush(nullptr);
    std::_Exit(run(std::atoi(index)));
  }
  for (int i = 0; i < count; ++i) {
    const ChildId id = start_child_process(i);
    if (id < 0) {
      ADD_FAILURE() << "starting a child failed";
      break;
    }
    children.push_back(id);
  }
#else
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (pid == 0) ::_exit(run(i));
    children.push_back(pid);
  }
#endif
  return children;
}

// Waits for every child; each must have ended with status 0.
inline void expect_children_succeed(const std::vector<ChildId>& children) {
  for (const ChildId id : children) {
    bool succeeded = false;
#ifdef _WIN32
    WaitForSingleObject(child_handles()[id], INFINITE);
    EXPECT_TRUE(child_has_ended(id, &succeeded));
#else
    int status = 0;
    EXPECT_EQ(::waitpid(id, &status, 0), id);
    succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
    EXPECT_TRUE(succeeded) << "child " << id;
  }
}

}  // namespace orvane::testing
