#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "common/write_all.h"

namespace pisuite {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes moved by one read; one direction holds at most this much at a time,
// and reads again only when the other side has taken it all.
constexpr size_t kChunkBytes = 64 * 1024;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void NoDelay(int fd) {
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closes the socket with a reset rather than an orderly close.
void ResetSocket(pi::UniqueFd& fd) {
  if (fd) {
    linger hard{1, 0};
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.Reset();
  }
}

// One direction of a relayed connection: bytes read from one side that the
// other side has not taken yet.
struct Flow {
  std::string pending;
  size_t sent = 0;
  bool ended = false;  // the sender ended its direction
  bool shut = false;   // and the relay has ended it towards the receiver
  bool empty() const {
    return sent == pending.size();
  }
};

struct Pair {
  int id = 0;
  int case_index = 0;
  int64_t origin_ns = 0;
  pi::UniqueFd client;
  pi::UniqueFd server;
  bool connecting = true;
  Clock::time_point connect_deadline;
  Flow flows[2];  // indexed by Direction
  bool done = false;

  int SourceFd(Direction d) const {
    return d == Direction::kToServer ? client.get() : server.get();
  }
  int SinkFd(Direction d) const {
    return d == Direction::kToServer ? server.get() : client.get();
  }
};

Direction Other(Direction d) {
  return d == Direction::kToServer ? Direction::kToClient : Direction::kToServer;
}

}  // namespace

RelayReadCalls SocketReadCalls() {
  return {
      .receive = [](int fd, char* data, size_t size) { return read(fd, data, size); },
      .acknowledge_at_once =
          [](int fd) {
            // The kernel leaves quick-acknowledgement mode again on its own
            // (once the relay has written to the socket, say), so it is asked
            // for before every read. A failure only means the usual delay.
            int one = 1;
            (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
          },
  };
}

std::unique_ptr<Relay> Relay::Start(const sockaddr_in& target, std::string* error,
                                    RelayReadCalls calls) {
  pi::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) {
    *error = std::string("relay socket: ") + std::strerror(errno);
    return nullptr;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("relay listen: ") + std::strerror(errno);
    return nullptr;
  }
  pi::UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) {
    *error = std::string("relay eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Relay> relay(new Relay(std::move(listener), std::move(wake),
                                         ntohs(address.sin_port), target, std::move(calls)));
  relay->thread_ = std::jthread([r = relay.get()](std::stop_token stop) { r->Run(stop); });
  return relay;
}

Relay::Relay(pi::UniqueFd listener, pi::UniqueFd wake, uint16_t port, const sockaddr_in& target,
             RelayReadCalls calls)
    : listener_(std::move(listener)),
      wake_(std::move(wake)),
      port_(port),
      target_(target),
      calls_(std::move(calls)) {
  case_origin_ns_ = NowNs();
}

Relay::~Relay() {
  Stop();
}

void Relay::BeginCase(int index) {
  case_origin_ns_ = NowNs();
  case_index_ = index;
}

void Relay::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
}

Transcript Relay::TranscriptOf(int index) {
  std::lock_guard lock(mutex_);
  auto it = logs_.find(index);
  if (it == logs_.end()) {
    return {};
  }
  Transcript out = it->second.chunks;
  if (it->second.dropped_bytes > 0) {
    Chunk note;
    note.kind = ChunkKind::kNote;
    note.bytes =
        std::to_string(it->second.dropped_bytes) + " more bytes went across but were not recorded";
    out.push_back(std::move(note));
  }
  return out;
}

void Relay::Record(int case_index, Chunk chunk) {
  std::lock_guard lock(mutex_);
  CaseLog& log = logs_[case_index];
  if (log.bytes + chunk.bytes.size() > kTranscriptBytesPerCase) {
    log.dropped_bytes += chunk.bytes.size();
    return;
  }
  log.bytes += chunk.bytes.size();
  log.chunks.push_back(std::move(chunk));
}

void Relay::Run(std::stop_token stop) {
  std::list<Pair> pairs;
  int next_id = 1;
  bool draining = false;
  Clock::time_point drain_deadline;

  auto record = [this](const Pair& pair, Direction d, ChunkKind kind, std::string bytes) {
    Chunk chunk;
    chunk.connection = pair.id;
    chunk.direction = d;
    chunk.kind = kind;
    chunk.offset = static_cast<double>(NowNs() - pair.origin_ns) / 1e9;
    chunk.bytes = std::move(bytes);
    Record(pair.case_index, std::move(chunk));
  };
  // Ends the connection on both sides with a reset; `from` is the side whose
  // reset (or failure) caused it.
  auto reset_pair = [&](Pair& pair, Direction from) {
    record(pair, from, ChunkKind::kReset, "");
    ResetSocket(pair.client);
    ResetSocket(pair.server);
    pair.done = true;
  };
  auto finish_connect = [&](Pair& pair, int error) {
    if (error == 0) {
      pair.connecting = false;
      NoDelay(pair.server.get());
      return;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &target_.sin_addr, address, sizeof address);
    record(pair, Direction::kToServer, ChunkKind::kNote,
           "connect to " + std::string(address) + ":" + std::to_string(ntohs(target_.sin_port)) +
               ": " + std::strerror(error));
    ResetSocket(pair.client);
    pair.server.Reset();
    pair.done = true;
  };
  auto accept_one = [&]() {
    pi::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) {
      return;
    }
    if (pairs.size() >= kMaxRelayedConnections) {
      ResetSocket(client);
      return;
    }
    Pair& pair = pairs.emplace_back();
    pair.id = next_id++;
    pair.case_index = case_index_;
    pair.origin_ns = case_origin_ns_;
    NoDelay(client.get());
    pair.client = std::move(client);
    pair.server = pi::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!pair.server) {
      finish_connect(pair, errno);
      return;
    }
    pair.connect_deadline = Clock::now() + kUpstreamConnectTimeout;
    if (connect(pair.server.get(), reinterpret_cast<const sockaddr*>(&target_), sizeof target_) ==
        0) {
      finish_connect(pair, 0);
    } else if (errno != EINPROGRESS) {
      finish_connect(pair, errno);
    }
  };
  // Writes what direction d holds to its sink.
  auto push = [&](Pair& pair, Direction d) {
    Flow& flow = pair.flows[static_cast<int>(d)];
    ssize_t put = pi::WriteSome(pair.SinkFd(d), std::string_view(flow.pending).substr(flow.sent));
    if (put >= 0) {
      flow.sent += static_cast<size_t>(put);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // The receiver is gone (reset, or closed while data still came).
      reset_pair(pair, Other(d));
    }
  };

  // Reads what the source of direction d offers, if its flow is empty.
  // piclient writes a message in pieces with Nagle's delay on, so it sends
  // the next piece only once the last one is acknowledged: the relay
  // acknowledges its pieces at once, as the server does, or piclient would
  // wait out the delayed-acknowledgement timer that a direct run doesn't.
  auto pull = [&](Pair& pair, Direction d) {
    Flow& flow = pair.flows[static_cast<int>(d)];
    if (d == Direction::kToServer) {
      calls_.acknowledge_at_once(pair.client.get());
    }
    char buffer[kChunkBytes];
    ssize_t got = calls_.receive(pair.SourceFd(d), buffer, sizeof buffer);
    if (got > 0) {
      flow.pending.assign(buffer, static_cast<size_t>(got));
      flow.sent = 0;
      record(pair, d, ChunkKind::kData, flow.pending);
      push(pair, d);  // most often the receiver takes it at once
    } else if (got == 0) {
      flow.ended = true;
      record(pair, d, ChunkKind::kClose, "");
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      reset_pair(pair, d);
    }
  };
  while (true) {
    if (stop.stop_requested() && !draining) {
      draining = true;
      drain_deadline = Clock::now() + kRelayDrainTimeout;
      listener_.Reset();
    }
    // Ends each direction whose sender ended and whose bytes have all gone.
    for (Pair& pair : pairs) {
      if (pair.done || pair.connecting) {
        continue;
      }
      for (Direction d : {Direction::kToServer, Direction::kToClient}) {
        Flow& flow = pair.flows[static_cast<int>(d)];
        if (flow.ended && flow.empty() && !flow.shut) {
          (void)shutdown(pair.SinkFd(d), SHUT_WR);
          flow.shut = true;
        }
      }
      if (pair.flows[0].shut && pair.flows[1].shut) {
        pair.done = true;
      }
    }
    pairs.remove_if([](const Pair& pair) { return pair.done; });
    auto now = Clock::now();
    if (draining && (pairs.empty() || now >= drain_deadline)) {
      break;
    }

    std::vector<pollfd> fds;
    fds.push_back({wake_.get(), POLLIN, 0});
    fds.push_back({listener_ ? listener_.get() : -1, POLLIN, 0});
    int timeout_ms = -1;
    for (Pair& pair : pairs) {
      if (pair.connecting) {
        fds.push_back({-1, 0, 0});
        fds.push_back({pair.server.get(), POLLOUT, 0});
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(pair.connect_deadline - now);
        int ms = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
        continue;
      }
      short client_events = 0;
      short server_events = 0;
      const Flow& up = pair.flows[0];
      const Flow& down = pair.flows[1];
      if (up.empty() && !up.ended) {
        client_events |= POLLIN;
      } else if (!up.empty()) {
        server_events |= POLLOUT;
      }
      if (down.empty() && !down.ended) {
        server_events |= POLLIN;
      } else if (!down.empty()) {
        client_events |= POLLOUT;
      }
      fds.push_back({client_events != 0 ? pair.client.get() : -1, client_events, 0});
      fds.push_back({server_events != 0 ? pair.server.get() : -1, server_events, 0});
    }
    if (draining) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(drain_deadline - now).count();
      int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      (void)!read(wake_.get(), &count, sizeof count);
    }
    if (listener_ && (fds[1].revents & POLLIN) != 0) {
      accept_one();
    }
    size_t slot = 2;
    now = Clock::now();
    for (Pair& pair : pairs) {
      if (slot >= fds.size()) {
        break;  // accepted in this round: not polled yet
      }
      short client_ready = fds[slot].revents;
      short server_ready = fds[slot + 1].revents;
      slot += 2;
      if (pair.done) {
        continue;
      }
      if (pair.connecting) {
        if (server_ready != 0) {
          int error = 0;
          socklen_t length = sizeof error;
          (void)getsockopt(pair.server.get(), SOL_SOCKET, SO_ERROR, &error, &length);
          finish_connect(pair, error);
        } else if (now >= pair.connect_deadline) {
          finish_connect(pair, ETIMEDOUT);
        }
        continue;
      }
      const short in = POLLIN | POLLHUP | POLLERR;
      const short out = POLLOUT | POLLHUP | POLLERR;
      Flow& up = pair.flows[0];
      Flow& down = pair.flows[1];
      if (!pair.done && up.empty() && !up.ended && (client_ready & in) != 0) {
        pull(pair, Direction::kToServer);
      } else if (!pair.done && !up.empty() && (server_ready & out) != 0) {
        push(pair, Direction::kToServer);
      }
      if (!pair.done && down.empty() && !down.ended && (server_ready & in) != 0) {
        pull(pair, Direction::kToClient);
      } else if (!pair.done && !down.empty() && (client_ready & out) != 0) {
        push(pair, Direction::kToClient);
      }
    }
  }
}

}  // namespace pisuite
