/*
 * Drives Session objects directly, without a socket, by passing whole messages to Handle and
 * checking the reply and log text of the Exchange it returns. A compute request for a version the
 * store lacks is answered with a definition request, and the session then takes the next message
 * as that definition. If it compiles and is stored, the waiting request is evaluated at once. The
 * order of Handle calls within a test therefore matters. Sessions may share one DefinitionStore,
 * which lets the tests cover competing uploads, the store's byte budget and the gate that limits
 * compilations.
 */
#include "session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "definition_store.h"
#include "protocol.h"
#include "test_support.h"

namespace piserver {
namespace {

using testing::Compute;
using testing::ResultFor;
using testing::Upload;

// Step limit for evaluations that are meant to finish. EvaluationErrors passes a much smaller one
// to reach the limit on purpose.
constexpr uint64_t kSteps = 100'000'000;

const std::string kInvalidRequest(protocol::kInvalidRequestReply);
const std::string kInvalidDefinition(protocol::kInvalidDefinitionReply);

std::string DefinitionRequest(int version) {
  return protocol::DefinitionRequestReply(version);
}

struct Step {
  std::string message;
  std::string reply;
};

// Steps run in order against one session, so a step may depend on the state its predecessors left.
// The name appears in failure messages.
struct Dialogue {
  const char* name;
  std::vector<Step> steps;
};

// The expected numbers come from NativePi0 and NativePi1 with the same argument, so the
// interpreter must agree with native arithmetic to the last digit the reply prints.
std::vector<Dialogue> Dialogues() {
  const std::string pi0 = Upload(testing::DefinitionFile(0));
  const std::string pi1 = Upload(testing::DefinitionFile(1));
  const std::string pi0_result = ResultFor(testing::NativePi0(1000));
  const std::string pi1_result = ResultFor(testing::NativePi1(1000));
  // A refused definition also ends the wait for it: the next compute request for that version gets
  // a fresh definition request, not another Invalid definition. While a definition is due, even a
  // well-formed compute request counts as a bad definition. The last dialogue checks widths:
  // 2147483647 * 3 is 6442450941, which fits a long but not an int, so the multiplication must not
  // be done in 32 bits.
  return {
      {"unknown version, upload, then held",
       {{Compute(1, 1000), DefinitionRequest(1)},
        {pi1, pi1_result},
        {Compute(1, 1000), pi1_result},
        {Compute(1, 10), ResultFor(testing::NativePi1(10))}}},
      {"even and odd versions side by side",
       {{Compute(2, 1000), DefinitionRequest(2)},
        {pi0, pi0_result},
        {Compute(3, 1000), DefinitionRequest(3)},
        {pi1, pi1_result},
        {Compute(2, 1000), pi0_result},
        {Compute(3, 1000), pi1_result}}},
      {"malformed 2: definition tags around request fields",
       {{"#@#FUNCTIONDEFINITION pi 0 1000 #@#ENDFUNCTIONDEFINITION", kInvalidRequest}}},
      {"malformed 3: request without argument",
       {{"#@#COMPUTE pi 0 #@#ENDCOMPUTE", kInvalidRequest}}},
      {"malformed 4: argument that is no number",
       {{"#@#COMPUTE pi 0 abc #@#ENDCOMPUTE", kInvalidRequest}}},
      {"malformed 5: compute tags where a definition is due, version stays undefined",
       {{Compute(1, 1000), DefinitionRequest(1)},
        {"#@#COMPUTE pi(int N){} #@#ENDCOMPUTE", kInvalidDefinition},
        {Compute(1, 1000), DefinitionRequest(1)}}},
      {"malformed 6: one blank between the definition tags, version stays undefined",
       {{Compute(1, 1000), DefinitionRequest(1)},
        {"#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION", kInvalidDefinition},
        {Compute(1, 1000), DefinitionRequest(1)}}},
      {"empty body",
       {{Compute(1, 1000), DefinitionRequest(1)},
        {Upload(""), kInvalidDefinition},
        {Compute(1, 1000), DefinitionRequest(1)}}},
      {"text the language refuses",
       {{Compute(1, 1000), DefinitionRequest(1)},
        {Upload("double pi(int N) { return x; }"), kInvalidDefinition},
        {Compute(1, 1000), DefinitionRequest(1)},
        {pi1, pi1_result}}},
      {"a new request answers the definition request with an error",
       {{Compute(1, 1000), DefinitionRequest(1)},
        {Compute(1, 1000), kInvalidDefinition},
        {Compute(1, 1000), DefinitionRequest(1)}}},
      {"a definition while none is due", {{pi1, kInvalidRequest}}},
      {"other messages",
       {{"hello #@#ENDCOMPUTE", kInvalidRequest},
        {"#@#COMPUTE pi -1 1000 #@#ENDCOMPUTE", kInvalidRequest},
        {"#@#COMPUTE pi 01 1000 #@#ENDCOMPUTE", kInvalidRequest}}},
      {"argument passed through",
       {{Compute(9, -7), DefinitionRequest(9)},
        {Upload("long pi(long n) { return n * 3; }"), ResultFor(-21)},
        {Compute(9, 2147483647), ResultFor(6442450941.0)}}},
  };
}

TEST(SessionTest, Dialogues) {
  for (const Dialogue& dialogue : Dialogues()) {
    // A fresh store for each dialogue, because several reuse version 1 and expect it to be unknown
    // at the start.
    DefinitionStore store;
    Session session(store, kSteps, nullptr);
    for (const Step& step : dialogue.steps) {
      EXPECT_EQ(session.Handle(step.message).reply, step.reply)
          << dialogue.name << ": " << step.message;
    }
  }
}

// An evaluation that fails gets the error reply with the interpreter's reason,
// and the log says why; the definition stays stored, since the fault lies in
// the argument.
TEST(SessionTest, EvaluationErrors) {
  struct Row {
    std::string text;
    int argument;
    std::string reason;
  };
  // In the overflow row N = 1 gives 1 - 2147483647 - 2 = -2147483648, and dividing that by -1
  // would need 2147483648, one above the int range. In the conversion row 1000 * 1e10 is 1e13,
  // also too large for an int. The row without a return uses -1 so that the if is not taken.
  // Dividing 1.0 by zero is no division error but an infinite result, and two million loop passes
  // exceed the 100'000 steps allowed.
  const std::vector<Row> rows = {
      {"int pi(int N) { int z = 0; return N / z; }", 1, "division by zero"},
      {"int pi(int N) { return N % (N - N); }", 1, "division by zero"},
      {"int pi(int N) { return (N - 2147483647 - 2) / -1; }", 1, "integer division overflow"},
      {"double pi(int N) { if (N > 0) return 1.0; }", -1, "reached the end of pi without return"},
      {"int pi(int N) { double d = N; return (int)(d * 1e10); }", 1000, "conversion out of range"},
      {"double pi(int N) { return 1.0 / (N - N); }", 5, "result is not finite"},
      {"double pi(int N) { long k = 0; while (k < N) k++; return k; }", 2000000,
       "step limit exceeded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    DefinitionStore store;
    Session session(store, /*step_limit=*/100'000, nullptr);
    // The upload below is accepted only because this request leaves a definition due.
    EXPECT_EQ(session.Handle(Compute(0, row.argument)).reply, DefinitionRequest(0));
    Exchange exchange = session.Handle(Upload(row.text));
    const std::string reply = "#@#ERROR Evaluation failed: " + row.reason + " #@#ENDERROR";
    EXPECT_EQ(exchange.reply, reply);
    EXPECT_TRUE(exchange.log.ends_with(" -> evaluation failed: " + row.reason)) << exchange.log;
    EXPECT_EQ(store.size(), 1u);
    // This answer comes from the stored program; a definition request here would mean that the
    // failure had discarded it.
    EXPECT_EQ(session.Handle(Compute(0, row.argument)).reply, reply);
  }
}

// The flag is set before the evaluation starts and the step limit is out of reach, so it falls to
// the flag to end the program. Only the start of the reply is checked, which leaves the wording of
// the reason open.
TEST(SessionTest, CancelStopsAnEvaluation) {
  DefinitionStore store;
  std::atomic<bool> cancel{true};
  Session session(store, UINT64_MAX, &cancel);
  ASSERT_EQ(session.Handle(Compute(0, 1)).reply, DefinitionRequest(0));
  EXPECT_TRUE(session.Handle(Upload(testing::kEndlessDefinition))
                  .reply.starts_with("#@#ERROR Evaluation failed: "));
}

TEST(SessionTest, LogLines) {
  DefinitionStore store;
  Session session(store, kSteps, nullptr);
  EXPECT_EQ(session.Handle(Compute(4, 1000)).log,
            "compute pi 4 1000 -> definition request for pi 4");
  // The text has 32 bytes: 18 in the first line, 11 in the second, the closing brace and two
  // newlines. The position 2:10 is the x, which follows two blanks and "return ".
  std::string refused = session.Handle(Upload("double pi(int N) {\n  return x;\n}")).log;
  EXPECT_TRUE(
      refused.starts_with("definition of pi 4 (32 bytes) refused at definition:2:10: error: "))
      << refused;
  EXPECT_TRUE(refused.ends_with(" -> Invalid definition")) << refused;
  EXPECT_EQ(session.Handle("#@#COMPUTE pi 0 abc #@#ENDCOMPUTE").log,
            "invalid request (33 bytes \"#@#COMPUTE pi 0 abc #@#ENDCOMPUTE\") -> Invalid request");
  // The refused upload ended the wait, so version 4 has to be requested again before an upload
  // counts as its definition.
  session.Handle(Compute(4, 1000));
  // One log line covers both effects of the upload: storing the program and evaluating the request
  // that was waiting for it.
  EXPECT_EQ(session.Handle(Upload("int pi(int N) { return N; }")).log,
            "definition of pi 4 (27 bytes) stored, compute pi 4 1000 -> result 1000");
  EXPECT_EQ(session.Handle(Compute(4, 5)).log, "compute pi 4 5 -> result 5");
}

// Without describe (the log is off) a result comes with no log text, and
// every reply is as with it.
TEST(SessionTest, NoLogTextWithoutDescribe) {
  DefinitionStore store;
  Session described(store, kSteps, nullptr);
  Session quiet(store, kSteps, nullptr, nullptr, {}, /*describe=*/false);
  ASSERT_EQ(described.Handle(Compute(4, 1000)).reply, DefinitionRequest(4));
  // The upload goes through one session only; the quiet one finds version 4 in the shared store.
  ASSERT_EQ(described.Handle(Upload("int pi(int N) { return N; }")).reply, ResultFor(1000));
  for (const std::string& message :
       {Compute(4, 5), Compute(4, 0), std::string("#@#COMPUTE pi 0 abc #@#ENDCOMPUTE")}) {
    const Exchange with = described.Handle(message);
    const Exchange without = quiet.Handle(message);
    EXPECT_EQ(without.reply, with.reply) << message;
    // The log must be empty for results only. For the invalid request just the replies are
    // compared.
    if (with.reply.starts_with("#@#RESULT")) {
      EXPECT_EQ(without.log, "") << message;
    }
  }
}

// Two sessions that both got the definition request for one version: the
// first upload is kept, and both get its result, as every later request does.
TEST(SessionTest, FirstStoredDefinitionStays) {
  DefinitionStore store;
  Session first(store, kSteps, nullptr);
  Session second(store, kSteps, nullptr);
  ASSERT_EQ(first.Handle(Compute(5, 1)).reply, DefinitionRequest(5));
  // Both requests must precede the first upload; otherwise the second session would find version 5
  // held and get a result at once.
  ASSERT_EQ(second.Handle(Compute(5, 1)).reply, DefinitionRequest(5));
  EXPECT_EQ(first.Handle(Upload("int pi(int N) { return 1; }")).reply, ResultFor(1));
  // This program would return 2, so the reply of 1 shows that the stored program was evaluated and
  // not the one just sent.
  Exchange late = second.Handle(Upload("int pi(int N) { return 2; }"));
  EXPECT_EQ(late.reply, ResultFor(1));
  EXPECT_NE(late.log.find("not stored, another connection stored it first; answered with the "
                          "stored definition"),
            std::string::npos)
      << late.log;
  EXPECT_EQ(second.Handle(Compute(5, 1)).reply, ResultFor(1));
  EXPECT_EQ(store.size(), 1u);
}

TEST(DefinitionStoreTest, ConcurrentInsertsKeepOne) {
  DefinitionStore store;
  std::shared_ptr<const pilang::Program> program;
  std::string error;
  ASSERT_TRUE(pilang::Compile("int pi(int N) { return N; }", &program, &error)) << error;
  std::atomic<int> stored{0};
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all 16 inserts. The
    // checks below then read final values, and the variables captured by reference outlive the
    // threads.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        if (store.Insert(3, program).outcome == DefinitionStore::Outcome::kStored) {
          ++stored;
        }
      });
    }
  }
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(store.size(), 1u);
  // Find hands back the very pointer that was inserted, and null for a version not held.
  EXPECT_EQ(store.Find(3), program);
  EXPECT_EQ(store.Find(4), nullptr);
}

// The store's budget: a program that does not fit is answered Server full
// and not stored; the versions held stay and answer as before.
TEST(SessionTest, StoreBudget) {
  const std::string small = "int pi(int N) { return N; }";
  std::shared_ptr<const pilang::Program> program;
  std::string error;
  ASSERT_TRUE(pilang::Compile(small, &program, &error)) << error;
  // The charge is measured instead of written as a number, so the test does not depend on how
  // large a compiled program is.
  const std::size_t footprint = DefinitionStore::Charge(*program);
  ASSERT_GT(footprint, 0u);
  // With a footprint of 1000 the budget would be 1500: the first program fits, while a second
  // would bring the total to 2000.
  DefinitionStore store(footprint * 3 / 2);  // room for one such program
  Session session(store, kSteps, nullptr);
  ASSERT_EQ(session.Handle(Compute(1, 7)).reply, DefinitionRequest(1));
  ASSERT_EQ(session.Handle(Upload(small)).reply, ResultFor(7));
  ASSERT_EQ(session.Handle(Compute(2, 7)).reply, DefinitionRequest(2));
  Exchange full = session.Handle(Upload(small));
  EXPECT_EQ(full.reply, protocol::kServerFullReply);
  EXPECT_TRUE(full.log.ends_with(" -> Server full")) << full.log;
  EXPECT_EQ(store.size(), 1u);
  // A refused program must not be charged, or the budget would shrink with each refusal.
  EXPECT_EQ(store.bytes(), footprint);
  EXPECT_EQ(session.Handle(Compute(1, 8)).reply, ResultFor(8));
  EXPECT_EQ(session.Handle(Compute(2, 7)).reply, DefinitionRequest(2));  // still not held
}

// With every compilation slot taken, an upload waits its bound and is
// answered Server busy; once a slot is free, it is compiled.
TEST(SessionTest, CompileSlots) {
  DefinitionStore store;
  CompileGate gate(1);
  // The session waits up to 50 ms for a compilation slot, which also bounds how long the busy case
  // takes.
  Session session(store, kSteps, nullptr, &gate, std::chrono::milliseconds(50));
  {
    // The test itself holds the only slot until the block ends. The deadline is the present
    // moment, since the slot is free and no waiting is needed.
    CompileGate::Ticket taken = gate.Enter(std::chrono::steady_clock::now(), nullptr);
    ASSERT_TRUE(taken);
    ASSERT_EQ(session.Handle(Compute(1, 7)).reply, DefinitionRequest(1));
    Exchange busy = session.Handle(Upload("int pi(int N) { return N; }"));
    EXPECT_EQ(busy.reply, protocol::kServerBusyReply);
    EXPECT_TRUE(busy.log.ends_with("no compilation slot free in time -> Server busy")) << busy.log;
  }
  // The busy answer stored nothing and ended the wait for the definition, so the request is made
  // again before the upload.
  ASSERT_EQ(session.Handle(Compute(1, 7)).reply, DefinitionRequest(1));
  EXPECT_EQ(session.Handle(Upload("int pi(int N) { return N; }")).reply, ResultFor(7));
}

}  // namespace
}  // namespace piserver
