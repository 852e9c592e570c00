// The server: the listener, the threads that serve connections and take
// turns at accepting them, and what all connections share.
#pragma once

#include <cstddef>
#include <string>

#include "accepted.h"
#include "acceptors.h"
#include "admission.h"
#include "compile_gate.h"
#include "connection.h"
#include "connection_threads.h"
#include "definition_store.h"
#include "listener.h"
#include "log.h"
#include "options.h"
#include "pending_budget.h"
#include "stop_signal.h"

namespace piserver {

// Stack of every connection thread, whatever RLIMIT_STACK says. The deepest
// recursion the language's depth limits allow (198 nested parentheses, in
// the abuse tests) takes between 384 and 448 KiB in the usual build; 2 MiB leaves room for four
// times that, and keeps the address space of 256 connections at 512 MiB. Under the address
// sanitizer, whose frames carry red zones, the same text takes between 2 and 3 MiB, so such a build
// gives each thread 8 MiB.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitized = false;
#endif
inline constexpr std::size_t kConnectionStackBytes = std::size_t{kAddressSanitized ? 8 : 2} << 20;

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
    return listener_.address();
  }

  // Connections served at once: --max-clients, or fewer when the open-file
  // limit has no room for that many (known after Listen).
  int max_clients() const {
    return admission_.max_clients();
  }

  // Serves connections until Stop. Then stops accepting, wakes every
  // connection and every waiting thread, cancels running evaluations and
  // joins every thread before it returns. Returns false, with one line in
  // the log, when waiting for connections failed.
  //
  // When threads are kept, every connection thread that is not serving
  // waits in accept, and the one the kernel gives a connection serves it
  // itself, so that no hand-over lies between the accept and the reply; a
  // new thread starts only when the last waiting one takes a connection.
  // Run only waits for the stop. With --thread-idle-timeout 0, Run accepts
  // and starts a thread for each connection, which ends with it.
  bool Run();

  // Makes Run return. Safe from any thread, and from a signal handler: it
  // only stores to lock-free atomics, writes to an eventfd and shuts the
  // listening socket down.
  void Stop();

 private:
  // The body of every connection thread: serves the connection it was
  // started with and ends, or, started with none, is one of the acceptors:
  // takes connections and serves them until it is to end.
  void ConnectionThread(Accepted& first);
  // Waits in accept until a connection is admitted into *job (true), or
  // until the thread is to end (false): at the stop, or when its wait has
  // lasted the idle time while another thread waits. When it was the last
  // to wait, a new thread takes its place, or the connection is refused
  // when none can be had.
  bool TakeConnection(Accepted* job);
  // Starts a thread for *job; refuses the connection when none can be had.
  void StartThreadOrRefuse(Accepted* job);
  // Serves an admitted connection's dialogue (ending it with Server busy
  // should memory run out), then closes it and gives its places back.
  void ServeAdmitted(Accepted& admitted);

  const Options options_;
  Log& log_;
  StopSignal stop_;
  Admission admission_;
  CompileGate compile_gate_{kCompileSlots};
  DefinitionStore store_;
  PendingBudget pending_;
  const ConnectionContext context_;
  Listener listener_;
  bool wait_failed_ = false;  // waiting for the stop failed; Run only
  // Threads that wait in accept: the first is started by Listen.
  Acceptors acceptors_{1};
  // Last, so that every thread is joined before the rest goes. Started by
  // Listen and by the last acceptor to take a connection.
  ConnectionThreads threads_;
};

}  // namespace piserver
