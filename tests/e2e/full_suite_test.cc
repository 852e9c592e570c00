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
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kDeadlineMs = 20000;  // bound on every wait of this test

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

// Reads from fd until `want` shows up in what was read, or the deadline.
std::string ReadUntil(int fd, const std::string& want, int timeout_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(want) == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      break;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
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
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  const char* server_argv[] = {PISERVER_PATH, "--port", "0", "--quiet", nullptr};
  Child server = Spawn(server_argv, nullptr, devnull);
  ASSERT_GT(server.pid, 0);
  std::string banner = ReadUntil(server.out, "\n", kDeadlineMs);
  ASSERT_EQ(banner.rfind("listening on 127.0.0.1:", 0), 0u) << banner;
  std::string port = banner.substr(banner.find(':') + 1);
  port.pop_back();

  int input = open((root + "/examples/full-suite.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const char* client_argv[] = {PICLIENT_PATH, "127.0.0.1", port.c_str(), nullptr};
  Child client = Spawn(client_argv, (root + "/functions").c_str(), input);
  std::string out, err;
  EXPECT_EQ(Finish(client, &out, &err), 0);
  EXPECT_EQ(out, ReadFile(root + "/tests/e2e/full-suite.stdout"));
  EXPECT_EQ(err, ReadFile(root + "/tests/e2e/full-suite.stderr"));
  EXPECT_EQ(out.find("INVALID"), std::string::npos);
  EXPECT_EQ(err.find("INVALID"), std::string::npos);

  kill(server.pid, SIGTERM);
  std::string rest, log;
  EXPECT_EQ(Finish(server, &rest, &log), 0);
  close(input);
  close(devnull);
}

}  // namespace
