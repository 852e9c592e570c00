#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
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

Server::Server(const Options& options, Log& log) : options_(options), log_(log) {}

Server::~Server() {
  Stop();
  connections_.clear();  // joins
}

bool Server::Listen(std::string* error) {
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
  bool ok = true;
  while (!stopping_.load()) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A blocking accept: one call per connection. Stop shuts the listening
    // socket down, which makes a waiting accept return.
    UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (stopping_.load()) {
        break;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log_.Line(SystemError("cannot accept a connection"));
        pollfd wake{wake_.get(), POLLIN, 0};
        ::poll(&wake, 1, kAcceptBackoffMs);
        Reap();
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) {
        continue;  // concerns one client only
      }
      log_.Line(SystemError("accepting connections failed"));
      ok = false;
      break;
    }
    Reap();
    Admit(std::move(fd), PeerName(address));
  }
  // Stop accepting (the listening socket is shut down, and closed only with
  // the server, so Stop never meets a reused descriptor), wake every
  // connection and join them all.
  Stop();
  connections_.clear();
  return ok;
}

void Server::Admit(UniqueFd fd, std::string peer) {
  if (active_.load() >= options_.max_clients) {
    Refuse(std::move(fd), peer,
           "refused, " + std::to_string(options_.max_clients) + " clients served already");
    return;
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto connection = std::make_unique<Connection>();
  Connection* self = connection.get();
  ++active_;
  try {
    self->thread = std::jthread([this, self, peer, fd = std::move(fd)]() mutable {
      Serve(std::move(fd), peer);
      --active_;
      self->done.store(true);
    });
  } catch (const std::system_error& e) {
    --active_;
    log_.Line(peer + " cannot start a thread: " + e.what());
    return;  // the descriptor went with the lambda and is closed
  }
  connections_.push_back(std::move(connection));
}

void Server::Refuse(UniqueFd fd, const std::string& peer, std::string_view why) {
  log_.Line(peer + " " + std::string(why) + " -> Server busy");
  ::send(fd.get(), protocol::kServerBusyReply.data(), protocol::kServerBusyReply.size(),
         MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd.get(), SHUT_WR);
  char sink[kRefuseDrainBytes];
  while (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

void Server::Reap() {
  connections_.remove_if([](const std::unique_ptr<Connection>& c) { return c->done.load(); });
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

void Server::Serve(UniqueFd fd, const std::string& peer) {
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
  Framer framer(options_.max_message);
  Session session(store_, options_.step_limit, &stopping_);
  const auto timeout = std::chrono::seconds(options_.idle_timeout_seconds);
  const std::string idle_seconds = std::to_string(options_.idle_timeout_seconds);
  char chunk[kReadChunkBytes];
  for (;;) {
    if (stopping_.load()) {
      note("closed at shutdown");
      return;
    }
    while (auto message = framer.Next()) {
      Exchange exchange = session.Handle(*message);
      note(exchange.log);
      if (stopping_.load()) {
        note("closed at shutdown");
        return;
      }
      if (!SendAll(fd.get(), exchange.reply)) {
        note("reply not delivered, closing");
        return;
      }
    }
    if (framer.Overlong()) {
      note("message over ", std::to_string(options_.max_message),
           " bytes -> Message too long, closing");
      SendAll(fd.get(), protocol::kMessageTooLongReply);
      return;
    }
    // Read first and wait only when nothing is there: a request usually
    // arrives with the connection, and this saves a poll per dialogue.
    ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      framer.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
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
    // Every byte that arrives starts the idle time afresh.
    switch (WaitFor(fd.get(), POLLIN, wake_.get(), Clock::now() + timeout)) {
      case Ready::kReady:
        break;
      case Ready::kTimeout:
        note("silent for ", idle_seconds, " s",
             framer.MidMessage() ? " in the middle of a message" : "", ", closing");
        return;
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
