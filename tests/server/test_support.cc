#include "test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol.h"

extern char** environ;

namespace piserver::testing {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string TempPath(const char* stem) {
  std::string dir = "/tmp";
  if (const char* t = std::getenv("TMPDIR")) {
    dir = t;
  }
  std::string path = dir + "/" + stem + "-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd >= 0) {
    ::close(fd);
  }
  return path;
}

// Starts the server with args, its standard output on a pipe and standard
// error in the file err_path. Gives the pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& err_path, UniqueFd* out) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return -1;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  std::vector<std::string> argv_text = {ServerPath()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return -1;
  }
  *out = std::move(read_end);
  return pid;
}

// Reads from fd until it ends, or until stop_at is seen, within the deadline.
std::string ReadUntil(int fd, std::string_view stop_at, Clock::time_point deadline) {
  std::string text;
  for (;;) {
    if (!stop_at.empty() && text.find(stop_at) != std::string::npos) {
      return text;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MillisecondsUntil(deadline)) <= 0) {
      return text;
    }
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> Reap(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
      }
      return std::nullopt;
    }
    if (done < 0 || Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ServerPath() {
  return PISERVER_PATH;
}

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& args,
                                                    std::string* error) {
  auto server = std::unique_ptr<ServerProcess>(new ServerProcess);
  server->log_path_ = TempPath("piserver-log");
  std::vector<std::string> all = {"--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  UniqueFd out;
  server->pid_ = Spawn(all, server->log_path_, &out);
  if (server->pid_ < 0) {
    *error = "cannot start " + ServerPath();
    return nullptr;
  }
  std::string line = ReadUntil(out.get(), "\n", Clock::now() + kWait);
  constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
  if (!line.starts_with(kPrefix) || !line.ends_with("\n")) {
    *error = "no listening line, got '" + line + "', log: " + server->Log();
    return nullptr;
  }
  server->port_ = static_cast<uint16_t>(std::stoi(line.substr(kPrefix.size())));
  return server;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!log_path_.empty()) {
    ::unlink(log_path_.c_str());
  }
}

void ServerProcess::Signal(int signal) const {
  ::kill(pid_, signal);
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto status = Reap(pid_, timeout);
  pid_ = -1;
  return status;
}

std::string ServerProcess::Log() const {
  return ReadFile(log_path_);
}

RunResult RunToEnd(const std::vector<std::string>& args) {
  RunResult result;
  std::string err_path = TempPath("piserver-err");
  UniqueFd out;
  pid_t pid = Spawn(args, err_path, &out);
  if (pid < 0) {
    return result;
  }
  auto deadline = Clock::now() + kWait;
  result.out = ReadUntil(out.get(), "", deadline);
  result.status = Reap(pid, std::chrono::milliseconds(MillisecondsUntil(deadline)));
  result.err = ReadFile(err_path);
  ::unlink(err_path.c_str());
  return result;
}

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return fd;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ReceiveReply(int fd) {
  static constexpr std::array<std::string_view, 3> kEndTags = {"#@#ENDERROR", "#@#ENDRESULT",
                                                               "#@#ENDDEFINEFUNCTION"};
  auto deadline = Clock::now() + kWait;
  std::string reply;
  for (;;) {
    for (std::string_view tag : kEndTags) {
      if (reply.find(tag) != std::string::npos) {
        return reply;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MillisecondsUntil(deadline)) <= 0) {
      return reply;
    }
    char chunk[512];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return reply;
    }
    reply.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Ask(int fd, std::string_view message) {
  if (!SendText(fd, message)) {
    return "(send failed)";
  }
  return ReceiveReply(fd);
}

bool ClosedByServer(int fd, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MillisecondsUntil(deadline)) <= 0) {
      return false;
    }
    char chunk[512];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      return true;
    }
    if (n < 0) {
      return false;
    }
  }
}

std::string Upload(std::string_view text) {
  return std::string(protocol::kDefinitionHead) + std::string(text) +
         std::string(protocol::kDefinitionTail);
}

std::string Compute(int version, int argument) {
  return "#@#COMPUTE pi " + std::to_string(version) + " " + std::to_string(argument) +
         " #@#ENDCOMPUTE";
}

std::string DefinitionFile(int parity) {
  return ReadFile(std::string(PI_FUNCTIONS_DIR) + "/pi" + std::to_string(parity) + ".c");
}

double NativePi0(int n) {
  double sum = 0.0;
  double sign = 1.0;
  for (int k = 0; k < n; k++) {
    sum += sign * 4.0 / (2 * k + 1);
    sign = -sign;
  }
  return std::floor(sum * 100.0) / 100.0;
}

double NativePi1(int n) {
  double h = 1.0 / n;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double x = (i + 0.5) * h;
    sum += 4.0 / (1.0 + x * x);
  }
  return sum * h;
}

std::string ResultFor(double value) {
  return protocol::ResultReply(value);
}

}  // namespace piserver::testing
