// The listening socket, the accept loop and a thread for each connection
// being served.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "compile_gate.h"
#include "connection_threads.h"
#include "definition_store.h"
#include "log.h"
#include "options.h"
#include "unique_fd.h"

namespace piserver {

// Stack of every connection thread, whatever RLIMIT_STACK says. The deepest
// recursion the language's depth limits allow (200 levels of nesting) was
// measured at 420 KiB under ASan at -O0, 236 KiB at -O0 and 192 KiB in the
// usual build; 2 MiB leaves room for four times the worst, and keeps the
// address space of 256 connections at 512 MiB.
inline constexpr std::size_t kConnectionStackBytes = std::size_t{2} << 20;

// Compilations at once. A compilation takes memory in proportion to its
// text for its duration, so a few at once bound that memory, while an
// upload seldom waits long: compiling 1 MiB takes a fraction of a second.
inline constexpr int kCompileSlots = 4;

class Server {
 public:
  Server(const Options& options, Log& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Fits the open-file limit to the connections (see FitDescriptorLimit),
  // binds and listens, and, when threads are kept (--thread-idle-timeout
  // above 0), starts the thread that accepts the first connection. On
  // failure returns false with one line in *error.
  bool Listen(std::string* error);

  // "HOST:PORT" as bound, with the real port.
  const std::string& address() const {
    return address_;
  }

  // Connections served at once: --max-clients, or fewer when the open-file
  // limit has no room for that many (known after Listen).
  int max_clients() const {
    return max_clients_;
  }

  // Serves connections until Stop. Then stops accepting, wakes every
  // connection and every waiting thread, cancels running evaluations and
  // joins every thread before it returns. Returns false, with one line in
  // the log, when waiting for connections failed.
  //
  // When threads are kept, connection threads take turns at accepting: the
  // one whose turn it is accepts a connection, gives the turn to a waiting
  // thread (or to a new one when none waits) and serves the connection
  // itself, so that no hand-over lies between the accept and the reply; Run
  // only waits for the stop. With --thread-idle-timeout 0, Run accepts and
  // starts a thread for each connection, which ends with it.
  bool Run();

  // Makes Run return. Safe from any thread, and from a signal handler: it
  // only stores to lock-free atomics, writes to an eventfd and shuts the
  // listening socket down.
  void Stop();

 private:
  // Raises the soft open-file limit toward the hard one when it cannot hold
  // max_clients connections and the server's own descriptors; when even the
  // hard one cannot, serves fewer connections and logs one line.
  void FitDescriptorLimit();
  // Accepts connections until one is admitted into *job (true), or the
  // server stops or accepting fails (false). Called by one thread at a
  // time: Run, or the connection thread whose turn it is.
  bool AcceptOne(Accepted* job);
  // One accept: true when it admitted a connection into *job.
  bool AcceptOnce(Accepted* job);
  // Admits a new connection into *job (true), or refuses it when
  // max_clients are served already or its address has max_per_peer.
  // Takes fd only when it is admitted or refused, so that the caller still
  // holds it should memory run out.
  bool Admit(UniqueFd& fd, const sockaddr_in& address, Accepted* job);
  // Refuses an admitted connection for which no thread can be had, and gives
  // its places back.
  void RefuseAdmitted(Accepted& job, int error);
  // The body of every connection thread: serves the connection it was
  // started with, if any, then takes its turns at accepting and serving
  // until it is to end.
  void ConnectionThread(Accepted& first);
  // Accepts and admits a connection into *job and passes the turn on (to
  // a waiting thread, or a new one); false when the server stops.
  bool TakeTurn(Accepted* job);
  // Serves an admitted connection, then closes it and gives its places back.
  void ServeConnection(Accepted& connection);
  // Serve, ending the connection with Server busy when memory runs out.
  // peer is the text of the client's address when the log is on, else empty.
  void ServeGuarded(int fd, const std::string& peer);
  void Serve(int fd, const std::string& peer);
  // Logs the refusal (with the client's address, made only when the log is
  // on) and answers Server busy.
  void Refuse(UniqueFd fd, const sockaddr_in& address, std::string_view why);
  // Takes the connection waiting in the backlog with the spare descriptor
  // and refuses it, when accept fails for want of descriptors.
  void RefuseWithSpare();
  // Logs a failed accept, at most one line a second with the count.
  void NoteAcceptFailure(int error);
  // Sends all of data; false when the peer is gone, silent for the idle
  // timeout while the reply is stuck, or the server is stopping.
  bool SendAll(int fd, std::string_view data);
  // Sets the bytes that one connection's unfinished messages hold from
  // *charged to want. False, with nothing changed, when the memory of all
  // unfinished messages would go beyond --max-pending-bytes.
  bool ChargePending(std::size_t* charged, std::size_t want);
  // Counts a connection from address, unless max_per_peer are served.
  bool EnterPeer(in_addr_t address);
  void LeavePeer(in_addr_t address);
  const Options options_;
  Log& log_;
  int max_clients_;
  UniqueFd listener_;
  std::atomic<int> listen_fd_{-1};  // listener_'s descriptor, for Stop
  UniqueFd wake_;                   // eventfd, readable once Stop has been called
  UniqueFd spare_;                  // /dev/null, given up to refuse a client when none is left
  std::string address_;
  // Set by Stop; also the cancel flag of every running evaluation.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> accept_failed_{false};     // accepting failed for good; the server stops
  std::atomic<int> active_{0};                 // connections admitted and not yet ended
  std::atomic<std::size_t> pending_bytes_{0};  // memory of all unfinished messages
  CompileGate compile_gate_{kCompileSlots};
  DefinitionStore store_;
  std::mutex peers_mutex_;
  std::unordered_map<in_addr_t, int> peers_;  // connections served, by address
  uint64_t accept_failures_ = 0;              // since the last line about them
  std::chrono::steady_clock::time_point accept_report_{};
  // Last, so that every thread is joined before the rest goes. Touched by
  // Run only.
  ConnectionThreads threads_;
};

}  // namespace piserver
