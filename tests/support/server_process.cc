/*
 * Starts a server program as a child, learns its port from the line it prints on standard output,
 * and by default keeps its standard error in a temporary log file. Start hands out an object only
 * once that line has been read and parsed; on failure the half-made object goes away, which kills
 * the child and removes the log.
 */
#include "support/server_process.h"

#include <unistd.h>

#include "common/listening.h"
#include "support/files.h"
#include "support/net.h"

namespace pitest {

std::string PiserverPath() {
#ifdef PISERVER_PATH
  return PISERVER_PATH;
#else
  return "";
#endif
}

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& argv,
                                                    std::chrono::milliseconds timeout,
                                                    std::string* error,
                                                    const ChildOptions& options) {
  auto deadline = After(timeout);
  std::unique_ptr<ServerProcess> server(new ServerProcess);
  ChildOptions child_options = options;
  // Standard output must be a pipe, as the port is read from it.
  child_options.collect = true;
  child_options.open_input = false;
  if (options.err_fd < 0 && options.err_file.empty()) {
    // A file rather than a pipe: Start reads only standard output, so a server that logs much
    // could block on a full pipe before WaitExit drains it.
    server->log_path_ = NewTempFile("pitest-server-log");
    if (server->log_path_.empty()) {
      *error = "no file for the server's log";
      return nullptr;
    }
    child_options.err_file = server->log_path_;
  }
  if (!server->child_.Start(argv, child_options, error)) {
    return nullptr;
  }
  std::string line = ReadUntil(server->child_.out_fd(), "\n", deadline);
  auto port = pi::ParseListeningLine(line);
  // The newline is checked too, as the deadline can cut the line short, even within the port
  // number. The message takes in the log before the return deletes it.
  if (!line.ends_with('\n') || !port) {
    *error = "no listening line from " + argv[0] + ", got '" + line + "', log: " + server->Log();
    return nullptr;
  }
  server->port_ = *port;
  return server;
}

std::unique_ptr<ServerProcess> ServerProcess::StartPiserver(const std::vector<std::string>& args,
                                                            std::chrono::milliseconds timeout,
                                                            std::string* error,
                                                            const ChildOptions& options) {
  if (PiserverPath().empty()) {
    *error = "this build has no piserver";
    return nullptr;
  }
  std::vector<std::string> argv = {PiserverPath(), "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Start(argv, timeout, error, options);
}

// The child, still running or not, is killed and reaped by its own owner.
ServerProcess::~ServerProcess() {
  if (!log_path_.empty()) {
    ::unlink(log_path_.c_str());
  }
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  // A server still running at the deadline is killed and gives nullopt. So does a second call, as
  // the child is already reaped.
  return child_.Finish(After(timeout)).status;
}

std::string ServerProcess::Log() const {
  return log_path_.empty() ? "" : ReadFile(log_path_);
}

}  // namespace pitest
