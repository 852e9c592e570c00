#include "pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/wait.h"
#include "common/write_all.h"

extern char** environ;

namespace pisuite {
namespace {

// Starts program in a session of its own, with input as its standard input
// and the terminal `terminal` (which it opens first, so that it becomes its
// controlling terminal) as its standard output and error, in the folder
// dir. The pid, or -1 when the child could not be made or could not enter
// dir or run program; nothing is left running then. A spawn copies nothing
// of pisuite's memory, where a fork copies its page tables and marks every
// page for copying on the next write.
pid_t Spawn(const std::string& program, const std::vector<char*>& argv, const std::string& dir,
            int input, const char* terminal) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_addopen(&actions, 1, terminal, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Whatever signals pisuite holds back, piclient starts with none held.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Starts the child as Spawn does, but with fork, so that a child that
// can't enter dir or run program says so on the terminal and ends with
// status 127, as the cases then report. The pid, or -1 when fork failed.
pid_t ForkAndTell(const std::string& program, const std::vector<char*>& argv,
                  const std::string& dir, int input, int terminal) {
  // Everything the child needs is made before fork: after it, only calls
  // that are safe between fork and exec.
  const std::string exec_failed = "pisuite: can't run " + program + "\n";
  const std::string chdir_failed = "pisuite: can't enter " + dir + "\n";
  pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) < 0 || dup2(input, 0) < 0 ||
      dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0) {
    _exit(127);
  }
  if (chdir(dir.c_str()) != 0) {
    (void)!write(2, chdir_failed.data(), chdir_failed.size());
    _exit(127);
  }
  execv(program.c_str(), argv.data());
  (void)!write(2, exec_failed.data(), exec_failed.size());
  _exit(127);
}

}  // namespace

std::unique_ptr<PtyChild> PtyChild::Start(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& dir, std::string* error) {
  pi::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), name, sizeof name) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  pi::UniqueFd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (!slave || tcgetattr(slave.get(), &mode) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  cfmakeraw(&mode);
  (void)fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  if (tcsetattr(slave.get(), TCSANOW, &mode) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  // The child's input is a pipe: what pisuite writes reaches it at once,
  // where a terminal passes it on through a kernel worker first.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  pi::UniqueFd input_read(ends[0]);
  pi::UniqueFd input(ends[1]);
  (void)fcntl(input.get(), F_SETFL, fcntl(input.get(), F_GETFL) | O_NONBLOCK);
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (std::string& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = Spawn(program, argv, dir, input_read.get(), name);
  if (pid < 0) {
    pid = ForkAndTell(program, argv, dir, input_read.get(), slave.get());
  }
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PtyChild>(
      new PtyChild(std::move(master), std::move(input), ChildProcess(pid)));
}

bool PtyChild::Write(std::string_view text, Deadline deadline) {
  return pi::WriteAllBefore(input_.get(), text, deadline);
}

PtyChild::ReadOutcome PtyChild::Read(std::string* out, Deadline deadline) {
  for (;;) {
    short ready = pi::WaitFor(master_.get(), POLLIN, deadline);
    if (ready == 0) {
      return ReadOutcome::kTimeout;
    }
    char buffer[4096];
    ssize_t got = read(master_.get(), buffer, sizeof buffer);
    if (got > 0) {
      out->append(buffer, static_cast<size_t>(got));
      return ReadOutcome::kData;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // EIO once every holder of the terminal's other end has closed it.
    return ReadOutcome::kEnd;
  }
}

}  // namespace pisuite
