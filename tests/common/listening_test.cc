// The listening line read two ways, by the C++ reader and by the shell
// scripts' reader (tools/listening-port.sh): one table, the same port from
// both, or nothing from both.
#include "common/listening.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/child.h"
#include "support/files.h"

namespace {

using namespace std::chrono_literals;

struct Row {
  const char* output;  // what piserver wrote on standard output
  std::optional<uint16_t> port;
};

const Row kRows[] = {
    {"listening on 127.0.0.1:5000\n", 5000},
    {"listening on 0.0.0.0:65535", 65535},
    {"listening on 127.0.0.1:0\n", 0},
    {"listening on 127.0.0.1:1\n", 1},
    {"listening on 127.0.0.1:65536\n", std::nullopt},
    {"listening on 127.0.0.1:99999\n", std::nullopt},
    {"listening on 127.0.0.1:123456\n", std::nullopt},
    {"listening on 127.0.0.1:05000\n", std::nullopt},
    {"listening on 127.0.0.1:00\n", std::nullopt},
    {"listening on 127.0.0.1:\n", std::nullopt},
    {"listening on :5000\n", std::nullopt},
    {"listening on localhost:5000\n", std::nullopt},
    {"listening on 127.0.0.1:50x0\n", std::nullopt},
    {"listening on 127.0.0.1:5000 \n", std::nullopt},
    {"listening on 127.0.0.1:-5\n", std::nullopt},
    {"Listening on 127.0.0.1:5000\n", std::nullopt},
    {" listening on 127.0.0.1:5000\n", std::nullopt},
    {"", std::nullopt},
};

// The first line of output, as the C++ readers take it.
std::string FirstLine(const std::string& output) {
  return output.substr(0, output.find('\n'));
}

TEST(ListeningLine, PortOnlyFromTheWholeLine) {
  for (const Row& row : kRows) {
    EXPECT_EQ(pi::ParseListeningLine(row.output), row.port) << "line '" << row.output << "'";
    EXPECT_EQ(pi::ParseListeningLine(FirstLine(row.output)), row.port)
        << "line '" << row.output << "'";
  }
}

TEST(ListeningLine, TheShellReaderAgreesWithTheCppReader) {
  pitest::TempDir dir("pitest-listening");
  ASSERT_FALSE(dir.path().empty());
  for (const Row& row : kRows) {
    // A second line never counts: only the first is the listening line.
    std::string file = dir.Write("out", std::string(row.output) + "\nlistening on 127.0.0.1:7\n");
    pitest::ChildResult run = pitest::RunChild(
        {"/bin/sh", "-c", ". \"$0\" && listening_port \"$1\"", PI_LISTENING_PORT_SH, file}, {},
        5000ms);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = row.port ? std::to_string(*row.port) + "\n" : "";
    EXPECT_EQ(run.out, expected) << "line '" << row.output << "'";
  }
}

}  // namespace
