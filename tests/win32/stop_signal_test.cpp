// Stop requests from Windows' console: closing the console's window runs the same stop as
// Ctrl+C, and the process is held until the stop has ended it, not ended by Windows as soon as
// the handler returns. The watcher's kind leaves the close to Windows.
//
// Windows delivers a console event to each process attached to the console by starting
// kernel32's CtrlRoutine in it with the event's number. Wine's console host does not deliver
// the close when its window is closed (it ends the attached processes at once, exit status 0,
// without calling their handlers), and Wine's CtrlRoutine does not end the process after the
// handlers return; so the tests start the routine in the child themselves, and judge the hold
// by the routine's thread: Windows ends the process as soon as that thread's handler returns.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process_control.h"
#include "win32/child_process.h"

namespace fs = std::filesystem;

namespace orvane::testing {

// The child: watches for stop requests of `kind` ("console" or "watcher"); its stop takes a
// while (as the console's does: the watcher stopped, the records written) and then ends the
// process itself, as the console does once shut down.
int run_stop_signal_child(const std::string& dir, const std::string& kind) {
  const fs::path folder(dir);
  platform::StopSignalWatch watch(
      [folder] {
        std::ofstream(folder / "stop-began").put('x');
        Sleep(700);
        std::ofstream(folder / "stop-done").put('x');
        std::_Exit(0);
      },
      kind == "console" ? platform::StopSignals::stop_requests
                        : platform::StopSignals::console_break);
  std::ofstream(folder / "ready").put('x');
  Sleep(INFINITE);
  return 1;
}

}  // namespace orvane::testing

namespace orvane::platform {
namespace {

using testing::eventually;

class StopSignals : public testing::TempDir {
 protected:
  // The child, started and ready; its handle for waiting and for the event's thread.
  HANDLE start_child(const std::string& kind) {
    ProcessControl& control = default_process_control();
    pid_ = control.start(control.current_executable(),
                         {testing::STOP_SIGNAL_CHILD_FLAG, dir_.string(), kind}, dir_.string());
    process_ = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid_));
    EXPECT_NE(process_, nullptr);
    EXPECT_TRUE(eventually([&] { return fs::exists(dir_ / "ready"); }));
    return process_;
  }
  // Delivers `event` to the child as Windows does; the thread that runs its handlers.
  HANDLE deliver(DWORD event) {
    LPTHREAD_START_ROUTINE routine = nullptr;
    for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
      if (routine) break;
      routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), "CtrlRoutine")));
    }
    if (!routine) return nullptr;
    return CreateRemoteThread(process_, nullptr, 0, routine,
                              reinterpret_cast<void*>(static_cast<UINT_PTR>(event)), 0, nullptr);
  }
  void TearDown() override {
    if (process_) {
      TerminateProcess(process_, 9);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
    TempDir::TearDown();
  }
  int pid_ = 0;
  HANDLE process_ = nullptr;
};

TEST_F(StopSignals, ClosingTheConsoleRunsTheStopAndHoldsTheProcessUntilItEnds) {
  start_child("console");
  HANDLE thread = deliver(CTRL_CLOSE_EVENT);
  if (!thread) GTEST_SKIP() << "no CtrlRoutine to deliver a console event with";
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "stop-began"); }));
  // The handler has not returned while the stop runs: Windows would end the process there.
  EXPECT_EQ(WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(WaitForSingleObject(process_, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD status = 1;
  GetExitCodeProcess(process_, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(fs::exists(dir_ / "stop-done"));
  CloseHandle(thread);
}

TEST_F(StopSignals, CtrlCRunsTheStopForBothKindsAndTheCloseOnlyForTheConsole) {
  start_child("watcher");
  HANDLE close = deliver(CTRL_CLOSE_EVENT);
  if (!close) GTEST_SKIP() << "no CtrlRoutine to deliver a console event with";
  // The close is not the watcher's: its handler passes it on at once.
  EXPECT_EQ(WaitForSingleObject(close, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(close);
  EXPECT_FALSE(fs::exists(dir_ / "stop-began"));
  if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;  // the default ended it
  HANDLE brk = deliver(CTRL_C_EVENT);
  ASSERT_NE(brk, nullptr);
  EXPECT_TRUE(eventually([&] { return fs::exists(dir_ / "stop-done"); }));
  CloseHandle(brk);
}

// The console itself: orvane.exe --serve beside this test program, on a data folder of the
// test's own. A close of its window ends it as Ctrl+C does: the server stops, the SERVER
// "Stopped" record is written, the watch is stopped (STOPPED), and the process ends with 0.
TEST_F(StopSignals, ClosingTheConsolesWindowShutsTheConsoleDownAsCtrlCDoes) {
  const fs::path program = fs::path(default_process_control().current_executable()).parent_path();
  if (!fs::exists(program / "orvane.exe")) GTEST_SKIP() << "no orvane.exe beside the tests";
  SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.wstring().c_str());
  SetEnvironmentVariableW(L"ORVANE_CONSOLE_PORT",
                          std::to_wstring(30000 + GetCurrentProcessId() % 20000).c_str());
  const fs::path data = dir_ / "Orvane";
  fs::create_directories(data);
  std::ofstream(data / "runtime_status.json") << R"({"state": "WATCHING", "watcher_pid": null})";
  auto audit = [&data] {
    std::ifstream in(data / "audit.jsonl");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  pid_ = default_process_control().start((program / "orvane.exe").string(), {"--serve"},
                                         program.string());
  process_ = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid_));
  ASSERT_NE(process_, nullptr);
  ASSERT_TRUE(eventually(
      [&] { return audit().find(R"("event_detail": "Started")") != std::string::npos; }));
  // Serving: the exit hook and the stop watch are in place once the start record is written.
  Sleep(500);

  HANDLE thread = deliver(CTRL_CLOSE_EVENT);
  if (!thread) GTEST_SKIP() << "no CtrlRoutine to deliver a console event with";
  ASSERT_EQ(WaitForSingleObject(process_, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD status = 1;
  GetExitCodeProcess(process_, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(audit().find(R"("event_detail": "Stopped")"), std::string::npos) << audit();
  std::ifstream in(data / "runtime_status.json");
  const std::string runtime(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(runtime.find(R"("state": "STOPPED")"), std::string::npos) << runtime;
  CloseHandle(thread);
}

}  // namespace
}  // namespace orvane::platform
