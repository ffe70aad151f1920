// The sim COM runtime through the simulated desktop's daemon: two processes, one workbook, and
// a daemon out of reach.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/com.h"
#include "simdesk/daemon.h"

namespace orvane::platform {
namespace {

using base::Json;

constexpr const char* SHARED_BOOK = "C:\\Books\\Q1.xlsx";

// The status is the exit code, or -1 when the pipe failed or a signal ended the child. The text is
// standard output alone.
struct CliRun {
  int status;
  std::string out;
};

// Runs the orvane-simdesk command line as its own process.
CliRun run_simdesk(const std::string& socket, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string bin = std::string(ORVANE_BINARY_DIR) + "/orvane-simdesk";
    std::vector<std::string> all = {bin, "--socket", socket};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, so that vector must not change between here and
    // execv.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffered output the child copied
    // from the test process.
    _exit(127);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // hang.
  close(out[1]);
  std::string text;
  char buf[4096];
  // Drains the pipe before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Gives 0 when nothing is thrown, so a missing failure shows up as a mismatch with the expected
// code.
std::int32_t hresult_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ComError& e) {
    return e.hresult();
  }
  return 0;
}

TEST(SimComDaemon, DesktopOutOfReachAnswersAsAnEndedServer) {
  // A bad socket path does not fail here. It surfaces in the calls: availability answers false and
  // a bind throws.
  sim::SocketTransport nowhere("/nonexistent/orvane/desk.sock");
  auto lost = sim::make_com_runtime(nowhere);
  EXPECT_FALSE(lost->automation_available());
  EXPECT_EQ(hresult_of([&] { lost->bind_running_file(SHARED_BOOK); }), HR_RPC_S_SERVER_UNAVAILABLE);
}

TEST(SimComDaemon, TwoProcessesSeeOneWorkbook) {
  simdesk::testing::Daemon daemon;
  const std::string& sock = daemon.socket();
  // Slope 2 and offset 1 make F7 = 2 * C7 + 1, so 3.5 gives 8.0 and the later 1.0 gives 3.0.
  ASSERT_EQ(run_simdesk(sock, {"excel-open", SHARED_BOOK, "--sheet", "Main", "--yield-cell", "C7",
                               "--pnl-cell", "F7", "--slope", "2", "--offset", "1"})
                .status,
            0);
  ASSERT_EQ(run_simdesk(sock, {"excel-set-cell", "Q1.xlsx", "Main", "C7", "3.5"}).status, 0);
  // Exit status 2 marks a value that does not fit its type, 1 a workbook that is not open. C7
  // keeps 3.5 through both.
  EXPECT_EQ(
      run_simdesk(sock, {"excel-set-cell", "Q1.xlsx", "Main", "C7", "x", "--type", "bool"}).status,
      2);
  EXPECT_EQ(run_simdesk(sock, {"excel-close", "Nope.xlsx"}).status, 1);

  sim::SocketTransport transport(daemon.socket());
  auto com = sim::make_com_runtime(transport);
  EXPECT_EQ(com->initialize(), HR_S_OK);
  auto ws = com->bind_running_file(SHARED_BOOK)->worksheets("Main");
  EXPECT_EQ(ws->range_value("C7"), ComValue::real(3.5));
  EXPECT_EQ(ws->range_value("F7"), ComValue::real(8.0));

  // The other way round: a COM write is what the command line reads; faults set there reach
  // this process, and the references this process holds show in the statistics.
  ws->set_range_value("C7", ComValue::real(1.0));
  CliRun cell = run_simdesk(sock, {"excel-cell", "Q1.xlsx", "Main", "F7"});
  EXPECT_EQ(cell.status, 0);
  EXPECT_EQ(Json::parse(cell.out), Json({{"double", 3.0}}));
  CliRun stats = run_simdesk(sock, {"excel-stats"});
  // The one reference is `ws`; the workbook handle was a temporary, released at the end of the
  // statement that bound it.
  EXPECT_EQ(Json::parse(stats.out)["live_references"], 1);
  ASSERT_EQ(
      run_simdesk(sock, {"excel-fault", "add", "ws.range_value", "--hresult", "0x80010108"}).status,
      0);
  // The fault was added without a count and is spent by this read, so the next one succeeds.
  EXPECT_EQ(hresult_of([&] { ws->range_value("F7"); }), HR_RPC_E_DISCONNECTED);
  EXPECT_EQ(ws->range_value("F7"), ComValue::real(3.0));
}

}  // namespace
}  // namespace orvane::platform
