// The shared harness itself: the reader of the listening line, and child
// processes with their input, directory, streams, status and deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/child.h"
#include "support/server_process.h"

namespace pitest {
namespace {

using namespace std::chrono_literals;

TEST(ListeningLine, PortOnlyFromTheWholeLine) {
  struct Row {
    const char* line;
    std::optional<uint16_t> port;
  } rows[] = {
      {"listening on 127.0.0.1:5000\n", 5000},
      {"listening on 0.0.0.0:65535", 65535},
      {"listening on 127.0.0.1:0\n", 0},
      {"listening on 127.0.0.1:65536\n", std::nullopt},
      {"listening on 127.0.0.1:\n", std::nullopt},
      {"listening on :5000\n", std::nullopt},
      {"listening on localhost:5000\n", std::nullopt},
      {"listening on 127.0.0.1:50x0\n", std::nullopt},
      {"listening on 127.0.0.1:5000 \n", std::nullopt},
      {"Listening on 127.0.0.1:5000\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseListeningLine(row.line), row.port) << "line '" << row.line << "'";
  }
}

TEST(RunChild, InputDirectoryStreamsAndStatus) {
  ChildOptions options;
  options.dir = "/";
  options.input = std::string(1 << 20, 'x');  // more than a pipe holds at once
  ChildResult run =
      RunChild({"/bin/sh", "-c", "pwd; wc -c; echo to-err >&2; exit 3"}, options, 5000ms);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.status, 3);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "/\n1048576\n");
  EXPECT_EQ(run.err, "to-err\n");
}

TEST(RunChild, KilledAtTheDeadline) {
  ChildResult run = RunChild({"/bin/sh", "-c", "exec sleep 30"}, {}, 200ms);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.status, std::nullopt);
}

TEST(RunChild, AChildThatDoesNotReadItsInputEndsTheRunNormally) {
  ChildOptions options;
  options.input = std::string(1 << 20, 'x');
  ChildResult run = RunChild({"/bin/sh", "-c", "exit 0"}, options, 5000ms);
  EXPECT_EQ(run.status, 0);
}

TEST(RunChild, WhatCannotStartSaysWhy) {
  ChildResult missing = RunChild({"/nonexistent/program"}, {}, 5000ms);
  EXPECT_EQ(missing.status, std::nullopt);
  EXPECT_NE(missing.error.find("cannot start /nonexistent/program"), std::string::npos)
      << missing.error;
  ChildOptions options;
  options.dir = "/nonexistent";
  ChildResult no_dir = RunChild({"/bin/sh", "-c", "exit 0"}, options, 5000ms);
  EXPECT_NE(no_dir.error.find("in /nonexistent"), std::string::npos) << no_dir.error;
}

}  // namespace
}  // namespace pitest
