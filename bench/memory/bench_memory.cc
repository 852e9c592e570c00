// piserver's resident memory through a flood of large uploads and after it.
// Each round, 100 clients at once ask for a new version and upload a
// definition of about 1 MiB (`double s = 0;` then `s = s + 1;` repeated),
// so that the store fills within the first rounds and the later uploads are
// compiled and then refused with Server full. The resident size is read
// after each round and again 10 s after the last.
//
// The aims: after the rounds, resident memory stays within what the server
// may hold by its bounds: the store's budget, the budget of unfinished
// messages, and each compilation slot at the peak of one compilation
// (measured first, on a server of its own, as the rise of its peak resident
// size over one upload) plus 64 MB; 10 s after the last round it is back
// within the bytes the store holds plus 64 MB.
//
// usage: bench_memory [ROUNDS [UPLOADS]]   (default 5 rounds of 100)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../aim.h"
#include "common/write_all.h"
#include "support/net.h"
#include "support/proc.h"
#include "support/server_process.h"

namespace {

using pi::UniqueFd;
using pitest::Clock;

constexpr int kDefaultRounds = 5;
constexpr int kDefaultUploads = 100;
// The size of one upload's text.
constexpr std::size_t kUploadBytes = std::size_t{1} << 20;
// piserver's own defaults, which the flood runs under.
constexpr std::size_t kStoreBudget = std::size_t{256} << 20;
constexpr std::size_t kPendingBudget = std::size_t{64} << 20;
constexpr int kCompileSlots = 4;
// What the aims allow beyond the bounds: the program, its threads' stacks
// in use and the allocator's own bookkeeping.
constexpr std::size_t kMargin = std::size_t{64} << 20;
// How long after the last round memory must be back.
constexpr std::chrono::seconds kSettle{10};
// Bound of every wait for a reply or for a server to start; a round of 100
// uploads compiled four at a time ends well within it.
constexpr std::chrono::milliseconds kWait{120'000};

constexpr double kMiB = 1024.0 * 1024.0;

std::string Upload() {
  std::string text = "double pi(int N) {\n  double s = 0;\n";
  constexpr std::string_view kStep = "  s = s + 1;\n";
  constexpr std::string_view kEnd = "  return s;\n}\n";
  while (text.size() + kStep.size() + kEnd.size() + 40 < kUploadBytes) {
    text += kStep;
  }
  text += kEnd;
  return "#@#FUNCTIONDEFINITION " + text + " #@#ENDFUNCTIONDEFINITION";
}

std::string Compute(int version) {
  return "#@#COMPUTE pi " + std::to_string(version) + " 1 #@#ENDCOMPUTE";
}

// Replies to one round, by kind.
struct Tally {
  std::atomic<int> result{0};
  std::atomic<int> full{0};
  std::atomic<int> busy{0};
  // Anything else: mostly an upload the server refused (Server busy, by the
  // budget of unfinished messages) and closed while it was still being
  // sent, so that the reset came before its reply could be read.
  std::atomic<int> other{0};
};

// One client: asks for version, uploads when asked to, and counts the reply.
void UploadOne(uint16_t port, int version, const std::string& upload, Tally* tally) {
  const auto deadline = pitest::After(kWait);
  UniqueFd fd = pitest::ConnectLoopback(port);
  std::string reply;
  if (fd && pi::WriteAll(fd.get(), Compute(version))) {
    reply = pitest::ReadUntilAny(fd.get(), {"#@#ENDDEFINEFUNCTION", "#@#ENDERROR"}, deadline);
    if (reply.find("#@#DEFINEFUNCTION") != std::string::npos && pi::WriteAll(fd.get(), upload)) {
      reply = pitest::ReadUntilAny(fd.get(), {"#@#ENDRESULT", "#@#ENDERROR"}, deadline);
    }
  }
  if (reply.starts_with("#@#RESULT")) {
    ++tally->result;
  } else if (reply.find("Server full") != std::string::npos) {
    ++tally->full;
  } else if (reply.find("Server busy") != std::string::npos) {
    ++tally->busy;
  } else {
    ++tally->other;
  }
}

void RunRound(uint16_t port, int first_version, int uploads, const std::string& upload,
              Tally* tally) {
  std::vector<std::jthread> clients;
  clients.reserve(uploads);
  for (int i = 0; i < uploads; ++i) {
    clients.emplace_back(UploadOne, port, first_version + i, std::cref(upload), tally);
  }
}

std::unique_ptr<pitest::ServerProcess> Start() {
  std::string error;
  auto server = pitest::ServerProcess::StartPiserver({}, std::chrono::milliseconds(5000), &error);
  if (!server) {
    std::fprintf(stderr, "bench_memory: piserver: %s\n", error.c_str());
    std::exit(1);
  }
  return server;
}

void Stop(pitest::ServerProcess& server) {
  server.Signal(SIGTERM);
  server.WaitExit(std::chrono::milliseconds(5000));
}

// The bytes the store holds by the last "the store holds N" of the log (a
// refused upload's line), or -1 when no upload was refused.
double StoredBytes(const std::string& log) {
  constexpr std::string_view kHolds = "the store holds ";
  std::size_t at = log.rfind(kHolds);
  return at == std::string::npos ? -1.0 : std::strtod(log.c_str() + at + kHolds.size(), nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
  const int uploads = argc > 2 ? std::atoi(argv[2]) : kDefaultUploads;
  if (rounds < 1 || uploads < 1) {
    std::fprintf(stderr, "usage: bench_memory [ROUNDS [UPLOADS]]\n");
    return 2;
  }
  const std::string upload = Upload();

  // The peak of one compilation, on a server of its own.
  double compile_peak = 0;
  {
    auto server = Start();
    const std::size_t before = pitest::ResidentBytes(server->pid());
    Tally tally;
    UploadOne(server->port(), 1, upload, &tally);
    compile_peak =
        static_cast<double>(pitest::PeakResidentBytes(server->pid())) - static_cast<double>(before);
    Stop(*server);
  }
  std::printf("upload %.2f MiB; one compilation peaks at %.1f MiB resident\n",
              static_cast<double>(upload.size()) / kMiB, compile_peak / kMiB);

  auto server = Start();
  std::printf("%-8s %8s %6s %6s %6s %6s\n", "round", "RSS MiB", "stored", "full", "busy", "other");
  std::printf("%-8s %8.1f\n", "start",
              static_cast<double>(pitest::ResidentBytes(server->pid())) / kMiB);
  double after_rounds = 0;
  for (int round = 0; round < rounds; ++round) {
    Tally tally;
    RunRound(server->port(), 1 + round * uploads, uploads, upload, &tally);
    after_rounds = static_cast<double>(pitest::ResidentBytes(server->pid()));
    std::printf("%-8d %8.1f %6d %6d %6d %6d\n", round + 1, after_rounds / kMiB, tally.result.load(),
                tally.full.load(), tally.busy.load(), tally.other.load());
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(kSettle);
  const double settled = static_cast<double>(pitest::ResidentBytes(server->pid()));
  double stored = StoredBytes(server->Log());
  if (stored < 0) {
    stored = static_cast<double>(kStoreBudget);
  }
  std::printf("%-8s %8.1f   (%lld s after the last round)\n", "settled", settled / kMiB,
              static_cast<long long>(kSettle.count()));
  Stop(*server);

  const double bound =
      static_cast<double>(kStoreBudget + kPendingBudget + kMargin) + kCompileSlots * compile_peak;
  const double settled_bound = stored + static_cast<double>(kMargin);
  std::printf(
      "after the rounds: %.1f MiB, aim <= %.1f MiB (store %zu + pending %zu + %d "
      "slots x %.1f + 64 MiB): %s\n",
      after_rounds / kMiB, bound / kMiB, kStoreBudget >> 20, kPendingBudget >> 20, kCompileSlots,
      compile_peak / kMiB, AimVerdict(after_rounds <= bound));
  std::printf("%lld s after: %.1f MiB, aim <= %.1f MiB (stored %.1f + 64 MiB): %s\n",
              static_cast<long long>(kSettle.count()), settled / kMiB, settled_bound / kMiB,
              stored / kMiB, AimVerdict(settled <= settled_bound));
  return 0;
}
