#include "reference.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/deadline.h"
#include "common/unique_fd.h"

extern char** environ;

namespace pisuite {
namespace {

constexpr std::string_view kListeningPrefix = "listening on 127.0.0.1:";
// The first line is short; anything longer is not the line looked for.
constexpr size_t kFirstLineBytes = 256;

// The port in the first line of text, or 0 when it is not the line
// piserver prints.
uint16_t PortOf(std::string_view line) {
  if (line.substr(0, kListeningPrefix.size()) != kListeningPrefix) {
    return 0;
  }
  line.remove_prefix(kListeningPrefix.size());
  unsigned value = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end != line.data() + line.size() || value == 0 || value > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::unique_ptr<ReferenceServer> ReferenceServer::Start(const std::string& program,
                                                        std::string* error,
                                                        const std::vector<std::string>& extra) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  pi::UniqueFd read_end(ends[0]);
  pi::UniqueFd write_end(ends[1]);
  std::vector<std::string> args = {program, "--port", "0", "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "can't start " + program + ": " + std::strerror(rc);
    return nullptr;
  }
  ChildProcess process(pid);
  write_end.Reset();

  auto deadline = pi::Clock::now() + kServerStartTimeout;
  std::string text;
  while (text.find('\n') == std::string::npos && text.size() < kFirstLineBytes) {
    int left = pi::MillisecondsUntil(deadline);
    if (left <= 0) {
      break;
    }
    pollfd entry{read_end.get(), POLLIN, 0};
    int ready = poll(&entry, 1, left);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      break;
    }
    char buffer[kFirstLineBytes];
    ssize_t got = read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  uint16_t port = PortOf(std::string_view(text).substr(0, text.find('\n')));
  if (port == 0) {
    *error = program + " did not name its port within " +
             std::to_string(kServerStartTimeout.count()) + " seconds";
    return nullptr;
  }
  return std::unique_ptr<ReferenceServer>(new ReferenceServer(std::move(process), port));
}

ReferenceServer::~ReferenceServer() {
  process_.Signal(SIGTERM);
  if (!process_.Wait(kServerStopTimeout)) {
    process_.Kill();
  }
}

}  // namespace pisuite
