#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "framer.h"
#include "protocol.h"
#include "session.h"

namespace piserver {
namespace {

using Clock = std::chrono::steady_clock;

// Pause after accept fails for want of descriptors, so the loop does not spin.
constexpr int kAcceptBackoffMs = 100;
// Bytes taken from a socket by one read.
constexpr std::size_t kReadChunkBytes = 16 * 1024;
// A refused client's request is read away (up to this much) before the
// close, so the close does not reset the connection under the busy reply.
constexpr std::size_t kRefuseDrainBytes = 4096;
// Descriptors the server holds besides its connections: the standard
// streams, the listener, the eventfd, the spare, and a few for the C
// library and the sanitizers.
constexpr rlim_t kOwnDescriptors = 16;
// Failed accepts are told at most once in this time.
constexpr auto kAcceptReportInterval = std::chrono::seconds(1);

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string PeerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

enum class Ready { kReady, kTimeout, kStop, kFailed };

// Waits until fd is ready for events, the wake descriptor is readable or the
// deadline passes.
Ready WaitFor(int fd, short events, int wake, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, MillisecondsUntil(deadline));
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

Server::Server(const Options& options, Log& log)
    : options_(options),
      log_(log),
      max_clients_(options.max_clients),
      store_(options.max_store_bytes),
      threads_(kConnectionStackBytes, std::chrono::seconds(options.thread_idle_seconds),
               [this](Accepted& first) { ConnectionThread(first); }) {}

Server::~Server() {
  Stop();
  threads_.Close();  // joins
}

void Server::FitDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  const rlim_t needed = static_cast<rlim_t>(options_.max_clients) + kOwnDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    const rlim_t room = limit.rlim_cur > kOwnDescriptors + 1 ? limit.rlim_cur - kOwnDescriptors : 1;
    max_clients_ = static_cast<int>(room);
    log_.Line("open-file limit " + std::to_string(limit.rlim_cur) + " (hard " +
              std::to_string(limit.rlim_max) + ") holds " + std::to_string(max_clients_) +
              " connections, not " + std::to_string(options_.max_clients) + ": serving " +
              std::to_string(max_clients_) + " at once");
  }
}

bool Server::Listen(std::string* error) {
  FitDescriptorLimit();
  spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    *error = SystemError("eventfd");
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
    *error = "'" + options_.host + "' is not an IPv4 address";
    return false;
  }
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) {
    *error = SystemError("socket");
    return false;
  }
  int one = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Replies go out at once. Set here once: the connections accepted from a
  // listening socket inherit it, which saves a system call per connection.
  ::setsockopt(listener_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = SystemError("cannot bind " + where);
    return false;
  }
  if (::listen(listener_.get(), SOMAXCONN) != 0) {
    *error = SystemError("cannot listen on " + where);
    return false;
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = SystemError("getsockname");
    return false;
  }
  listen_fd_.store(listener_.get());
  address_ = PeerName(address);
  if (options_.thread_idle_seconds > 0) {
    Accepted none;
    if (int rc = threads_.Start(&none); rc != 0) {
      *error = std::string("cannot start a thread: ") + std::strerror(rc);
      return false;
    }
  }
  return true;
}

void Server::Stop() {
  stopping_.store(true);
  if (wake_) {
    // The counter is never read back, so the eventfd stays readable and wakes
    // every poll that includes it, now and later.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  int listener = listen_fd_.load();
  if (listener >= 0) {
    // Wakes an accept that waits; later connection attempts are refused.
    ::shutdown(listener, SHUT_RDWR);
  }
}

bool Server::Run() {
  if (options_.thread_idle_seconds > 0) {
    // The connection threads accept; this one waits for the stop.
    for (pollfd wake{wake_.get(), POLLIN, 0}; !stopping_.load(); wake.revents = 0) {
      if (::poll(&wake, 1, -1) < 0 && errno != EINTR) {
        log_.Line(SystemError("waiting for the stop failed"));
        accept_failed_.store(true);
        break;
      }
    }
  } else {
    for (Accepted job; AcceptOne(&job); job = Accepted{}) {
      int rc = 0;
      try {
        rc = threads_.Start(&job);
      } catch (const std::bad_alloc&) {
        rc = ENOMEM;
      }
      if (rc != 0) {
        RefuseAdmitted(job, rc);
      }
    }
  }
  // Stop accepting (the listening socket is shut down, and closed only with
  // the server, so Stop never meets a reused descriptor), wake every
  // connection and every waiting thread, and join them all.
  Stop();
  threads_.Close();
  return !accept_failed_.load();
}

bool Server::AcceptOne(Accepted* job) {
  while (!stopping_.load()) {
    try {
      if (AcceptOnce(job)) {
        return true;
      }
    } catch (const std::bad_alloc&) {
      // No memory for a log line: the turn at accepting must not be lost
      // with it. A pause, then the next try.
      pollfd wake{wake_.get(), POLLIN, 0};
      ::poll(&wake, 1, kAcceptBackoffMs);
    }
  }
  return false;
}

bool Server::AcceptOnce(Accepted* job) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // A blocking accept: one call per connection. Stop shuts the listening
  // socket down, which makes a waiting accept return.
  UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) {
    if (stopping_.load()) {
      return false;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      NoteAcceptFailure(errno);
      RefuseWithSpare();
      pollfd wake{wake_.get(), POLLIN, 0};
      ::poll(&wake, 1, kAcceptBackoffMs);
      threads_.Reap();
      return false;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) {
      return false;  // concerns one client only
    }
    const int error = errno;
    accept_failed_.store(true);
    Stop();  // so that Run ends
    errno = error;
    log_.Line(SystemError("accepting connections failed"));
    return false;
  }
  // Ended threads wait for their join at most until the next connection
  // or the shutdown.
  threads_.Reap();
  try {
    if (Admit(fd, address, job)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
    // No memory to serve it: the client hears so, and the server goes on.
    if (fd) {
      ::send(fd.get(), protocol::kServerBusyReply.data(), protocol::kServerBusyReply.size(),
             MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  return false;
}

void Server::ConnectionThread(Accepted& first) {
  Accepted job = std::move(first);
  for (;;) {
    if (job.fd) {
      ServeConnection(job);
      if (!threads_.WaitForTurn()) {
        return;
      }
    }
    if (!TakeTurn(&job)) {
      return;
    }
  }
}

bool Server::TakeTurn(Accepted* job) {
  while (AcceptOne(job)) {
    if (threads_.Promote()) {
      return true;
    }
    Accepted none;
    int rc = 0;
    try {
      rc = threads_.Start(&none);
    } catch (const std::bad_alloc&) {
      rc = ENOMEM;
    }
    if (rc == 0) {
      return true;
    }
    // No thread to take the turn: this one keeps it.
    RefuseAdmitted(*job, rc);
    *job = Accepted{};
  }
  return false;
}

void Server::RefuseAdmitted(Accepted& job, int error) {
  --active_;
  LeavePeer(job.address.sin_addr.s_addr);
  std::string why;
  try {
    why = std::string("refused, cannot start a thread: ") + std::strerror(error);
  } catch (const std::bad_alloc&) {
    // Refused all the same, with a shorter line (which fits the string's
    // own room).
    why = "refused";
  }
  Refuse(std::move(job.fd), job.address, why);
}

void Server::NoteAcceptFailure(int error) {
  ++accept_failures_;
  const auto now = Clock::now();
  if (now - accept_report_ < kAcceptReportInterval) {
    return;
  }
  log_.Line(std::string("cannot accept a connection: ") + std::strerror(error) + " (" +
            std::to_string(accept_failures_) + " time" + (accept_failures_ == 1 ? "" : "s") +
            " since the last such line)");
  accept_failures_ = 0;
  accept_report_ = now;
}

void Server::RefuseWithSpare() {
  if (!spare_) {
    return;
  }
  spare_.Reset();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (fd) {
    Refuse(std::move(fd), address, "refused, no file descriptor left");
  }
  spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool Server::EnterPeer(in_addr_t address) {
  if (options_.max_per_peer == 0) {
    return true;
  }
  std::lock_guard lock(peers_mutex_);
  int& count = peers_[address];
  if (count >= options_.max_per_peer) {
    if (count == 0) {
      peers_.erase(address);
    }
    return false;
  }
  ++count;
  return true;
}

void Server::LeavePeer(in_addr_t address) {
  if (options_.max_per_peer == 0) {
    return;
  }
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(address);
  if (it != peers_.end() && --it->second <= 0) {
    peers_.erase(it);
  }
}

bool Server::Admit(UniqueFd& fd, const sockaddr_in& address, Accepted* job) {
  if (active_.load() >= max_clients_) {
    Refuse(std::move(fd), address,
           "refused, " + std::to_string(max_clients_) + " clients served already");
    return false;
  }
  if (!EnterPeer(address.sin_addr.s_addr)) {
    Refuse(std::move(fd), address,
           "refused, " + std::to_string(options_.max_per_peer) +
               " connections from this address served already");
    return false;
  }
  ++active_;
  job->fd = std::move(fd);
  job->address = address;
  return true;
}

void Server::Refuse(UniqueFd fd, const sockaddr_in& address, std::string_view why) {
  try {
    if (log_.enabled()) {
      log_.Line(PeerName(address) + " " + std::string(why) + " -> Server busy");
    }
  } catch (const std::bad_alloc&) {
    // No room for the line; the client still hears why.
  }
  ::send(fd.get(), protocol::kServerBusyReply.data(), protocol::kServerBusyReply.size(),
         MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd.get(), SHUT_WR);
  char sink[kRefuseDrainBytes];
  while (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

bool Server::SendAll(int fd, std::string_view data) {
  const auto timeout = std::chrono::seconds(options_.idle_timeout_seconds);
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer does not read; it gets the idle timeout to start again.
      if (WaitFor(fd, POLLOUT, wake_.get(), Clock::now() + timeout) == Ready::kReady) {
        continue;
      }
    }
    return false;
  }
  return true;
}

bool Server::ChargePending(std::size_t* charged, std::size_t want) {
  if (want <= *charged) {
    pending_bytes_.fetch_sub(*charged - want);
    *charged = want;
    return true;
  }
  const std::size_t more = want - *charged;
  if (pending_bytes_.fetch_add(more) + more > options_.max_pending_bytes) {
    pending_bytes_.fetch_sub(more);
    return false;
  }
  *charged = want;
  return true;
}

void Server::ServeConnection(Accepted& connection) {
  // The address as text only for the log: with the log off it is work that
  // nothing reads.
  std::string peer;
  try {
    if (log_.enabled()) {
      peer = PeerName(connection.address);
    }
  } catch (const std::bad_alloc&) {
    peer.clear();  // the lines then name no peer
  }
  ServeGuarded(connection.fd.get(), peer);
  connection.fd.Reset();  // the close the client waits for
  LeavePeer(connection.address.sin_addr.s_addr);
  --active_;
}

void Server::ServeGuarded(int fd, const std::string& peer) {
  try {
    Serve(fd, peer);
  } catch (const std::bad_alloc&) {
    // The connection's memory (its framer, its messages) is gone by now, so
    // the reply and the line most likely find room; the stored versions and
    // every other connection are untouched.
    ::send(fd, protocol::kServerBusyReply.data(), protocol::kServerBusyReply.size(),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    try {
      log_.Line(peer + " out of memory -> Server busy, closing");
    } catch (const std::bad_alloc&) {
      log_.Line("a connection ran out of memory -> Server busy, closing");
    }
  }
}

void Server::Serve(int fd, const std::string& peer) {
  // One log line about this connection: the peer, a blank, then the parts.
  // Nothing is built when the log is off.
  auto note = [this, &peer](const auto&... parts) {
    if (log_.enabled()) {
      std::string line = peer + " ";
      ((line += parts), ...);
      log_.Line(line);
    }
  };
  note("connected");
  // The memory this connection's unfinished messages hold, counted against
  // the budget of all of them; given back when the connection ends.
  std::size_t charged = 0;
  struct Uncharge {
    Server* server;
    std::size_t* charged;
    ~Uncharge() {
      server->ChargePending(charged, 0);
    }
  } uncharge{this, &charged};
  Framer framer(options_.max_message);
  Session session(store_, options_.step_limit, &stopping_, &compile_gate_,
                  std::chrono::seconds(options_.idle_timeout_seconds), log_.enabled());
  const auto idle = std::chrono::seconds(options_.idle_timeout_seconds);
  const auto message_time = std::chrono::seconds(options_.message_timeout_seconds);
  // Only bytes of messages and replies sent keep a connection alive: blanks
  // between messages do not, and a message has message_time in all from
  // its first byte.
  Clock::time_point last_read = Clock::now();
  Clock::time_point idle_deadline = last_read + idle;
  constexpr Clock::time_point kNoMessage = Clock::time_point::max();
  Clock::time_point message_deadline = kNoMessage;  // while a message is unfinished
  bool fed = false;                                 // bytes arrived since the framer last looked
  char chunk[kReadChunkBytes];
  for (;;) {
    if (stopping_.load()) {
      note("closed at shutdown");
      return;
    }
    bool completed = false;
    while (auto message = framer.Next()) {
      completed = true;
      Exchange exchange = session.Handle(*message);
      message.reset();
      note(exchange.log);
      if (stopping_.load()) {
        note("closed at shutdown");
        return;
      }
      if (!SendAll(fd, exchange.reply)) {
        note("reply not delivered, closing");
        return;
      }
    }
    if (framer.Overlong()) {
      note("message over ", std::to_string(options_.max_message),
           " bytes -> Message too long, closing");
      SendAll(fd, protocol::kMessageTooLongReply);
      return;
    }
    if (completed) {
      idle_deadline = Clock::now() + idle;
      message_deadline = kNoMessage;
    }
    if (framer.MidMessage()) {
      if (fed) {
        idle_deadline = std::max(idle_deadline, last_read + idle);
      }
      if (message_deadline == kNoMessage) {
        message_deadline = last_read + message_time;
      }
    } else {
      message_deadline = kNoMessage;
      framer.Trim();
      ChargePending(&charged, framer.HeldBytes());
    }
    fed = false;
    const Clock::time_point deadline = std::min(idle_deadline, message_deadline);
    if (Clock::now() >= deadline) {
      if (message_deadline <= idle_deadline) {
        note("message not whole within ", std::to_string(options_.message_timeout_seconds),
             " s of its first byte, closing");
      } else {
        note("silent for ", std::to_string(options_.idle_timeout_seconds), " s",
             framer.MidMessage() ? " in the middle of a message" : "", ", closing");
      }
      return;
    }
    // Read first and wait only when nothing is there: a request usually
    // arrives with the connection, and this saves a poll per dialogue.
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      if (!ChargePending(&charged, framer.HeldBytesAfter(size))) {
        note("unfinished messages of all connections at the ",
             std::to_string(options_.max_pending_bytes), "-byte budget -> Server busy, closing");
        SendAll(fd, protocol::kServerBusyReply);
        return;
      }
      framer.Feed(std::string_view(chunk, size));
      ChargePending(&charged, framer.HeldBytes());
      last_read = Clock::now();
      fed = true;
      continue;
    }
    if (n == 0) {
      note("closed by the client", framer.MidMessage() ? " in the middle of a message" : "");
      return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      note("connection lost: ", std::strerror(errno));
      return;
    }
    switch (WaitFor(fd, POLLIN, wake_.get(), deadline)) {
      case Ready::kReady:
      case Ready::kTimeout:  // told at the top of the loop
        break;
      case Ready::kStop:
        note("closed at shutdown");
        return;
      case Ready::kFailed:
        note("poll: ", std::strerror(errno));
        return;
    }
  }
}

}  // namespace piserver
