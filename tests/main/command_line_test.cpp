/*
 * Runs the program's entry function in-process with lists of arguments and checks the exit status
 * and what reaches each output stream. Help goes to the output stream, refusals go to the error
 * stream behind the usage line, and both leave the other stream empty. The last test also calls
 * the parser directly, to see which options it reports before the entry function acts on them.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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
  // A help flag wins even after --serve: the help is printed and the status is 0.
  for (const auto& args : {std::vector<std::string>{"-h"}, {"--help"}, {"--serve", "-h"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, help);
    EXPECT_EQ(o.err, "");
  }
  const Outcome none = run({});
  // The text is the same as for -h, but giving no option counts as a usage error, hence 2 instead
  // of 0.
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, help);
  EXPECT_EQ(none.err, "");
}

// The help is the usage line and the bare options: no description, no text per flag.
TEST(CommandLine, HelpListsTheBareOptions) {
  EXPECT_EQ(build_arg_parser().format_help(),
            USAGE +
                "\n"
                "options:\n"
                "  -h, --help     show this help message and exit\n"
                "  --run-profile\n"
                "  --serve\n");
}

TEST(CommandLine, RefusedArgumentsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Unknown arguments are collected in order into one message, skipping the known option between
  // them: "word" and "-x" are named together. A value attached to a flag has its own message.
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
  // No exit status means that parsing ended without help or an error.
  EXPECT_FALSE(parsed.exit_status);
  // A repeated option is kept once, at its first place: three arguments give two entries.
  EXPECT_EQ(parsed.given, (std::vector<std::string>{"--run-profile", "--serve"}));
  const Outcome both = run({"--run-profile", "--serve"});
  const Outcome serve = run({"--serve"});
  // The same status and error text as --serve alone show that the profile option changed nothing.
  EXPECT_EQ(both.status, serve.status);
  EXPECT_EQ(both.err, serve.err);
  EXPECT_NE(both.err.find("console"), std::string::npos) << both.err;
  EXPECT_EQ(serve.status, 1);
  // The override is not tied to this test's scope, so it is replaced before other tests run.
  platform::set_program_dir_for_testing({});
}

}  // namespace
}  // namespace orvane
