/*
 * Carries out timed socket exchanges with a server and logs each step into a shared transcript. A
 * connection comes from Open and holds a non-blocking socket, so that PollUntil, not the kernel,
 * decides how long a connect, send or receive may take. Read and Wait share the flag that the peer
 * has ended; once one of them sees a close or reset, neither receives again on that connection.
 * Every connection logs through a pointer to its Recorder, which must outlive it.
 */
#include "wire.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pisuite {
namespace {

using std::chrono::milliseconds;

// Clamped to what poll accepts: a passed deadline gives 0, since a negative timeout would make
// poll wait forever, and a distant one is cut to 2^30 ms so that the cast to int cannot overflow.
int MillisecondsLeft(WireClock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - WireClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until fd is ready for events or the deadline passes; the revents, 0
// on the deadline.
short PollUntil(int fd, short events, WireClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ready = poll(&p, 1, MillisecondsLeft(deadline));
    if (ready > 0) {
      return p.revents;
    }
    // A signal only restarts the wait, with the time left computed anew, so repeated signals do
    // not extend the deadline. Other poll errors return 0, just as the deadline does.
    if (ready == 0 || errno != EINTR) {
      return 0;
    }
  }
}

}  // namespace

double Recorder::Offset() const {
  return std::chrono::duration<double>(WireClock::now() - start_).count();
}

// Counts from 1. Open takes a number before it tries to connect, so a failed attempt uses one up.
int Recorder::NextConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++connections_;
}

void Recorder::Add(int connection, Direction direction, ChunkKind kind, std::string_view bytes) {
  Chunk chunk;
  chunk.connection = connection;
  chunk.direction = direction;
  chunk.kind = kind;
  chunk.offset = Offset();
  chunk.bytes = std::string(bytes);
  // The lock covers only the append; the offset and the copy of the bytes are made before it.
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back(std::move(chunk));
}

Transcript Recorder::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  Transcript out = std::move(transcript_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. The clock and the
  // connection count run on.
  transcript_.clear();
  return out;
}

std::string_view ReplyEndText(ReplyEnd end) {
  switch (end) {
    case ReplyEnd::kEndTag:
      return "end tag";
    case ReplyEnd::kClose:
      return "close";
    case ReplyEnd::kReset:
      return "reset";
    case ReplyEnd::kFull:
      return "499 bytes without an end tag";
    case ReplyEnd::kTimeout:
      return "no reply in time";
  }
  return "no reply in time";
}

// The tags are tried in list order, so with two different tags in the text the result need not be
// the leftmost. The callers here only compare it with npos.
size_t FindReplyEndTag(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  for (std::string_view tag : {"#@#ENDERROR", "#@#ENDRESULT", "#@#ENDDEFINEFUNCTION"}) {
    size_t at = text.find(tag);
    if (at != std::string_view::npos) {
      return at;
    }
  }
  return std::string_view::npos;
}

WireConnection WireConnection::Open(const sockaddr_in& server, Recorder& recorder,
                                    milliseconds bound, ConnectOutcome* outcome,
                                    std::string* reason) {
  const int number = recorder.NextConnection();
  // A failure still yields an object, one without a descriptor: Write on it returns false, Read
  // reports a close and Wait merely passes the time.
  auto fail = [&](ConnectOutcome why, int error) {
    *outcome = why;
    *reason = why == ConnectOutcome::kTimeout ? "no connection within the bound"
                                              : std::string(std::strerror(error));
    recorder.Add(number, Direction::kToServer, ChunkKind::kNote, "connect: " + *reason);
    return WireConnection(pi::UniqueFd(), &recorder, number);
  };
  pi::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    return fail(ConnectOutcome::kFailed, errno);
  }
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto deadline = WireClock::now() + bound;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    if (errno != EINPROGRESS) {
      return fail(errno == ECONNREFUSED ? ConnectOutcome::kRefused : ConnectOutcome::kFailed,
                  errno);
    }
    // An error or hangup also counts as an answer, so a refusal is not mistaken for a timeout;
    // SO_ERROR below tells which it was.
    if ((PollUntil(fd.get(), POLLOUT, deadline) & (POLLOUT | POLLERR | POLLHUP)) == 0) {
      return fail(ConnectOutcome::kTimeout, 0);
    }
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      return fail(error == ECONNREFUSED ? ConnectOutcome::kRefused : ConnectOutcome::kFailed,
                  error);
    }
  }
  *outcome = ConnectOutcome::kConnected;
  return WireConnection(std::move(fd), &recorder, number);
}

bool WireConnection::Write(std::string_view bytes, milliseconds bound) {
  if (!fd_) {
    return false;
  }
  const auto deadline = WireClock::now() + bound;
  size_t done = 0;
  // Logged once and before the first send, so a write the kernel takes in several parts stays one
  // chunk. If it fails, the note that follows tells how many bytes were taken.
  recorder_->Add(number_, Direction::kToServer, ChunkKind::kData, bytes);
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if ((PollUntil(fd_.get(), POLLOUT, deadline) & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        continue;
      }
      recorder_->Add(number_, Direction::kToServer, ChunkKind::kNote,
                     "write: the server took " + std::to_string(done) + " of " +
                         std::to_string(bytes.size()) + " bytes within the bound");
      return false;
    }
    recorder_->Add(number_, Direction::kToServer, ChunkKind::kNote,
                   "write: " + std::string(std::strerror(errno)) + " after " +
                       std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes");
    return false;
  }
  return true;
}

// The bound covers the whole reply, not each receive, so a server that trickles bytes cannot
// stretch it.
Reply WireConnection::Read(milliseconds bound, bool grace) {
  Reply reply;
  const auto deadline = WireClock::now() + bound;
  char buffer[kReplyCapacity];
  while (fd_ && !peer_closed_) {
    // As piclient: never more than the room left, so a reply stops at 499.
    size_t room = kReplyCapacity - reply.bytes.size();
    // Reached only after the tag search of the previous round, so 487 bytes followed by the 12 of
    // "#@#ENDRESULT" fill the 499 and still end as kEndTag.
    if (room == 0) {
      reply.end = ReplyEnd::kFull;
      break;
    }
    if (PollUntil(fd_.get(), POLLIN, deadline) == 0) {
      reply.end = ReplyEnd::kTimeout;
      recorder_->Add(number_, Direction::kToClient, ChunkKind::kNote,
                     "no reply within " + std::to_string(bound.count()) + " ms");
      break;
    }
    ssize_t n = recv(fd_.get(), buffer, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // A close or reset sets this too, even when no byte came.
    if (reply.first_byte < 0) {
      reply.first_byte = recorder_->Offset();
    }
    if (n < 0) {
      reply.end = ReplyEnd::kReset;
      peer_closed_ = true;
      recorder_->Add(number_, Direction::kToClient, ChunkKind::kReset, "");
      break;
    }
    if (n == 0) {
      reply.end = ReplyEnd::kClose;
      peer_closed_ = true;
      recorder_->Add(number_, Direction::kToClient, ChunkKind::kClose, "");
      break;
    }
    std::string_view piece(buffer, static_cast<size_t>(n));
    recorder_->Add(number_, Direction::kToClient, ChunkKind::kData, piece);
    reply.bytes += piece;
    // Searches everything received so far, because a tag may be split, such as "#@#END" in one
    // piece and "RESULT" in the next.
    if (FindReplyEndTag(reply.bytes) != std::string::npos) {
      reply.end = ReplyEnd::kEndTag;
      break;
    }
  }
  // With the peer's end seen by an earlier call, the loop never ran and the reply still holds its
  // defaults, kTimeout and -1; that is reported as a close.
  if (!fd_ || (peer_closed_ && reply.first_byte < 0 && reply.end == ReplyEnd::kTimeout)) {
    reply.end = ReplyEnd::kClose;
  }
  reply.ended = recorder_->Offset();
  // The end offset is already taken, so it leaves out the grace, which lasts its full span even if
  // the server closes at once.
  if (grace && reply.end == ReplyEnd::kEndTag) {
    Watch after = Wait(kReplyGrace);
    reply.stray = std::move(after.bytes);
    reply.closed_after = after.closed || after.reset;
  }
  return reply;
}

Watch WireConnection::Wait(milliseconds span) {
  Watch watch;
  const auto deadline = WireClock::now() + span;
  char buffer[512];
  while (fd_ && !peer_closed_ && watch.bytes.size() < kWatchBytes) {
    if (PollUntil(fd_.get(), POLLIN, deadline) == 0) {
      break;
    }
    // The last receive shrinks to the room left, so the total stops at exactly kWatchBytes: after
    // 4000 bytes it asks for 96.
    ssize_t n =
        recv(fd_.get(), buffer, std::min(sizeof buffer, kWatchBytes - watch.bytes.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (watch.at < 0) {
      watch.at = recorder_->Offset();
    }
    if (n <= 0) {
      peer_closed_ = true;
      (n < 0 ? watch.reset : watch.closed) = true;
      recorder_->Add(number_, Direction::kToClient, n < 0 ? ChunkKind::kReset : ChunkKind::kClose,
                     "");
      break;
    }
    std::string_view piece(buffer, static_cast<size_t>(n));
    recorder_->Add(number_, Direction::kToClient, ChunkKind::kData, piece);
    watch.bytes += piece;
  }
  // What is left of the span is waited out, so that a pause lasts as long
  // whatever the server does.
  if (int left = MillisecondsLeft(deadline); left > 0) {
    poll(nullptr, 0, left);
  }
  return watch;
}

// Without a descriptor this does nothing, so a repeated call, or one after Abort, logs no second
// close.
void WireConnection::Close() {
  if (fd_) {
    fd_.Reset();
    recorder_->Add(number_, Direction::kToServer, ChunkKind::kClose, "");
  }
}

void WireConnection::Abort() {
  if (fd_) {
    // Linger on with zero seconds makes the close drop unsent data and send a reset instead of an
    // orderly end. It must be set before the descriptor is closed.
    linger hard{1, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd_.Reset();
    recorder_->Add(number_, Direction::kToServer, ChunkKind::kReset, "");
  }
}

}  // namespace pisuite
