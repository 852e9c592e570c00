// Dialogues per second against piserver, side by side with three minimal
// servers that answer every compute request with a fixed reply, parsing and
// evaluating nothing: one with a thread per connection, one event loop
// (epoll) on one thread, and an event loop on each of one thread a core,
// each with a listener of its own on a shared port (SO_REUSEPORT). Each
// reads up to a request's end tag, writes the reply, and closes when the
// client closes. One dialogue: connect, send a compute request of a held
// version (N = 1000), read the result, close.
//
// piserver runs twice: as it is, with connection threads that wait for the
// next connection, and with --thread-idle-timeout 0, a thread for each
// connection that ends with it, as piserver was before its threads were
// kept; both serve pi1.c. A last column runs the same dialogue against
// piserver for a version whose definition returns a constant, so that its
// ratio to the fixed-reply servers is of the serving, not the evaluating.
//
// usage: bench_server [SECONDS]   (time per measurement, default 2)
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../figures.h"
#include "common/listening.h"
#include "common/write_all.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace {

using bench::Figure;
using pi::UniqueFd;
using pitest::Clock;

constexpr int kConcurrency[] = {1, 16, 64};
// The aims: piserver, evaluating pi1.c, serves at least this share of the
// dialogues that the fixed-reply server does, and this many times those of
// piserver with a thread for each connection.
constexpr double kAimRatio = 1.0;
constexpr double kAimOverThreadPerConnection = 1.3;
// And, serving the constant, at least this share of the single-thread event
// loop's dialogues at one client and of the one-thread-a-core loops' at 16
// and 64 clients.
constexpr double kAimOverEventLoop = 0.8;
constexpr double kAimOverEventLoopPerCore = 0.6;
// Time given to each column at each number of clients, split into rounds.
constexpr double kDefaultSeconds = 2.0;
constexpr int kRounds = 5;
// Bound of every wait for a reply or for a server to start.
constexpr std::chrono::milliseconds kWait{5000};
// Client threads connect from distinct loopback addresses, so that the
// closed connections waiting out TIME_WAIT do not use up one address's ports.
constexpr int kSourceAddresses = 64;

constexpr std::string_view kRequest = "#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE";
constexpr std::string_view kConstantRequest = "#@#COMPUTE pi 2 1000 #@#ENDCOMPUTE";
constexpr std::string_view kConstantDefinition = "double pi(int N) { return 3.14159265; }";
constexpr std::string_view kFixedReply = "#@#RESULT 3.141593 #@#ENDRESULT";

// Reads until the text holds end_tag, within kWait.
std::string ReadUntil(int fd, std::string_view end_tag) {
  return pitest::ReadUntil(fd, end_tag, pitest::After(kWait));
}

UniqueFd Connect(uint16_t port, int source) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return fd;
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + source % kSourceAddresses);
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return UniqueFd();
  }
  return fd;
}

// The fixed-reply servers' whole parsing: takes a connection's bytes as they
// come and counts the compute requests they complete, up to each end tag.
class RequestCounter {
 public:
  int Take(const char* data, std::size_t size) {
    pending_.append(data, size);
    int complete = 0;
    std::size_t end;
    while ((end = pending_.find(kEndTag)) != std::string::npos) {
      pending_.erase(0, end + kEndTag.size());
      ++complete;
    }
    return complete;
  }

 private:
  static constexpr std::string_view kEndTag = "#@#ENDCOMPUTE";
  std::string pending_;
};

void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Announces the port as piserver does, so that one reader serves all.
void AnnouncePort(uint16_t port) {
  std::printf("%.*s127.0.0.1:%d\n", static_cast<int>(pi::kListeningPrefix.size()),
              pi::kListeningPrefix.data(), port);
  std::fflush(stdout);
}

// Thread per connection: each reads its connection, answers every complete
// request, and ends when the client closes.
int ServeThreadPerConnection() {
  uint16_t port = 0;
  UniqueFd listener = pitest::ListenLoopback(&port, SOMAXCONN);
  if (!listener) {
    std::perror("fixed-reply server");
    return 1;
  }
  AnnouncePort(port);
  struct Connection {
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::list<std::unique_ptr<Connection>> connections;
  for (;;) {
    UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    connections.remove_if([](const auto& c) { return c->done.load(); });
    if (!fd) {
      continue;
    }
    SetNoDelay(fd.get());
    auto connection = std::make_unique<Connection>();
    Connection* self = connection.get();
    self->thread = std::jthread([self, fd = std::move(fd)] {
      RequestCounter counter;
      char chunk[4096];
      for (;;) {
        ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n <= 0) {
          break;
        }
        for (int k = counter.Take(chunk, static_cast<std::size_t>(n)); k > 0; --k) {
          pi::WriteAll(fd.get(), kFixedReply);
        }
      }
      self->done.store(true);
    });
    connections.push_back(std::move(connection));
  }
}

// A non-blocking listener on 127.0.0.1 that shares its port with others
// (SO_REUSEPORT, the kernel spreading connections over them); *port 0 picks
// one and fills it in.
UniqueFd ListenShared(uint16_t* port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return UniqueFd();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// One event loop on its own listener: accepts every pending connection,
// reads each readable one to its end, answers every complete request and
// closes the connection when the client closes it.
void EventLoop(UniqueFd listener) {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event listen_event{};
  listen_event.events = EPOLLIN;
  listen_event.data.fd = listener.get();
  ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &listen_event);
  std::unordered_map<int, std::pair<UniqueFd, RequestCounter>> connections;
  epoll_event events[64];
  char chunk[4096];
  for (;;) {
    int ready = ::epoll_wait(epoll.get(), events, 64, -1);
    for (int e = 0; e < ready; ++e) {
      const int fd = events[e].data.fd;
      if (fd == listener.get()) {
        for (;;) {
          UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
          if (!peer) {
            break;
          }
          SetNoDelay(peer.get());
          epoll_event peer_event{};
          peer_event.events = EPOLLIN;
          peer_event.data.fd = peer.get();
          ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, peer.get(), &peer_event);
          const int key = peer.get();
          connections[key] = {std::move(peer), RequestCounter()};
        }
        continue;
      }
      auto found = connections.find(fd);
      if (found == connections.end()) {
        continue;
      }
      for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        }
        if (n <= 0) {
          connections.erase(found);  // closing it also takes it out of the loop
          break;
        }
        for (int k = found->second.second.Take(chunk, static_cast<std::size_t>(n)); k > 0; --k) {
          ::send(fd, kFixedReply.data(), kFixedReply.size(), MSG_NOSIGNAL);
        }
      }
    }
  }
}

// Event loops on as many threads, each with a listener of its own on one
// shared port.
int ServeEventLoops(unsigned threads) {
  uint16_t port = 0;
  std::vector<UniqueFd> listeners;
  for (unsigned i = 0; i < threads; ++i) {
    listeners.push_back(ListenShared(&port));
    if (!listeners.back()) {
      std::perror("fixed-reply server");
      return 1;
    }
  }
  AnnouncePort(port);
  std::vector<std::jthread> loops;
  for (UniqueFd& listener : listeners) {
    loops.emplace_back([fd = std::move(listener)]() mutable { EventLoop(std::move(fd)); });
  }
  return 0;  // not reached: the loops never end, and ending the vector joins them
}

// The fixed-reply servers, each run as a child process of this program so
// that every server is measured as a process of its own.
constexpr std::string_view kFixedServerFlag = "--fixed-server";
constexpr std::string_view kThreadPerConnection = "thread";
constexpr std::string_view kEventLoop = "epoll";
constexpr std::string_view kEventLoopPerCore = "epoll-per-core";

unsigned Cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

int RunFixedServer(std::string_view kind) {
  signal(SIGPIPE, SIG_IGN);
  if (kind == kThreadPerConnection) {
    return ServeThreadPerConnection();
  }
  if (kind == kEventLoop) {
    return ServeEventLoops(1);
  }
  if (kind == kEventLoopPerCore) {
    return ServeEventLoops(Cores());
  }
  std::fprintf(stderr, "bench_server: no fixed-reply server named %.*s\n",
               static_cast<int>(kind.size()), kind.data());
  return 2;
}

struct Figures {
  double per_second = 0;
  long failures = 0;
  std::string sample;  // one reply, as a check
};

// Runs `clients` threads for `seconds`, each doing dialogues one after the other.
Figures Measure(uint16_t port, std::string_view request, int clients, double seconds) {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::string sample;
  std::atomic<bool> stop{false};
  std::barrier start(clients + 1);
  Clock::time_point began;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        long mine = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          UniqueFd fd = Connect(port, i);
          std::string reply;
          if (fd && pi::WriteAll(fd.get(), request)) {
            reply = ReadUntil(fd.get(), "#@#ENDRESULT");
          }
          if (reply.starts_with("#@#RESULT 3.14159") && reply.ends_with(" #@#ENDRESULT")) {
            ++mine;
            if (i == 0 && sample.empty()) {
              sample = reply;
            }
          } else {
            failed.fetch_add(1);
          }
        }
        done.fetch_add(mine);
      });
    }
    began = Clock::now();
    start.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  return {done.load() / elapsed, failed.load(), sample};
}

// Uploads text as the version of request, so that later requests find it held.
bool Prepare(uint16_t port, std::string_view request, const std::string& text) {
  UniqueFd fd = Connect(port, 0);
  if (!fd || !pi::WriteAll(fd.get(), request) ||
      ReadUntil(fd.get(), "#@#ENDDEFINEFUNCTION").find("#@#DEFINEFUNCTION pi ") ==
          std::string::npos) {
    return false;
  }
  std::string upload = "#@#FUNCTIONDEFINITION " + text + " #@#ENDFUNCTIONDEFINITION";
  return pi::WriteAll(fd.get(), upload) &&
         ReadUntil(fd.get(), "#@#ENDRESULT").starts_with("#@#RESULT 3.14159");
}

// One server measured: its label and where its dialogues go.
struct Column {
  const char* label;
  uint16_t port;
  std::string_view request;
};

// A ratio of two columns, paired round by round, and the aim it is held to
// at the numbers of clients it applies to (none: printed without an aim).
struct Comparison {
  const char* label;
  int ours;
  int theirs;
  double at_least;
  std::vector<int> judged_at;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string_view(argv[1]) == kFixedServerFlag) {
    return RunFixedServer(argv[2]);
  }
  double seconds = kDefaultSeconds;
  if (argc == 2) {
    seconds = std::atof(argv[1]);
  }
  if (argc > 2 || !(seconds > 0 && seconds <= 60)) {
    std::fprintf(stderr, "usage: %s [SECONDS]   (0 < SECONDS <= 60, default 2)\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::string error;
  std::unique_ptr<pitest::ServerProcess> servers[5];
  const std::vector<std::string> starts[5] = {
      {"/proc/self/exe", std::string(kFixedServerFlag), std::string(kThreadPerConnection)},
      {"/proc/self/exe", std::string(kFixedServerFlag), std::string(kEventLoop)},
      {"/proc/self/exe", std::string(kFixedServerFlag), std::string(kEventLoopPerCore)},
      {pitest::PiserverPath(), "--port", "0", "--quiet", "--thread-idle-timeout", "0"},
      {pitest::PiserverPath(), "--port", "0", "--quiet"},
  };
  for (int i = 0; i < 5; ++i) {
    servers[i] = pitest::ServerProcess::Start(starts[i], kWait, &error);
    if (!servers[i]) {
      std::fprintf(stderr, "bench_server: a server did not start: %s\n", error.c_str());
      return 1;
    }
  }
  const std::string pi1 = pitest::ReadFile(PI_FUNCTIONS_DIR "/pi1.c");
  if (!Prepare(servers[3]->port(), kRequest, pi1) || !Prepare(servers[4]->port(), kRequest, pi1) ||
      !Prepare(servers[4]->port(), kConstantRequest, std::string(kConstantDefinition))) {
    std::fprintf(stderr, "bench_server: piserver did not take a definition\n");
    return 1;
  }
  char per_core[80];
  std::snprintf(per_core, sizeof per_core, "fixed reply, epoll, %u threads (one a core)", Cores());
  const Column columns[] = {
      {"fixed reply, thread per connection", servers[0]->port(), kRequest},
      {"fixed reply, epoll, one thread", servers[1]->port(), kRequest},
      {per_core, servers[2]->port(), kRequest},
      {"piserver, thread per connection, pi1.c", servers[3]->port(), kRequest},
      {"piserver, pi1.c", servers[4]->port(), kRequest},
      {"piserver, constant", servers[4]->port(), kConstantRequest},
  };
  constexpr int kColumns = std::size(columns);
  const Comparison comparisons[] = {
      {"pi1.c / fixed thread per connection", 4, 0, kAimRatio, {1, 16, 64}},
      {"pi1.c / piserver thread per connection", 4, 3, kAimOverThreadPerConnection, {1, 16, 64}},
      {"constant / fixed epoll, one thread", 5, 1, kAimOverEventLoop, {1}},
      {"constant / fixed epoll, one thread a core", 5, 2, kAimOverEventLoopPerCore, {16, 64}},
  };
  std::printf(
      "dialogues per second (connect, compute pi V 1000, result, close), %d rounds in %.1f s,\n"
      "  the servers in turn in each round; ratios paired by round\n",
      kRounds, seconds);
  Figures warm = Measure(servers[4]->port(), kRequest, 4, 0.2);
  long failures = warm.failures + Measure(servers[3]->port(), kRequest, 4, 0.2).failures;
  const std::string sample = warm.sample;
  bool all_met = true;
  for (int clients : kConcurrency) {
    // The servers take turns in short rounds, so that a passing disturbance
    // of the machine weighs on all alike and on none for long.
    std::vector<double> rates[kColumns];
    for (int round = 0; round < kRounds; ++round) {
      for (int column = 0; column < kColumns; ++column) {
        Figures f =
            Measure(columns[column].port, columns[column].request, clients, seconds / kRounds);
        failures += f.failures;
        rates[column].push_back(f.per_second);
      }
    }
    std::printf("%d client%s\n", clients, clients == 1 ? "" : "s");
    for (int column = 0; column < kColumns; ++column) {
      bench::PrintFigure(columns[column].label, bench::Summarize(rates[column]), "%.0f", " /s");
    }
    for (const Comparison& c : comparisons) {
      const Figure ratio = bench::PairedRatios(rates[c.ours], rates[c.theirs]);
      if (std::find(c.judged_at.begin(), c.judged_at.end(), clients) != c.judged_at.end()) {
        all_met = bench::PrintAim(c.label, ratio, bench::AtLeast(c.at_least)) && all_met;
      } else {
        bench::PrintFigure(c.label, ratio);
      }
    }
    std::fflush(stdout);
  }
  std::printf("aims, at every number of clients each applies to: %s\n", AimVerdict(all_met));
  std::printf("piserver's reply: %s\n", sample.c_str());
  if (failures > 0) {
    std::printf("failed dialogues: %ld\n", failures);
  }
  return failures > 0 ? 1 : 0;
}
