/*
 * Sends request lines to a dispatcher whose state under test is a single counter, and checks both
 * the answers and the value left in that counter. Each line goes through `call_line` and comes
 * back decoded, so a refusal is seen as an answer with `ok` false, not as an exception. The fault
 * methods sit on the same dispatcher, which lets a test arm a fault by request and have either the
 * counter's write handler or the test itself take it. Time moves only when a test advances the
 * fake clock.
 */
#include "simdesk/dispatch.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "simdesk/faults.h"

namespace orvane::simdesk {
namespace {

// A dispatcher with one counter part: "count.add" changes it, "count.get" reads it, and
// "count.add" with a negative step is refused after it has already changed the counter.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : faults(clock) {
    faults.register_methods(d);
    // Only count.add is declared, with "slow" as an effect beside the usual "fail"; a fault on
    // count.get is therefore refused.
    faults.declare("count.add", {"slow"});
    d.add("count.get", Access::read, [this](const Json&) { return Json(counter); });
    d.add("count.add", Access::write, [this](const Json& args) {
      auto step = arg_int(args, "step");
      // The counter changes before either throw below, so that a refused call leaves something to
      // undo. BadRequest is rolled back, while CallFailed keeps the new value.
      counter += step;
      if (step < 0) throw BadRequest("step must not be negative");
      if (auto f = faults.take("count.add")) throw CallFailed("platform", "refused", {{"code", 5}});
      return Json(counter);
    });
    // The outer function copies the counter at the moment of the snapshot, and the function it
    // returns writes that copy back. `saved` is captured by value, so later changes to the counter
    // cannot reach it.
    d.add_snapshot([this] {
      int saved = counter;
      return [this, saved] { counter = saved; };
    });
    d.add_stats("count", [this] { return Json(counter); });
  }
  Json call(const std::string& line) { return decode_wire(d.call_line(line)); }

  // Must stay above `faults`, whose constructor receives it, because members are built in the
  // order of their declaration.
  platform::FakeClock clock;
  Faults faults;
  Dispatcher d;
  int counter = 0;
};

TEST_F(DispatchTest, MalformedAndUnknownRequestsAreRefusedClearly) {
  // The last three numbers below are 2^63 as a fraction, 2^63 as an integer and 2^64 - 1. All lie
  // past the largest signed 64-bit value, so storing them as a double or an unsigned integer must
  // not let them through.
  struct Case {
    const char* line;
    const char* message_start;
  } cases[] = {
      {"{not json", "Malformed request: "},
      {"[1,2]", "Request must be a JSON object"},
      {R"({"args":{}})", "Request needs a \"method\" text"},
      {R"({"method":"nope"})", "Unknown method: nope"},
      {R"({"method":"count.add","args":[1]})", "\"args\" must be a JSON object"},
      {R"({"method":"count.add","args":{}})", "Missing argument: step"},
      {R"({"method":"count.add","args":{"step":"x"}})", "Argument step must be an integer"},
      // Numbers that are not integers of 64 bits.
      {R"({"method":"count.add","args":{"step":1e300}})", "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":-1e300}})", "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":NaN}})", "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":-Infinity}})", "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":1.5}})", "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":9223372036854775808.0}})",
       "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":9223372036854775808}})",
       "Argument step must be an integer"},
      {R"({"method":"count.add","args":{"step":18446744073709551615}})",
       "Argument step must be an integer"},
  };
  for (const auto& c : cases) {
    Json r = call(c.line);
    EXPECT_FALSE(r["ok"].get<bool>()) << c.line;
    EXPECT_EQ(r["error"]["kind"], "bad_request") << c.line;
    // `rfind` from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r["error"]["message"].get<std::string>().rfind(c.message_start, 0), 0u)
        << c.line << " -> " << r["error"]["message"];
  }
  EXPECT_EQ(counter, 0);
}

TEST_F(DispatchTest, RefusedChangeIsRolledBackButSimulatedFailureKeepsItsEffects) {
  EXPECT_EQ(call(R"({"method":"count.add","args":{"step":2}})")["result"], 2);
  // The handler takes the counter from 2 to 1 before it throws, so the 2 seen below is the work of
  // the rollback.
  Json bad = call(R"({"method":"count.add","args":{"step":-1}})");
  EXPECT_EQ(bad["error"]["message"], "step must not be negative");
  EXPECT_EQ(counter, 2);

  // The one-shot fault is used up by the failing call; the next call succeeds.
  ASSERT_TRUE(call(R"({"method":"fault.add","args":{"call":"count.add"}})")["ok"].get<bool>());
  Json failed = call(R"({"method":"count.add","args":{"step":1}})");
  EXPECT_EQ(failed["error"]["kind"], "platform");
  EXPECT_EQ(failed["error"]["code"], 5);
  EXPECT_TRUE(call(R"({"method":"count.add","args":{"step":1}})")["ok"].get<bool>());
  // 2 from the first call, 1 kept from the failed call and 1 from the last.
  EXPECT_EQ(counter, 4);
}

TEST_F(DispatchTest, BatchIsAllOrNothing) {
  Json r = call(R"({"method":"batch","args":{"steps":[
      {"method":"count.add","args":{"step":5}},
      {"method":"count.add","args":{"step":-1}}]}})");
  // Steps are numbered from 1 in the message. The first step had already brought the counter to 5,
  // and that is undone as well.
  EXPECT_EQ(r["error"]["message"], "Step 2 (count.add): step must not be negative");
  EXPECT_EQ(counter, 0);
  r = call(R"({"method":"batch","args":{"steps":[
      {"method":"count.add","args":{"step":5}},{"method":"count.get"}]}})");
  EXPECT_EQ(r["result"], Json::parse("[5,5]"));
  EXPECT_EQ(call(R"({"method":"stats"})")["result"]["count"], 5);
}

TEST_F(DispatchTest, TheJournalRecordsEachCallWithItsTimeOnceStarted) {
  call(R"({"method":"count.get"})");
  EXPECT_EQ(call(R"({"method":"journal.take"})")["result"], Json::array());
  call(R"({"method":"journal.start"})");
  call(R"({"method":"count.add","args":{"step":1}})");
  call(R"({"method":"nope"})");  // refused calls are calls too
  call(R"({"method":"count.get"})");
  const Json calls = call(R"({"method":"journal.take"})")["result"];
  // The three calls after journal.start and the take itself; the start is not listed.
  ASSERT_EQ(calls.size(), 4u);
  std::vector<std::string> methods;
  for (const Json& c : calls) methods.push_back(c["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"count.add", "nope", "count.get", "journal.take"}));
  // Equal times are allowed, since this test never advances the clock.
  for (std::size_t i = 1; i < calls.size(); ++i)
    EXPECT_GE(calls[i]["at"].get<double>(), calls[i - 1]["at"].get<double>());
  // The one entry is this second take.
  EXPECT_EQ(call(R"({"method":"journal.take"})")["result"].size(), 1u);  // emptied by the take
}

TEST_F(DispatchTest, FaultsAreValidatedAndLastForTimesOrTime) {
  EXPECT_EQ(call(R"({"method":"fault.add","args":{"call":"count.get"}})")["error"]["message"],
            "No fault can be injected into count.get");
  EXPECT_EQ(
      call(R"({"method":"fault.add","args":{"call":"count.add","effect":"boom"}})")["error"]
                                                                                   ["message"],
      "Unknown effect boom for count.add (known: fail, slow)");
  EXPECT_TRUE(call(R"({"method":"fault.list"})")["result"].empty());

  call(R"({"method":"fault.add","args":{"call":"count.add","times":2}})");
  // Taking straight from `faults` uses up the fault without running the handler or touching the
  // counter.
  EXPECT_TRUE(faults.take("count.add"));
  EXPECT_TRUE(faults.take("count.add"));
  EXPECT_FALSE(faults.take("count.add"));

  call(R"({"method":"fault.add","args":{"call":"count.add","for_seconds":0.5,"target":7}})");
  EXPECT_FALSE(faults.take("count.add", 8));  // another target
  // A timed fault is not used up by being taken. It ends when the clock reaches its time, here at
  // exactly 0.5 seconds.
  EXPECT_TRUE(faults.take("count.add", 7));
  EXPECT_TRUE(faults.take("count.add", 7));
  clock.advance(0.5);
  EXPECT_FALSE(faults.take("count.add", 7));

  call(R"({"method":"fault.add","args":{"call":"count.add","times":3}})");
  // The answer counts faults, not the uses they have left: one fault with three uses gives 1.
  EXPECT_EQ(call(R"({"method":"fault.clear"})")["result"]["cleared"], 1);
  EXPECT_FALSE(faults.take("count.add"));
}

}  // namespace
}  // namespace orvane::simdesk
