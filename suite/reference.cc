/*
 * Starts a server as a child process and learns its port from the first line it prints. Its
 * standard output is a pipe that is read up to a deadline, and the object returned holds the
 * process and the port. Destroying the object stops the server.
 */
#include "reference.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/listening.h"
#include "common/unique_fd.h"
#include "common/wait.h"

extern char** environ;

namespace pisuite {
namespace {

// The first line is short; anything longer is not the line looked for.
constexpr size_t kFirstLineBytes = 256;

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
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // pisuite holds back the signals that stop it for a thread of its own;
  // piserver gets them as any program does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    *error = "can't start " + program + ": " + std::strerror(rc);
    return nullptr;
  }
  ChildProcess process(pid);
  // With this copy closed, the child holds the write end, and the read below sees the end of the
  // pipe if the child exits without a line.
  write_end.Reset();

  // One deadline for the whole line, so output that comes in pieces does not extend the wait.
  auto deadline = pi::Clock::now() + kServerStartTimeout;
  std::string text;
  while (text.find('\n') == std::string::npos && text.size() < kFirstLineBytes) {
    if (pi::WaitFor(read_end.get(), POLLIN, deadline) == 0) {
      break;
    }
    char buffer[kFirstLineBytes];
    ssize_t got = read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  // Without a line end, find gives npos and the whole text is tried as the line.
  std::optional<uint16_t> port =
      pi::ParseListeningLine(std::string_view(text).substr(0, text.find('\n')));
  if (!port || *port == 0) {
    *error = program + " did not name its port within " +
             std::to_string(kServerStartTimeout.count()) + " seconds";
    return nullptr;
  }
  return std::unique_ptr<ReferenceServer>(new ReferenceServer(std::move(process), *port));
}

ReferenceServer::~ReferenceServer() {
  process_.Signal(SIGTERM);
  // SIGTERM gives the server time to end by itself; it is killed only if it is still running after
  // that.
  if (!process_.Wait(kServerStopTimeout)) {
    process_.Kill();
  }
}

}  // namespace pisuite
