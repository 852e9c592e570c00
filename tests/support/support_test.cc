// The shared harness itself: child processes with their input, directory,
// streams, limit, status and deadline, the reads of a socket, temporary
// folders, and the scriptable fake server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "common/write_all.h"
#include "support/child.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace pitest {
namespace {

using namespace std::chrono_literals;

// The child's input, output and error are all in play at once here: pwd answers before any input
// is read, then wc must take the whole input and see its end before it prints a count. 1 << 20
// bytes come back as 1048576, after the "/" that pwd printed.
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
  // exec turns the shell into sleep itself, so the kill at 200 ms hits the process that sleeps and
  // leaves no grandchild behind to hold the output streams open.
  ChildResult run = RunChild({"/bin/sh", "-c", "exec sleep 30"}, {}, 200ms);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.status, std::nullopt);
}

// The shell exits with most of the 1 MiB still unread, so writing the input breaks off midway.
// That must neither count as a failure of the run nor end the test process by SIGPIPE.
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

TEST(RunChild, ResourceLimitAndErrorDescriptor) {
  int fds[2];
  // O_CLOEXEC keeps both ends from leaking into the child under their own numbers; it should hold
  // the write end only as its standard error.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pi::UniqueFd read_end(fds[0]);
  pi::UniqueFd write_end(fds[1]);
  ChildOptions options;
  options.limit = ResourceLimit{RLIMIT_NOFILE, 17, 17};
  options.err_fd = write_end.get();
  ChildResult run = RunChild({"/bin/sh", "-c", "ulimit -n; echo to-err >&2"}, options, 5000ms);
  // End of file on the pipe comes only when every copy of the write end is closed. With this one
  // still open, ReadToEnd below would wait out its whole 5 seconds.
  write_end.Reset();
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "17\n");
  EXPECT_EQ(run.err, "") << "standard error went to the descriptor";
  EXPECT_EQ(ReadToEnd(read_end.get(), After(5000ms)), "to-err\n");

  ChildOptions impossible;
  // The kernel refuses such a pair, so the failure comes before the program runs and has to be
  // reported as a failed start, with no status.
  impossible.limit = ResourceLimit{RLIMIT_NOFILE, 20, 10};  // soft above hard
  ChildResult refused = RunChild({"/bin/sh", "-c", "exit 0"}, impossible, 5000ms);
  EXPECT_EQ(refused.status, std::nullopt);
  EXPECT_NE(refused.error.find("cannot start /bin/sh"), std::string::npos) << refused.error;
}

TEST(Child, RunningUntilItEndsAndItsStatusIsKept) {
  Child child;
  std::string error;
  ChildOptions options;
  // With its input held open and empty, the shell blocks in read, which makes Running() below
  // certain to be true. CloseInput then gives read an end of file, and exit 4 follows.
  options.open_input = true;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "read line; exit 4"}, options, &error)) << error;
  EXPECT_TRUE(child.Running());
  child.CloseInput();
  EXPECT_TRUE(WaitFor(5000ms, [&] { return !child.Running(); }));
  // Running() has already seen the end by now, and the system hands out an exit status only once,
  // so the status has to have been kept for Finish.
  EXPECT_EQ(child.Finish(After(5000ms)).status, 4);
  EXPECT_FALSE(child.Running());
}

TEST(Reads, CountEndAndDeadline) {
  uint16_t port = 0;
  pi::UniqueFd listener = ListenLoopback(&port);
  ASSERT_TRUE(listener);
  pi::UniqueFd client = ConnectLoopback(port);
  pi::UniqueFd peer = AcceptWithin(listener.get(), After(5000ms));
  ASSERT_TRUE(client && peer);
  ASSERT_TRUE(pi::WriteAll(client.get(), "abcdef"));
  // -1 is neither 0 nor an errno value, so it shows whether ReadCount wrote to it.
  int end = -1;
  EXPECT_EQ(ReadCount(peer.get(), 4, After(5000ms), &end), "abcd");
  EXPECT_EQ(end, -1) << "left as it was when the count came";
  // The client is still open, so only the deadline can end this read; the two bytes left over from
  // "abcdef" are still given.
  EXPECT_EQ(ReadToEnd(peer.get(), After(50ms), &end), "ef");
  EXPECT_EQ(end, ETIMEDOUT);
  ::shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(peer.get(), After(5000ms), &end), "");
  EXPECT_EQ(end, 0);
  EXPECT_FALSE(AcceptWithin(listener.get(), After(10ms))) << "no second connection";
}

TEST(TempDir, WritesFilesAndIsRemovedWithThem) {
  std::string path;
  {
    TempDir dir("pitest-support");
    ASSERT_FALSE(dir.path().empty());
    path = dir.path();
    // The explicit length 3 keeps the zero byte and the y; without it the string would stop at
    // "x".
    std::string file = dir.Write("a.txt", std::string("x\0y", 3));
    EXPECT_EQ(file, path + "/a.txt");
    EXPECT_EQ(ReadFile(file), std::string("x\0y", 3));
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << path << " is still there";
}

// A faulty server as a short script: it answers each message with the
// number of messages that connection had sent, but forgets nothing across
// connections for "keep", answers in pieces, and resets at "reset".
TEST(FakeServer, ScriptsAnswerMessagesInPiecesAndKeepStateAcrossConnections) {
  std::map<std::string, int> kept;  // across connections
  std::vector<std::size_t> reads;
  FakeScript script;
  script.end_tags = {";"};
  script.on_read = [&](FakeConnection&, std::string_view read) {
    reads.push_back(read.size());
    return FakeActions{};
  };
  script.on_message = [&](FakeConnection& c, const std::string& message) -> FakeActions {
    if (message == "reset;") {
      return {Reset()};
    }
    if (message == "bad;") {
      c.Fault("bad message");
      return {Close()};
    }
    return Pieces(std::to_string(++kept[message]) + "." + message, {1, 2}, 5ms);
  };
  // These containers are declared before the fake because its script refers to them from the
  // fake's thread: the fake is destroyed first, while they still exist.
  std::vector<FakeEnd> ends;
  script.on_end = [&](FakeConnection&, FakeEnd how) { ends.push_back(how); };
  FakeServer fake(script);

  pi::UniqueFd first = ConnectLoopback(fake.port());
  ASSERT_TRUE(pi::WriteAll(first.get(), "keep;keep;"));
  EXPECT_EQ(ReadCount(first.get(), 14, After(5000ms)), "1.keep;2.keep;");
  // The fake serves one connection at a time, so the first must end before the second gets an
  // answer.
  first.Reset();
  pi::UniqueFd second = ConnectLoopback(fake.port());
  ASSERT_TRUE(pi::WriteAll(second.get(), "kee"));
  std::this_thread::sleep_for(20ms);  // a message split over two reads
  ASSERT_TRUE(pi::WriteAll(second.get(), "p;"));
  // The count is 3 because the map outlives the first connection, which had already sent "keep;"
  // twice.
  EXPECT_EQ(ReadCount(second.get(), 7, After(5000ms)), "3.keep;");
  ASSERT_TRUE(pi::WriteAll(second.get(), "reset;"));
  int end = -1;
  EXPECT_EQ(ReadToEnd(second.get(), After(5000ms), &end), "");
  EXPECT_EQ(end, ECONNRESET);
  pi::UniqueFd third = ConnectLoopback(fake.port());
  ASSERT_TRUE(pi::WriteAll(third.get(), "bad;"));
  EXPECT_EQ(ReadToEnd(third.get(), After(5000ms), &end), "");
  EXPECT_EQ(end, 0);

  // Finish comes before the checks of ends and reads, since the fake's thread writes both until it
  // has stopped.
  EXPECT_EQ(fake.Finish(), std::vector<std::string>{"connection 3: bad message"});
  EXPECT_EQ(fake.connections(), 3);
  EXPECT_EQ(ends,
            (std::vector<FakeEnd>{FakeEnd::kClientClosed, FakeEnd::kByScript, FakeEnd::kByScript}));
  // One read at least for "keep;keep;", one for the split "keep;", one for "reset;" and one for
  // "bad;". The split normally adds a fifth, but the pause can't guarantee that its halves arrive
  // apart.
  EXPECT_GE(reads.size(), 4u);
}

}  // namespace
}  // namespace pitest
