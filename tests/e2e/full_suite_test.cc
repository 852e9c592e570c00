// The client against the reference server, as `make run` pairs them: every
// test of the client once, from examples/full-suite.txt, with the exact text
// of both output streams and the exit statuses of both programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_support.h"

namespace {

constexpr int kDeadlineMs = 20000;  // bound on every wait of this test

// A child process with its standard output and error on pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child Spawn(const char* const argv[], const char* dir, int in_fd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (dir != nullptr && chdir(dir) != 0) {
      _exit(127);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Collects both streams of a child until both close, then its exit status;
// kills it when the deadline passes first.
int Finish(Child& c, std::string* out, std::string* err) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  std::string* sink[2] = {out, err};
  int open_count = 2;
  while (open_count > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0 || poll(p, 2, left) <= 0) {
      ADD_FAILURE() << "child did not finish in time";
      kill(c.pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd >= 0 && p[i].revents != 0) {
        char buf[4096];
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n > 0) {
          sink[i]->append(buf, static_cast<size_t>(n));
        } else {
          close(p[i].fd);
          p[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  for (auto& q : p) {
    if (q.fd >= 0) {
      close(q.fd);
    }
  }
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FullSuite, EveryVerdictIsValidAndBothStreamsAreExact) {
  const std::string root = SOURCE_DIR;
  std::string error;
  auto server = piserver::testing::ServerProcess::Start({"--quiet"}, &error);
  ASSERT_NE(server, nullptr) << error;
  const std::string port = std::to_string(server->port());

  int input = open((root + "/examples/full-suite.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const char* client_argv[] = {PICLIENT_PATH, "127.0.0.1", port.c_str(), nullptr};
  Child client = Spawn(client_argv, (root + "/functions").c_str(), input);
  close(input);
  std::string out, err;
  EXPECT_EQ(Finish(client, &out, &err), 0);
  EXPECT_EQ(out, piserver::testing::ReadFile(root + "/tests/e2e/full-suite.stdout"));
  EXPECT_EQ(err, piserver::testing::ReadFile(root + "/tests/e2e/full-suite.stderr"));
  EXPECT_EQ(out.find("INVALID"), std::string::npos);
  EXPECT_EQ(err.find("INVALID"), std::string::npos);

  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitExit(piserver::testing::kWait), 0);
}

}  // namespace
