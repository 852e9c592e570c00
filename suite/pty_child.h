// piclient under a pseudo-terminal: its standard output and error are the
// terminal, so that its standard output is line-buffered and both its
// streams arrive on one descriptor in the order it wrote them. The terminal
// is raw: no change to any byte. Its standard input is a pipe from pisuite.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "common/unique_fd.h"

namespace pisuite {

class PtyChild {
 public:
  // Starts program with args (argv[0] is the program) in the folder dir.
  // Null, with the reason in *error, when the terminal or the process can't
  // be made.
  static std::unique_ptr<PtyChild> Start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& dir, std::string* error);

  using Deadline = std::chrono::steady_clock::time_point;

  // Writes all of text to the child's input by the deadline; false when it
  // could not (the child ended, or the deadline passed).
  bool Write(std::string_view text, Deadline deadline);

  enum class ReadOutcome { kData, kEnd, kTimeout };
  // Waits until the child prints something (appended to *out), its
  // terminal closes (it ended), or the deadline passes.
  ReadOutcome Read(std::string* out, Deadline deadline);

  ChildProcess& process() {
    return process_;
  }

 private:
  PtyChild(pi::UniqueFd master, pi::UniqueFd input, ChildProcess process)
      : master_(std::move(master)), input_(std::move(input)), process_(std::move(process)) {}
  pi::UniqueFd master_;
  pi::UniqueFd input_;  // the write end of the child's standard input
  ChildProcess process_;
};

}  // namespace pisuite
