#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "peer_name.h"
#include "refusal.h"

namespace piserver {
namespace {

// Pause after accept fails for want of descriptors, so the loop does not spin.
constexpr int kAcceptBackoffMs = 100;
// Failed accepts are told at most once in this time.
constexpr auto kAcceptReportInterval = std::chrono::seconds(1);

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

pi::UniqueFd AcceptFrom(int socket, sockaddr_in* address) {
  socklen_t length = sizeof *address;
  return pi::UniqueFd(::accept4(socket, reinterpret_cast<sockaddr*>(address), &length,
                                SOCK_NONBLOCK | SOCK_CLOEXEC));
}

}  // namespace

bool Listener::Open(const std::string& host, uint16_t port, std::chrono::seconds wait,
                    std::string* error) {
  spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    *error = "'" + host + "' is not an IPv4 address";
    return false;
  }
  const std::string where = host + ":" + std::to_string(port);
  socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_) {
    *error = SystemError("socket");
    return false;
  }
  int one = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Replies go out at once. Set here once: the connections accepted from a
  // listening socket inherit it, which saves a system call per connection.
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = SystemError("cannot bind " + where);
    return false;
  }
  if (::listen(socket_.get(), SOMAXCONN) != 0) {
    *error = SystemError("cannot listen on " + where);
    return false;
  }
  // The receive timeout of a listening socket bounds each blocking accept,
  // so that a thread waits for a connection without anything to wake it.
  const timeval bound{static_cast<time_t>(wait.count()), 0};
  if (wait.count() > 0 &&
      ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0) {
    *error = SystemError("setsockopt SO_RCVTIMEO");
    return false;
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = SystemError("getsockname");
    return false;
  }
  socket_fd_.store(socket_.get());
  address_ = PeerName(address);
  return true;
}

void Listener::Shutdown() {
  int socket = socket_fd_.load();
  if (socket >= 0) {
    ::shutdown(socket, SHUT_RDWR);
  }
}

Listener::Accept Listener::AcceptUntilAdmitted(Accepted* job) {
  while (!stop_.raised()) {
    try {
      if (std::optional<Accept> result = TryAccept(job)) {
        return *result;
      }
    } catch (const std::bad_alloc&) {
      // No memory for a log line: the thread's place among those that
      // accept must not be lost with it. A pause, then the next try.
      stop_.Pause(kAcceptBackoffMs);
    }
  }
  return Accept::kStopped;
}

std::optional<Listener::Accept> Listener::TryAccept(Accepted* job) {
  sockaddr_in address{};
  // A blocking accept: one call per connection, and the kernel wakes one
  // waiting thread for each. Shutdown makes every waiting accept return.
  pi::UniqueFd fd = AcceptFrom(socket_.get(), &address);
  if (!fd) {
    if (stop_.raised()) {
      return Accept::kStopped;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return Accept::kTimedOut;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      NoteAcceptFailure(errno);
      RefuseWithSpare();
      stop_.Pause(kAcceptBackoffMs);
      threads_.Reap();
      return std::nullopt;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) {
      return std::nullopt;  // concerns one client only
    }
    const int error = errno;
    failed_.store(true);
    stop_.Raise();  // so that the server stops
    Shutdown();
    errno = error;
    log_.Line(SystemError("accepting connections failed"));
    return Accept::kStopped;
  }
  // Ended threads wait for their join at most until the next connection
  // or the shutdown.
  threads_.Reap();
  try {
    if (admission_.Admit(fd, address, job)) {
      return Accept::kAdmitted;
    }
  } catch (const std::bad_alloc&) {
    // No memory to serve it: the client hears so, and the server goes on.
    if (fd) {
      SendBusyNow(fd.get());
    }
  }
  return std::nullopt;
}

void Listener::NoteAcceptFailure(int error) {
  std::lock_guard lock(trouble_mutex_);
  ++accept_failures_;
  const auto now = std::chrono::steady_clock::now();
  if (now - accept_report_ < kAcceptReportInterval) {
    return;
  }
  log_.Line(std::string("cannot accept a connection: ") + std::strerror(error) + " (" +
            std::to_string(accept_failures_) + " time" + (accept_failures_ == 1 ? "" : "s") +
            " since the last such line)");
  accept_failures_ = 0;
  accept_report_ = now;
}

void Listener::RefuseWithSpare() {
  // One thread at a time gives the spare up; others that find it gone only
  // pause.
  pi::UniqueFd spare;
  {
    std::lock_guard lock(trouble_mutex_);
    spare = std::move(spare_);
  }
  if (!spare) {
    return;
  }
  spare.Reset();
  sockaddr_in address{};
  pi::UniqueFd fd = AcceptFrom(socket_.get(), &address);
  if (fd) {
    Refuse(log_, std::move(fd), address, "refused, no file descriptor left");
  }
  pi::UniqueFd again(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::lock_guard lock(trouble_mutex_);
  spare_ = std::move(again);
}

}  // namespace piserver
