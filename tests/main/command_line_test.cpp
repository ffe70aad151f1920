#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "main.h"
#include "platform/program_dir.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = main(args, out, err);
  return {status, out.str(), err.str()};
}

const std::string USAGE = "usage: orvane [-h] [--run-profile] [--serve]\n";

TEST(CommandLine, HelpAndNoOption) {
  const std::string help = build_arg_parser().format_help();
  for (const auto& args : {std::vector<std::string>{"-h"}, {"--help"}, {"--serve", "-h"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, help);
    EXPECT_EQ(o.err, "");
  }
  const Outcome none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, help);
  EXPECT_EQ(none.err, "");
}

// The help says what each role does, each on its option's line, and names every environment
// variable that the program reads.
TEST(CommandLine, HelpExplainsRolesAndEnvironment) {
  const std::string help = build_arg_parser().format_help();
  EXPECT_EQ(help.substr(0, USAGE.size() + 1), USAGE + "\n");
  for (const std::string line : {
           "  -h, --help     show this help message and exit\n",
           "  --run-profile  run the watcher on the applied, signed profile until it has sent its\n"
           "                 confirmation (one-shot), is stopped or fails; the console starts it\n",
           "  --serve        run the console, the trader's page on http://127.0.0.1:8765/: edit, ",
       }) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\nin:\n" << help;
  }
  const std::size_t environment = help.find("\nenvironment:\n");
  ASSERT_NE(environment, std::string::npos) << help;
  for (const char* variable :
       {"LOCALAPPDATA", "ORVANE_CONSOLE_PORT", "ORVANE_POLICY_POLL_SECONDS",
        "ORVANE_SIMDESK_SOCKET", "XDG_DATA_HOME", "VELMO_ADMIN_URL", "VELMO_DEPLOY_MODE",
        "VELMO_SIGNING_PUBLIC_KEY", "VELMO_SIGNING_PRIVATE_KEY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    EXPECT_NE(help.find(variable, environment), std::string::npos) << variable;
  }
  // Every line fits a terminal of 100 columns.
  for (const std::string& line : base::split_lines(help)) EXPECT_LE(line.size(), 100u) << line;
}

TEST(CommandLine, RefusedArgumentsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--serve", "extra"}, "unrecognized arguments: extra"},
      {{"word", "--run-profile", "-x"}, "unrecognized arguments: word -x"},
      {{"--run-profile=1"}, "argument --run-profile: ignored explicit argument '1'"},
      {{"-"}, "unrecognized arguments: -"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.error;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, USAGE + "orvane: error: " + c.error + "\n");
  }
}

TEST(CommandLine, ServeWinsOverRunProfile) {
  // A console that cannot set up (no page assets beside the program) ends at once with 1.
  testing::TempDir home;
  ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
  platform::set_program_dir_for_testing(home.path());
  const ArgParser::Result parsed =
      build_arg_parser().parse({"--run-profile", "--serve", "--run-profile"}, std::cout, std::cerr);
  EXPECT_FALSE(parsed.exit_status);
  EXPECT_EQ(parsed.given, (std::vector<std::string>{"--run-profile", "--serve"}));
  const Outcome both = run({"--run-profile", "--serve"});
  const Outcome serve = run({"--serve"});
  EXPECT_EQ(both.status, serve.status);
  EXPECT_EQ(both.err, serve.err);
  EXPECT_NE(both.err.find("console"), std::string::npos) << both.err;
  EXPECT_EQ(serve.status, 1);
  platform::set_program_dir_for_testing({});
}

}  // namespace
}  // namespace orvane
