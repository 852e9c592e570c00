// The listening socket, the accept loop and one thread per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "definition_store.h"
#include "log.h"
#include "options.h"
#include "unique_fd.h"

namespace piserver {

class Server {
 public:
  Server(const Options& options, Log& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. On failure returns false with one line in *error.
  bool Listen(std::string* error);

  // "HOST:PORT" as bound, with the real port.
  const std::string& address() const {
    return address_;
  }

  // Accepts and serves connections until Stop. Then stops accepting, wakes
  // every connection, cancels running evaluations and joins every thread
  // before it returns. Returns false, with one line in the log, when waiting
  // for connections failed.
  bool Run();

  // Makes Run return. Safe from any thread, and from a signal handler: it
  // only stores to lock-free atomics, writes to an eventfd and shuts the
  // listening socket down.
  void Stop();

 private:
  struct Connection {
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  // Serves a new connection on a thread of its own, or refuses it when
  // max_clients are served already.
  void Admit(UniqueFd fd, std::string peer);
  void Serve(UniqueFd fd, const std::string& peer);
  void Refuse(UniqueFd fd, const std::string& peer, std::string_view why);
  // Sends all of data; false when the peer is gone, silent for the idle
  // timeout while the reply is stuck, or the server is stopping.
  bool SendAll(int fd, std::string_view data);
  // Joins the threads of connections that have ended. Called at every
  // accept, so ended threads wait for their join at most until the next
  // connection or the shutdown.
  void Reap();

  const Options options_;
  Log& log_;
  UniqueFd listener_;
  std::atomic<int> listen_fd_{-1};  // listener_'s descriptor, for Stop
  UniqueFd wake_;                   // eventfd, readable once Stop has been called
  std::string address_;
  // Set by Stop; also the cancel flag of every running evaluation.
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};  // connections being served
  DefinitionStore store_;
  std::list<std::unique_ptr<Connection>> connections_;  // touched by Run only
};

}  // namespace piserver
