#include "connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "common/deadline.h"
#include "common/write_all.h"
#include "protocol.h"
#include "refusal.h"

namespace piserver {
namespace {

using Clock = ConnectionDeadlines::Clock;

enum class Ready { kReady, kTimeout, kStop, kFailed };

// Waits until fd is ready for events, the wake descriptor is readable or the
// deadline passes.
Ready WaitFor(int fd, short events, int wake, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, pi::MillisecondsUntil(deadline));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Ready::kFailed;
    }
    if (fds[1].revents != 0) {
      return Ready::kStop;
    }
    if (fds[0].revents != 0) {
      return Ready::kReady;  // errors and hang-ups show in the read or write
    }
    if (Clock::now() >= deadline) {
      return Ready::kTimeout;
    }
  }
}

}  // namespace

Connection::Connection(const ConnectionContext& context, int fd, const std::string& peer,
                       ReadCalls calls)
    : context_(context),
      fd_(fd),
      peer_(peer),
      calls_(std::move(calls)),
      charge_(context.pending),
      framer_(context.options.max_message),
      session_(context.store, context.options.step_limit, context.stop.flag(),
               &context.compile_gate, std::chrono::seconds(context.options.idle_timeout_seconds),
               context.log.enabled()),
      deadlines_(std::chrono::seconds(context.options.idle_timeout_seconds),
                 std::chrono::seconds(context.options.message_timeout_seconds), Clock::now()) {}

template <typename... Parts>
void Connection::Note(const Parts&... parts) {
  if (context_.log.enabled()) {
    std::string line = peer_ + " ";
    ((line += parts), ...);
    context_.log.Line(line);
  }
}

void Connection::Serve() {
  const Options& options = context_.options;
  Note("connected");
  // Once a deadline has passed, the connection is overdue: the server may
  // have been held up past the deadline (stopped, paused, swapping) while a
  // client's messages waited in the socket, so the bytes that were waiting
  // then are read, and the connection is closed only if no complete message
  // is among them. Bytes that come later are not waited for, so a message
  // dripped slowly is closed as before.
  ConnectionDeadlines::Passed overdue = ConnectionDeadlines::Passed::kNone;
  std::size_t overdue_bytes = 0;  // of those waiting when it became overdue, still to be read
  // Each round answers every complete message held, brings the deadlines up
  // to date with what the framer holds and judges them, then reads once,
  // waiting for bytes only when none are there.
  for (;;) {
    if (context_.stop.raised()) {
      Note("closed at shutdown");
      return;
    }
    bool answered = false;
    if (!AnswerComplete(&answered)) {
      return;
    }
    if (framer_.Overlong()) {
      Note("message over ", std::to_string(options.max_message),
           " bytes -> Message too long, closing");
      SendAll(protocol::kMessageTooLongReply);
      return;
    }
    if (answered) {
      deadlines_.Answered(Clock::now());
      overdue = ConnectionDeadlines::Passed::kNone;
    }
    if (!framer_.MidMessage()) {
      framer_.Trim();
      charge_.Set(framer_.HeldBytes());
    }
    deadlines_.Framed(framer_.MidMessage());
    if (overdue == ConnectionDeadlines::Passed::kNone) {
      overdue = deadlines_.PassedAt(Clock::now());
      if (overdue != ConnectionDeadlines::Passed::kNone) {
        overdue_bytes = BytesWaiting();
      }
    }
    if (overdue != ConnectionDeadlines::Passed::kNone) {
      if (overdue_bytes == 0) {
        NoteDeadline(overdue);
        return;
      }
      std::size_t got = 0;
      switch (ReadArrived(std::min(overdue_bytes, kReadChunkBytes), &got)) {
        case Read::kBytes:
          overdue_bytes -= std::min(overdue_bytes, got);
          continue;
        case Read::kEnded:
          return;
        case Read::kNone:
          overdue_bytes = 0;
          continue;
      }
    }
    // Read first and wait only when nothing is there: a request usually
    // arrives with the connection, and this saves a poll per dialogue.
    switch (ReadArrived()) {
      case Read::kBytes:
        continue;
      case Read::kEnded:
        return;
      case Read::kNone:
        break;
    }
    if (!WaitForBytes(deadlines_.next())) {
      return;
    }
  }
}

bool Connection::AnswerComplete(bool* answered) {
  const int max_messages = context_.options.max_messages;
  // One message at a time: the next is taken from the framer, and the socket
  // read again, only once the reply to this one has been written whole, so a
  // client that sends without reading gets no more work done than the
  // socket's buffers hold.
  while (auto message = framer_.Next()) {
    *answered = true;
    if (max_messages > 0 && messages_ == max_messages) {
      Note("message beyond the ", std::to_string(max_messages),
           " of a connection -> Too many messages, closing");
      SendAll(protocol::kTooManyMessagesReply);
      return false;
    }
    ++messages_;
    Exchange exchange = session_.Handle(*message);
    message.reset();
    Note(exchange.log);
    if (context_.stop.raised()) {
      Note("closed at shutdown");
      return false;
    }
    if (!SendAll(exchange.reply)) {
      Note("reply not delivered, closing");
      return false;
    }
  }
  return true;
}

void Connection::NoteDeadline(ConnectionDeadlines::Passed passed) {
  const Options& options = context_.options;
  if (passed == ConnectionDeadlines::Passed::kMessage) {
    Note("message not whole within ", std::to_string(options.message_timeout_seconds),
         " s of its first byte, closing");
  } else {
    Note("silent for ", std::to_string(options.idle_timeout_seconds), " s",
         framer_.MidMessage() ? " in the middle of a message" : "", ", closing");
  }
}

std::size_t Connection::BytesWaiting() const {
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) {
    return 0;
  }
  return static_cast<std::size_t>(waiting);
}

Connection::Read Connection::ReadArrived(std::size_t limit, std::size_t* got) {
  if (framer_.MidMessage()) {
    calls_.acknowledge_at_once(fd_);
  }
  ssize_t n = calls_.receive(fd_, chunk_, std::min(limit, sizeof chunk_));
  if (n > 0) {
    const auto size = static_cast<std::size_t>(n);
    if (got) {
      *got = size;
    }
    if (!charge_.Set(framer_.HeldBytesAfter(size))) {
      Note("unfinished messages of all connections at the ",
           std::to_string(context_.pending.max_bytes()), "-byte budget -> Server busy, closing");
      SendAll(protocol::kServerBusyReply);
      return Read::kEnded;
    }
    framer_.Feed(std::string_view(chunk_, size));
    charge_.Set(framer_.HeldBytes());
    deadlines_.Read(Clock::now());
    return Read::kBytes;
  }
  if (n == 0) {
    Note("closed by the client", framer_.MidMessage() ? " in the middle of a message" : "");
    return Read::kEnded;
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Note("connection lost: ", std::strerror(errno));
    return Read::kEnded;
  }
  return Read::kNone;
}

bool Connection::WaitForBytes(Clock::time_point deadline) {
  switch (WaitFor(fd_, POLLIN, context_.stop.fd(), deadline)) {
    case Ready::kReady:
    case Ready::kTimeout:  // told after the next look at the deadlines
      return true;
    case Ready::kStop:
      Note("closed at shutdown");
      return false;
    case Ready::kFailed:
      Note("poll: ", std::strerror(errno));
      return false;
  }
  return false;
}

bool Connection::SendAll(std::string_view data) {
  const auto timeout = std::chrono::seconds(context_.options.idle_timeout_seconds);
  const int wake = context_.stop.fd();
  // The peer does not read; it gets the idle timeout to start again.
  return pi::WriteAll(fd_, data, [timeout, wake](int fd) {
    return WaitFor(fd, POLLOUT, wake, Clock::now() + timeout) == Ready::kReady;
  });
}

}  // namespace piserver
