/*
 * Runs a program as a child process, feeds it standard input and gathers its output. Start makes
 * the pipes, forks, and learns through an extra pipe whether exec worked; Finish then moves bytes
 * both ways in one poll loop, reaps the child and clears pid_. A positive pid_ stands for a child
 * not yet reaped, and Start, Signal, Running, Finish and the destructor decide by it. RunChild
 * joins Start and Finish under one deadline.
 */
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/write_all.h"

namespace pitest {
namespace {

// Bound of the wait for a new child to reach its program (or fail to).
constexpr int kExecWaitMs = 5000;
// Pause between looks at a child whose streams have ended but that has not
// yet been reaped.
constexpr std::chrono::microseconds kReapPause{100};

// A pipe whose two ends are closed on exec; false when none can be made.
bool MakePipe(pi::UniqueFd* read_end, pi::UniqueFd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

// In the new process: only calls that are safe after fork. Reports errno on
// `report` and ends when the limit can't be set, the directory can't be
// entered or exec fails.
[[noreturn]] void BecomeChild(char* const argv[], const char* dir, const rlimit* limit,
                              int resource, int in, int out, int err, int report) {
  // The limit is set here rather than in the parent so that it binds only the child. The copies
  // dup2 makes on 0, 1 and 2 lack close-on-exec, so they outlive exec while the originals close.
  if ((limit != nullptr && ::setrlimit(resource, limit) != 0) || (in >= 0 && ::dup2(in, 0) < 0) ||
      (out >= 0 && ::dup2(out, 1) < 0) || (err >= 0 && ::dup2(err, 2) < 0) ||
      (dir != nullptr && ::chdir(dir) != 0)) {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  ::execv(argv[0], argv);
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Child::Start(const std::vector<std::string>& argv, const ChildOptions& options,
                  std::string* error) {
  if (argv.empty() || pid_ > 0) {
    *error = "nothing to start";
    return false;
  }
  // execv takes pointers to writable characters, so they point into a copy. It is built before
  // fork, since allocating in the child could hang on a lock that another thread of the parent
  // held.
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (std::string& a : argv_text) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);

  pi::UniqueFd child_in, child_out, child_err, report_read, report_write;
  if (!options.input_file.empty()) {
    child_in.Reset(::open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!child_in) {
      *error = "cannot open " + options.input_file + ": " + std::strerror(errno);
      return false;
    }
  } else if (!MakePipe(&child_in, &in_)) {
    *error = "no pipe";
    return false;
  }
  if (options.collect) {
    if (!MakePipe(&out_, &child_out) || !MakePipe(&err_, &child_err)) {
      *error = "no pipe";
      return false;
    }
  } else {
    child_out.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    child_err.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  // A later choice replaces an earlier one: err_fd wins over err_file, which wins over collect.
  // Dropping err_ closes the read end of a pipe that is no longer used, so Finish does not wait on
  // it.
  if (!options.err_file.empty()) {
    child_err.Reset(
        ::open(options.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    err_.Reset();
  }
  if (options.err_fd >= 0) {
    // The copy is numbered 3 or higher: dup2 of a descriptor onto itself would leave close-on-exec
    // set, and exec would close standard error.
    child_err.Reset(::fcntl(options.err_fd, F_DUPFD_CLOEXEC, 3));
    err_.Reset();
  }
  if (!child_out || !child_err || !MakePipe(&report_read, &report_write)) {
    *error = "cannot set up the standard streams";
    return false;
  }

  const char* dir = options.dir.empty() ? nullptr : options.dir.c_str();
  rlimit limit = {};
  if (options.limit) {
    limit = {options.limit->soft, options.limit->hard};
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    BecomeChild(args.data(), dir, options.limit ? &limit : nullptr,
                options.limit ? options.limit->resource : 0, child_in.get(), child_out.get(),
                child_err.get(), report_write.get());
  }
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // The parent's copies of the child's ends must go. With report_write open here the read below
  // would not see the end of the pipe, and with child_out or child_err open Finish would not see
  // the end of the output.
  report_write.Reset();
  child_in.Reset();
  child_out.Reset();
  child_err.Reset();

  // The report pipe closes at a successful exec, or carries the errno.
  pollfd p = {report_read.get(), POLLIN, 0};
  int e = 0;
  // Zero bytes read means exec closed the pipe, so the program runs. Otherwise e holds the child's
  // errno, such as ENOENT for a missing program; on a timeout it stays 0, which picks the other
  // message.
  if (::poll(&p, 1, kExecWaitMs) <= 0 || ::read(report_read.get(), &e, sizeof e) != 0) {
    *error = "cannot start " + argv[0] + (dir ? " in " + options.dir : "") + ": " +
             (e != 0 ? std::strerror(e) : "no exec within the bound");
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  // Nonblocking, because Finish writes the input between reads of the output: a blocking write
  // could wait on a child that is itself waiting for its full output pipe to be drained.
  if (in_) {
    ::fcntl(in_.get(), F_SETFL,
            ::fcntl(in_.get(), F_GETFL) | (options.open_input ? 0 : O_NONBLOCK));
    if (!options.open_input) {
      pending_input_ = options.input;
      if (pending_input_.empty()) {
        in_.Reset();
      }
    }
  }
  return true;
}

bool Child::WriteInput(std::string_view text) {
  return pi::WriteAll(in_.get(), text);
}

void Child::CloseInput() {
  in_.Reset();
}

void Child::Signal(int signal) const {
  if (pid_ > 0) {
    ::kill(pid_, signal);
  }
}

bool Child::Running() const {
  if (pid_ <= 0) {
    return false;
  }
  siginfo_t info = {};
  // WNOWAIT leaves an ended child for Finish to reap. waitid also returns 0 when nothing has
  // ended, and then si_pid is 0.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

ChildResult Child::Finish(Clock::time_point deadline) {
  ChildResult result;
  if (pid_ <= 0) {
    result.error = "not running";
    return result;
  }
  std::string* sinks[2] = {&result.out, &result.err};
  pi::UniqueFd* streams[2] = {&out_, &err_};
  // Input held open by open_input is not closed in this loop, so a child that reads to the end
  // needs CloseInput before Finish.
  while (*streams[0] || *streams[1] || !pending_input_.empty()) {
    pollfd p[3] = {{out_.get(), POLLIN, 0},
                   {err_.get(), POLLIN, 0},
                   {pending_input_.empty() ? -1 : in_.get(), POLLOUT, 0}};
    int ready = ::poll(p, 3, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      result.timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd >= 0 && p[i].revents != 0) {
        char chunk[4096];
        ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
        if (n > 0) {
          sinks[i]->append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          streams[i]->Reset();
        }
      }
    }
    if (p[2].fd >= 0 && p[2].revents != 0) {
      ssize_t n = pi::WriteSome(in_.get(), pending_input_);
      if (n > 0) {
        pending_input_.erase(0, static_cast<std::size_t>(n));
      } else if (errno != EAGAIN && errno != EINTR) {
        pending_input_.clear();  // the child no longer reads it
      }
      if (pending_input_.empty()) {
        in_.Reset();
      }
    }
  }
  if (result.timed_out) {
    ::kill(pid_, SIGKILL);
  }
  int status = 0;
  for (;;) {
    // Once the child is killed the wait blocks: it ends at once.
    pid_t done = ::wait4(pid_, &status, result.timed_out ? 0 : WNOHANG, &result.usage);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      break;
    }
    // A child may close its streams and run on, so the deadline counts here too. The status stays
    // empty after this, even if the child exited by itself just before the kill.
    if (done == 0 && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      continue;
    }
    std::this_thread::sleep_for(kReapPause);
  }
  // Cleared once reaped, as the system may give the number to another process, which Signal or the
  // destructor would then hit.
  pid_ = -1;
  in_.Reset();
  out_.Reset();
  err_.Reset();
  if (!result.timed_out && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options,
                     std::chrono::milliseconds timeout) {
  auto deadline = After(timeout);
  Child child;
  std::string error;
  if (!child.Start(argv, options, &error)) {
    ChildResult result;
    result.error = error;
    return result;
  }
  return child.Finish(deadline);
}

}  // namespace pitest
