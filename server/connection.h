// One connection's dialogue: messages are cut from the bytes that arrive,
// each is answered in turn, and the connection is closed when the client
// closes it, falls silent or takes too long over a message, when a message
// is too long, one too many or the memory of unfinished messages runs out,
// or at the server's stop. Every ending is one line in the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compile_gate.h"
#include "connection_deadlines.h"
#include "definition_store.h"
#include "framer.h"
#include "log.h"
#include "options.h"
#include "pending_budget.h"
#include "read_calls.h"
#include "session.h"
#include "stop_signal.h"

namespace piserver {

// What every connection shares, owned by the server.
struct ConnectionContext {
  const Options& options;
  Log& log;
  DefinitionStore& store;
  CompileGate& compile_gate;
  PendingBudget& pending;
  const StopSignal& stop;
};

class Connection {
 public:
  // The dialogue on fd, which the caller closes. peer is the text of the
  // client's address when the log is on, else empty. The socket is read
  // through calls (tests watch them).
  Connection(const ConnectionContext& context, int fd, const std::string& peer,
             ReadCalls calls = SocketReadCalls());
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads, answers and watches the deadlines until the connection is to
  // close; throws std::bad_alloc when memory runs out, and the caller then
  // ends the connection (see EndOutOfMemory).
  void Serve();

 private:
  enum class Read { kBytes, kNone, kEnded };

  // One log line about this connection: the peer, a blank, then the parts.
  // Nothing is built when the log is off.
  template <typename... Parts>
  void Note(const Parts&... parts);
  // Answers every complete message held, one at a time; false when the
  // connection is to close (a reply not delivered, a message beyond
  // --max-messages, the stop). *answered tells whether there was one.
  bool AnswerComplete(bool* answered);
  // Logs which deadline has passed.
  void NoteDeadline(ConnectionDeadlines::Passed passed);
  // One read of at most limit bytes of what has arrived, charged to the
  // budget before it is fed to the framer: kBytes, kNone when nothing is
  // there yet, or kEnded when the connection is to close. While a message is
  // unfinished, the kernel is first asked to acknowledge its next piece at
  // once: a client that writes a message in pieces and waits for each to be
  // acknowledged before it sends the next (Nagle's algorithm) is then not
  // held up by the delayed acknowledgement.
  // *got, when given, is set to the number of bytes read.
  Read ReadArrived(std::size_t limit = kReadChunkBytes, std::size_t* got = nullptr);
  // The bytes waiting in the socket, 0 when that cannot be told.
  std::size_t BytesWaiting() const;
  // Waits until bytes arrive or the deadline passes; false (logged) at the
  // stop or when waiting fails.
  bool WaitForBytes(ConnectionDeadlines::Clock::time_point deadline);
  // Sends all of data; false when the peer is gone, silent for the idle
  // timeout while the reply is stuck, or the server is stopping.
  bool SendAll(std::string_view data);

  // Bytes taken from a socket by one read.
  static constexpr std::size_t kReadChunkBytes = 16 * 1024;

  const ConnectionContext& context_;
  const int fd_;
  const std::string& peer_;
  const ReadCalls calls_;
  // The memory this connection's unfinished messages hold, counted against
  // the budget of all of them; given back when the connection ends, after
  // the framer has gone.
  PendingCharge charge_;
  Framer framer_;
  Session session_;
  ConnectionDeadlines deadlines_;
  // Messages taken from the framer so far, against --max-messages.
  long long messages_ = 0;
  char chunk_[kReadChunkBytes];
};

}  // namespace piserver
