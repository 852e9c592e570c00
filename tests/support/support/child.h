// Child processes for the tests and benchmarks: start a program with its
// arguments, working directory and standard input, collect both output
// streams and its exit status, all within one deadline given by the caller.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "support/deadline.h"

namespace pitest {

// A resource limit set in the child before it runs its program (setrlimit).
struct ResourceLimit {
  int resource = 0;  // RLIMIT_AS, RLIMIT_NOFILE, ...
  rlim_t soft = 0;
  rlim_t hard = 0;
};

// How a child is started.
struct ChildOptions {
  std::string dir;          // working directory; empty keeps the caller's
  std::string input;        // bytes for standard input, which then ends
  std::string input_file;   // if set, this file is standard input instead of `input`
  bool open_input = false;  // standard input stays open for WriteInput until CloseInput
  bool collect = true;      // collect both output streams; false sends them to /dev/null
  std::string err_file;     // if set, standard error goes to this file (truncated) instead
  int err_fd = -1;          // if set, standard error goes to this descriptor instead (kept open)
  std::optional<ResourceLimit> limit;  // set in the child before its program starts
};

// What a finished child gave.
struct ChildResult {
  std::optional<int> status;  // exit status; nullopt when it was killed or never started
  bool timed_out = false;     // the deadline passed first and the child was killed
  std::string out;            // standard output, when collected
  std::string err;            // standard error, when collected
  rusage usage = {};          // its resource usage (ru_maxrss is its peak memory in KiB)
  std::string error;          // why it could not be started, when it wasn't
};

// One child process. A child still running when its owner goes away is
// killed and reaped.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (a path; not looked up) with argv. False, with the reason
  // in *error, when the program can't be run or the directory entered.
  bool Start(const std::vector<std::string>& argv, const ChildOptions& options, std::string* error);

  pid_t pid() const {
    return pid_;
  }

  // The read end of standard output while it is collected, for a caller
  // that reads some of it (a first line) before Finish.
  int out_fd() const {
    return out_.get();
  }

  // With open_input: writes all of text to standard input (false when the
  // child no longer reads it), and ends standard input.
  bool WriteInput(std::string_view text);
  void CloseInput();

  void Signal(int signal) const;

  // True while the child has been started and has not ended; it is not
  // reaped here, so that Finish still gives its status.
  bool Running() const;

  // Writes what is left of `input`, collects both streams until they end,
  // and reaps the child, all before deadline; past it the child is killed.
  ChildResult Finish(Clock::time_point deadline);

 private:
  pid_t pid_ = -1;
  pi::UniqueFd in_;
  pi::UniqueFd out_;
  pi::UniqueFd err_;
  std::string pending_input_;
};

// Starts argv as above and finishes it within timeout.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options,
                     std::chrono::milliseconds timeout);

}  // namespace pitest
