#include "suite_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace pisuite::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How often the fake server looks whether it is to stop.
constexpr int kFakePollMs = 50;

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

bool Readable(int fd, Clock::time_point deadline) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, MillisecondsUntil(deadline)) > 0;
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ResultOf(int version, Fault fault) {
  const char* value = fault == Fault::kWrongResult ? "3.15"
                      : version % 2 != 0           ? "3.141593"
                                                   : "3.14";
  return std::string("#@#RESULT ") + value + " #@#ENDRESULT";
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv_text,
                         std::chrono::milliseconds bound) {
  ProgramResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    return result;
  }
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return result;
  }
  out_write.Reset();
  err_write.Reset();
  auto deadline = Clock::now() + bound;
  bool out_open = true;
  bool err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0}};
    if (poll(fds, 2, MillisecondsUntil(deadline)) <= 0) {
      continue;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  int raw = 0;
  while (Clock::now() < deadline && waitpid(pid, &raw, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (waitpid(pid, &raw, WNOHANG) == 0 || (out_open || err_open)) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    return result;
  }
  if (WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
  }
  return result;
}

std::string PisuitePath() {
  return PISUITE_PATH;
}
std::string PiclientPath() {
  return PICLIENT_PATH;
}
std::string PiserverPath() {
  return PISERVER_PATH;
}
std::string FunctionsDir() {
  return PI_FUNCTIONS_DIR;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/pisuite-test-XXXXXX";
  if (mkdtemp(base.data()) != nullptr) {
    path_ = base;
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

UniqueFd ListenLoopback(uint16_t* port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 16) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return UniqueFd();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

uint16_t UnusedPort() {
  uint16_t port = 0;
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  return port;  // closed here without listening: connects are refused
}

UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}

UniqueFd AcceptWithin(int listener) {
  if (!Readable(listener, Clock::now() + kWait)) {
    return UniqueFd();
  }
  return UniqueFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string ReadToEnd(int fd, int* end_errno) {
  std::string text;
  auto deadline = Clock::now() + kWait;
  int last = ETIMEDOUT;
  while (Readable(fd, deadline)) {
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
      continue;
    }
    last = got == 0 ? 0 : errno;
    break;
  }
  if (end_errno != nullptr) {
    *end_errno = last;
  }
  return text;
}

std::string ReadCount(int fd, size_t bytes) {
  std::string text;
  auto deadline = Clock::now() + kWait;
  while (text.size() < bytes && Readable(fd, deadline)) {
    char buffer[65536];
    ssize_t got = read(fd, buffer, std::min(sizeof buffer, bytes - text.size()));
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

FakeServer::FakeServer(Fault fault) : fault_(fault) {
  listener_ = ListenLoopback(&port_);
  if (fault == Fault::kHoldsVersion1) {
    held_.insert(1);
  }
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd entry{listener_.get(), POLLIN, 0};
      if (poll(&entry, 1, kFakePollMs) > 0) {
        UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd) {
          Serve(fd.get());
        }
      }
    }
  });
}

FakeServer::~FakeServer() {
  stop_ = true;
  thread_.join();
}

// One connection at a time, as piclient makes them: reads each message to
// its end tag and answers it, until the client closes.
void FakeServer::Serve(int fd) {
  std::string message;
  int pending = 0;  // version whose definition was requested
  bool stall = false;
  while (!stop_) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kFakePollMs) <= 0) {
      continue;
    }
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      return;
    }
    if (stall) {
      continue;
    }
    message.append(buffer, static_cast<size_t>(got));
    if (!EndsWith(message, "#@#ENDCOMPUTE") && !EndsWith(message, "#@#ENDFUNCTIONDEFINITION")) {
      continue;
    }
    bool close = false;
    std::string reply = Answer(message, &pending, &close, &stall);
    message.clear();
    if (close) {
      return;
    }
    if (!reply.empty()) {
      SendAll(fd, reply);
    }
  }
}

std::string FakeServer::Answer(const std::string& message, int* pending, bool* close, bool* stall) {
  const std::string invalid_request = "#@#ERROR Invalid request #@#ENDERROR";
  const std::string invalid_definition = "#@#ERROR Invalid definition #@#ENDERROR";
  int version = 0;
  int argument = 0;
  char tail[32] = "";
  if (std::sscanf(message.c_str(), "#@#COMPUTE pi %d %d %31s", &version, &argument, tail) == 3 &&
      std::string(tail) == "#@#ENDCOMPUTE") {
    if (held_.count(version) != 0) {
      return ResultOf(version, fault_);
    }
    *pending = version;
    return "#@#DEFINEFUNCTION pi " + std::to_string(version) + " #@#ENDDEFINEFUNCTION";
  }
  if (message.rfind("#@#FUNCTIONDEFINITION pi ", 0) == 0 && fault_ == Fault::kStall) {
    *stall = true;
    return "";
  }
  if (std::sscanf(message.c_str(), "#@#COMPUTE pi %d %31s", &version, tail) == 2) {
    if (std::string(tail) == "#@#ENDCOMPUTE") {
      return fault_ == Fault::kWrongErrorText ? "#@#ERROR Bad request #@#ENDERROR"
                                              : invalid_request;
    }
    if (std::string(tail) == "abc" && fault_ == Fault::kCloseBeforeReply) {
      *close = true;
      return "";
    }
    return invalid_request;
  }
  if (*pending != 0) {
    const std::string head = "#@#FUNCTIONDEFINITION ";
    int version_defined = std::exchange(*pending, 0);
    if (message.rfind(head, 0) == 0 && message.find("double pi") != std::string::npos) {
      held_.insert(version_defined);
      return ResultOf(version_defined, fault_);
    }
    return invalid_definition;
  }
  return invalid_request;
}

}  // namespace pisuite::testing
