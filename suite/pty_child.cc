#include "pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/wait.h"
#include "common/write_all.h"

namespace pisuite {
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
  // Everything the child needs is made before fork: after it, only calls
  // that are safe between fork and exec.
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (std::string& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const std::string exec_failed = "pisuite: can't run " + program + "\n";
  const std::string chdir_failed = "pisuite: can't enter " + dir + "\n";

  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    // pisuite holds back the signals that stop it for a thread of its own;
    // piclient gets them as any program does.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int fd = slave.get();
    if (setsid() < 0 || ioctl(fd, TIOCSCTTY, 0) < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 ||
        dup2(fd, 2) < 0) {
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
  return std::unique_ptr<PtyChild>(new PtyChild(std::move(master), ChildProcess(pid)));
}

bool PtyChild::Write(std::string_view text, Deadline deadline) {
  return pi::WriteAllBefore(master_.get(), text, deadline);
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
