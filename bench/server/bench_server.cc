// Dialogues per second against piserver, side by side with a minimal server
// that answers every compute request with a fixed reply on the same pattern
// (a thread per connection, which reads up to the end tag, writes the reply
// and ends when the client closes). One dialogue: connect, send a compute
// request of a held version (pi1.c, N = 1000), read the result, close.
//
// piserver runs twice: as it is, with connection threads that wait for the
// next connection, and with --thread-idle-timeout 0, a thread for each
// connection that ends with it, as piserver was before its threads were
// kept. A last column runs the same dialogue against piserver for a version
// whose definition is a constant, so that the server's own cost shows apart
// from the evaluation of pi1.c.
//
// usage: bench_server [SECONDS]   (time per measurement, default 2)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../aim.h"
#include "common/write_all.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace {

using pitest::Clock;

constexpr int kConcurrency[] = {1, 16, 64};
// The aims: piserver, evaluating pi1.c, serves at least this share of the
// dialogues that the fixed-reply server does, and this many times those of
// piserver with a thread for each connection.
constexpr double kAimRatio = 1.0;
constexpr double kAimOverThreadPerConnection = 1.3;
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

pi::UniqueFd Connect(uint16_t port, int source) {
  pi::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
    return pi::UniqueFd();
  }
  return fd;
}

// The minimal server, run as a child process of this program so that both
// servers are measured as processes of their own.
int RunBaselineServer() {
  signal(SIGPIPE, SIG_IGN);
  uint16_t port = 0;
  pi::UniqueFd listener = pitest::ListenLoopback(&port, SOMAXCONN);
  if (!listener) {
    std::perror("baseline server");
    return 1;
  }
  // Announced as piserver announces its port, so that one reader serves both.
  std::printf("%.*s127.0.0.1:%d\n", static_cast<int>(pitest::kListeningPrefix.size()),
              pitest::kListeningPrefix.data(), port);
  std::fflush(stdout);
  struct Connection {
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::list<std::unique_ptr<Connection>> connections;
  for (;;) {
    pi::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    connections.remove_if([](const auto& c) { return c->done.load(); });
    if (!fd) {
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_unique<Connection>();
    Connection* self = connection.get();
    self->thread = std::jthread([self, fd = std::move(fd)] {
      std::string pending;
      char chunk[4096];
      for (;;) {
        ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n <= 0) {
          break;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find("#@#ENDCOMPUTE")) != std::string::npos) {
          pending.erase(0, end + 13);
          pi::WriteAll(fd.get(), kFixedReply);
        }
      }
      self->done.store(true);
    });
    connections.push_back(std::move(connection));
  }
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
          pi::UniqueFd fd = Connect(port, i);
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
  pi::UniqueFd fd = Connect(port, 0);
  if (!fd || !pi::WriteAll(fd.get(), request) ||
      ReadUntil(fd.get(), "#@#ENDDEFINEFUNCTION").find("#@#DEFINEFUNCTION pi ") ==
          std::string::npos) {
    return false;
  }
  std::string upload = "#@#FUNCTIONDEFINITION " + text + " #@#ENDFUNCTIONDEFINITION";
  return pi::WriteAll(fd.get(), upload) &&
         ReadUntil(fd.get(), "#@#ENDRESULT").starts_with("#@#RESULT 3.14159");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && std::string_view(argv[1]) == "--baseline-server") {
    return RunBaselineServer();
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
  auto piserver = pitest::ServerProcess::StartPiserver({"--quiet"}, kWait, &error);
  auto per_connection = piserver ? pitest::ServerProcess::StartPiserver(
                                       {"--quiet", "--thread-idle-timeout", "0"}, kWait, &error)
                                 : nullptr;
  auto baseline = per_connection ? pitest::ServerProcess::Start(
                                       {"/proc/self/exe", "--baseline-server"}, kWait, &error)
                                 : nullptr;
  const std::string pi1 = pitest::ReadFile(PI_FUNCTIONS_DIR "/pi1.c");
  if (!piserver || !per_connection || !baseline || !Prepare(piserver->port(), kRequest, pi1) ||
      !Prepare(per_connection->port(), kRequest, pi1) ||
      !Prepare(piserver->port(), kConstantRequest, std::string(kConstantDefinition))) {
    std::fprintf(stderr, "bench_server: a server did not start: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "dialogues per second (connect, compute pi V 1000, result, close), median of %d rounds "
      "in %.1f s\n",
      kRounds, seconds);
  std::printf("%7s %10s %10s %10s %6s %6s %6s %6s %10s %6s\n", "clients", "baseline/s",
              "per-conn/s", "pi1.c/s", "/base", "aim", "/per-c", "aim", "constant/s", "/base");
  Figures warm = Measure(piserver->port(), kRequest, 4, 0.2);
  long failures = warm.failures + Measure(per_connection->port(), kRequest, 4, 0.2).failures;
  std::string sample = warm.sample;
  bool all_met = true;
  for (int clients : kConcurrency) {
    // The servers take turns in short rounds, and each column shows the
    // median of its rounds, so that a passing disturbance of the machine
    // weighs on all alike and on none for long.
    constexpr int kColumns = 4;
    std::vector<double> rates[kColumns];
    const std::string_view requests[kColumns] = {kRequest, kRequest, kRequest, kConstantRequest};
    const uint16_t ports[kColumns] = {baseline->port(), per_connection->port(), piserver->port(),
                                      piserver->port()};
    for (int round = 0; round < kRounds; ++round) {
      for (int column = 0; column < kColumns; ++column) {
        Figures f = Measure(ports[column], requests[column], clients, seconds / kRounds);
        failures += f.failures;
        rates[column].push_back(f.per_second);
      }
    }
    double median[kColumns];
    for (int column = 0; column < kColumns; ++column) {
      std::sort(rates[column].begin(), rates[column].end());
      median[column] = rates[column][kRounds / 2];
    }
    const double over_baseline = median[2] / median[0];
    const double over_per_connection = median[2] / median[1];
    const bool met_baseline = over_baseline >= kAimRatio;
    const bool met_per_connection = over_per_connection >= kAimOverThreadPerConnection;
    all_met = all_met && met_baseline && met_per_connection;
    std::printf("%7d %10.0f %10.0f %10.0f %6.2f %6s %6.2f %6s %10.0f %6.2f\n", clients, median[0],
                median[1], median[2], over_baseline, AimVerdict(met_baseline), over_per_connection,
                AimVerdict(met_per_connection), median[3], median[3] / median[0]);
    std::fflush(stdout);
  }
  std::printf(
      "per-conn/s: piserver --thread-idle-timeout 0 (a thread per connection, ending with it)\n"
      "aims: pi1.c/s at least %.2f of baseline/s and %.2f times per-conn/s, at every number of "
      "clients: %s\n",
      kAimRatio, kAimOverThreadPerConnection, AimVerdict(all_met));
  std::printf("piserver's reply: %s\n", sample.c_str());
  if (failures > 0) {
    std::printf("failed dialogues: %ld\n", failures);
  }
  return failures > 0 ? 1 : 0;
}
