// piserver --check FILE [--arg N] [--disassemble]: the real program judges definition files
// as an upload of them would be judged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol.h"
#include "support/files.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

// Each row is a full run of the program on one file. Exit status, standard output and standard
// error are all compared whole, so a stray extra line on either stream fails the row. A good file
// gives status 0 and its value on standard output; a bad one gives status 1, nothing on standard
// output and the reason on standard error.
TEST(CheckTest, JudgesAFileAsAnUpload) {
  pitest::TempDir dir("piserver-check");
  ASSERT_FALSE(dir.path().empty());
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> more_args;
    int status;
    std::string out;
    std::string err;  // after "FILE"; $FILE stands for it further on
  };
  const std::vector<Row> rows = {
      {"pi0.c", DefinitionFile(0), {}, 0, "pi(1000) = 3.14\n", ""},
      {"pi1.c",
       DefinitionFile(1),
       {},
       0,
       "pi(1000) = " + protocol::FormatNumber(NativePi1(1000)) + "\n",
       ""},
      {"argument",
       "double pi(int N) { return N / 2.0; }",
       {"--arg", "-7"},
       0,
       "pi(-7) = -3.5\n",
       ""},
      {"refused",
       "double pi(int N) {\n  return y;\n}\n",
       {},
       1,
       "",
       ":2:10: error: undeclared variable\n  return y;\n         ^\n"},
      {"every fault in one run, a tab kept under the caret",
       "double pi(int N) {\n\tdouble sum = 0\n\tsun = 1;\n\treturn sum @ 2;\n}\n",
       {},
       1,
       "",
       ":3:2: error: expected ';' after the declaration\n\tsun = 1;\n\t^\n" +
           std::string("$FILE:4:13: error: unexpected character\n") +
           "\treturn sum @ 2;\n\t           ^\n"},
      {"empty", "", {}, 1, "", ":1:1: error: empty definition\n\n^\n"},
      {"evaluation fails",
       "double pi(int N) { return 1 / (N - 5); }",
       {"--arg", "5"},
       1,
       "",
       ": pi(5): evaluation failed: division by zero\n"},
      {"step limit",
       std::string(kEndlessDefinition),
       {"--step-limit", "1000"},
       1,
       "",
       ": pi(1000): evaluation failed: step limit exceeded\n"},
      {"too large for one upload",
       "double pi(int N) { return 1; }" + std::string(100, ' '),
       {"--max-message", "64"},
       1,
       "",
       ": too large for one upload: more than 17 bytes (--max-message 64)\n"},
      {"holds the end tag",
       "double pi(int N) { return 1; } // #@#ENDFUNCTIONDEFINITION",
       {},
       1,
       "",
       ": holds #@#ENDFUNCTIONDEFINITION, which would end the upload early\n"},
  };
  for (const Row& row : rows) {
    // Every row uses the same file name, so the path in a diagnostic does not tell rows apart; the
    // row name added to each expectation does.
    std::string path = dir.Write("definition.c", row.text);
    std::vector<std::string> args = {"--check", path};
    args.insert(args.end(), row.more_args.begin(), row.more_args.end());
    pitest::ChildResult run = RunToEnd(args);
    EXPECT_EQ(run.status, row.status) << row.name;
    EXPECT_EQ(run.out, row.out) << row.name;
    // An empty err means that nothing at all is printed, so the path must not be put in front of
    // it.
    std::string err = row.err.empty() ? "" : path + row.err;
    // The 5 is the length of $FILE. The search starts again from the front after each replacement,
    // so the loop ends only if the path put in does not itself contain $FILE.
    for (size_t at = err.find("$FILE"); at != std::string::npos; at = err.find("$FILE")) {
      err.replace(at, 5, path);
    }
    EXPECT_EQ(run.err, err) << row.name;
  }
}

// --disassemble adds the listing of the compiled code on standard output,
// also when the evaluation fails, and is refused without --check.
// A file of more faults than the language reports shows the first 20 and
// says it stopped.
TEST(CheckTest, StopsAfterTwentyFaults) {
  pitest::TempDir dir("piserver-check");
  ASSERT_FALSE(dir.path().empty());
  std::string body;
  // One undeclared name to a line gives 25 separate faults, five more than are reported, and each
  // can be recognised by its name.
  for (int i = 0; i < 25; ++i) {
    body += "v" + std::to_string(i) + ";\n";
  }
  std::string path = dir.Write("many.c", "double pi(int N) {\n" + body + "return 1;\n}\n");
  pitest::ChildResult run = RunToEnd({"--check", path});
  EXPECT_EQ(run.status, 1);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "v" + std::to_string(i);
    expected +=
        path + ":" + std::to_string(i + 2) + ":1: error: undeclared variable\n" + name + ";\n^\n";
  }
  // The closing notice speaks of the whole file, so it has the path but no line or column.
  expected += path + ": stopped after 20 errors\n";
  EXPECT_EQ(run.err, expected);
}

TEST(CheckTest, DisassemblePrintsTheListing) {
  pitest::TempDir dir("piserver-check");
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.Write("half.c", "double pi(int N) { return N / 2.0; }");
  // Both runs below expect this same listing: neither the argument nor the step limit changes the
  // compiled code.
  const std::string listing =
      "pi(int): 3 instructions, 3 registers\n"
      "   0  F_I2D_DIV_L r1, r0, r2\n"
      "   1  RET_D       r1  ; steps 3\n"
      "   2  FELL_OFF    ; steps 1\n";
  pitest::ChildResult run = RunToEnd({"--check", path, "--arg", "5", "--disassemble"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "pi(5) = 2.5\n" + listing);
  EXPECT_EQ(run.err, "");
  // A limit of 1 is below the 3 steps noted at the return, so the evaluation fails. The listing is
  // then all of standard output, with no result line before it, and the fault goes to standard
  // error. Without --arg the argument is 1000.
  pitest::ChildResult failed = RunToEnd({"--check", path, "--step-limit", "1", "--disassemble"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, listing);
  EXPECT_EQ(failed.err, path + ": pi(1000): evaluation failed: step limit exceeded\n");
  // Wrong usage exits with 2, which keeps it apart from the 1 of a file that was judged and
  // failed.
  pitest::ChildResult alone = RunToEnd({"--disassemble"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.out, "");
  // rfind with position 0 can match only at the very start, so this checks the first line and lets
  // other text follow it.
  EXPECT_EQ(alone.err.rfind("piserver: --disassemble is for --check only\n", 0), 0u) << alone.err;
}

// A file that cannot be read gives status 1 and the system's own error text after the path. The
// directory case matters because on Linux a directory can be opened for reading and fails only
// when it is read.
TEST(CheckTest, UnreadableFile) {
  pitest::TempDir dir("piserver-check");
  ASSERT_FALSE(dir.path().empty());
  pitest::ChildResult missing = RunToEnd({"--check", dir.path() + "/none.c"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "piserver: " + dir.path() + "/none.c: No such file or directory\n");
  pitest::ChildResult directory = RunToEnd({"--check", dir.path()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "piserver: " + dir.path() + ": Is a directory\n");
}

}  // namespace
}  // namespace piserver::testing
