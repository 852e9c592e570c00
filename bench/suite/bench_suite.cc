// Benchmark of pisuite: the wall time of the whole suite (its nine cases)
// through pisuite and its relay, and of piclient fed the same commands
// directly, each against a freshly started piserver, in turn; pisuite's own
// overhead is the difference of each pair. And the peak memory of pisuite
// during a run with a 1 MiB definition upload, beside a run with the bundled
// definitions. And the wall time of the deep cases against the pauses they
// impose.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../figures.h"
#include "deep_run.h"
#include "reference.h"
#include "support/child.h"
#include "support/files.h"

namespace {

// Runs of each side (odd, for a median), and of each memory run.
constexpr int kRounds = 15;
constexpr int kMemoryRounds = 3;
// The aim: pisuite's overhead, its time for the suite less piclient direct's
// for the same commands, at most this many milliseconds.
constexpr double kAimOverheadMs = 5.0;
// The aim of the deep cases: wall time at most this factor of the pauses
// they impose, plus this slack.
constexpr double kDeepAimFactor = 1.5;
constexpr double kDeepAimSlackSeconds = 1;
// Size of the large definition file, in bytes.
constexpr size_t kLargeDefinition = 1 << 20;
// Longest message the server takes in the memory run: room for the upload.
constexpr const char* kServerMaxMessage = "4194304";
// Longest one child may run, in seconds; past it the bench gives up.
constexpr int kChildLimitSeconds = 120;

// The commands of the whole suite, as pisuite sends them, then the end.
constexpr char kSuiteCommands[] = "1 1\n1 0\n1 1\n1 0\n2 0\n2 1\n2 2\n2 3\n2 4\n0\n";

struct ChildRun {
  double seconds = 0;
  int status = -1;
  long max_rss_kib = 0;
};

// Runs argv in dir with stdin from the file `input` (or none) and its
// output thrown away; the wall time, status and peak memory.
ChildRun Run(const std::vector<std::string>& args, const std::string& dir,
             const std::string& input) {
  pitest::ChildOptions options;
  options.dir = dir;
  options.input_file = input;
  options.collect = false;
  auto start = std::chrono::steady_clock::now();
  pitest::ChildResult result =
      pitest::RunChild(args, options, std::chrono::seconds(kChildLimitSeconds));
  ChildRun run;
  if (!result.status) {
    return run;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = *result.status;
  run.max_rss_kib = result.usage.ru_maxrss;
  return run;
}

// One side of the comparison against a fresh server; -1 when it failed.
double TimeOnce(bool through_pisuite, const std::string& commands_file) {
  std::string error;
  auto server = pisuite::ReferenceServer::Start(PISERVER_PATH, &error);
  if (!server) {
    std::fprintf(stderr, "bench_suite: %s\n", error.c_str());
    return -1;
  }
  const std::string port = std::to_string(server->port());
  ChildRun run = through_pisuite
                     ? Run({PISUITE_PATH, "--client", PICLIENT_PATH, "--definitions",
                            PI_FUNCTIONS_DIR, "--only", "pi/*,error/*", "127.0.0.1", port},
                           PI_FUNCTIONS_DIR, "")
                     : Run({PICLIENT_PATH, "127.0.0.1", port}, PI_FUNCTIONS_DIR, commands_file);
  return run.status == 0 ? run.seconds : -1;
}

// pisuite's peak memory for pi/new-version-odd with the definitions in dir.
long PeakKib(const std::string& dir) {
  std::string error;
  auto server =
      pisuite::ReferenceServer::Start(PISERVER_PATH, &error, {"--max-message", kServerMaxMessage});
  if (!server) {
    std::fprintf(stderr, "bench_suite: %s\n", error.c_str());
    return -1;
  }
  ChildRun run = Run({PISUITE_PATH, "--client", PICLIENT_PATH, "--definitions", dir, "--only",
                      "pi/new-version-odd", "127.0.0.1", std::to_string(server->port())},
                     dir, "");
  return run.status == 0 ? run.max_rss_kib : -1;
}

// The deep cases without --slow against a fresh piserver, in this process:
// their wall time against the pauses they impose (gaps between writes,
// pauses, graces, expired bounds of INFO replies). False when the run
// failed or a MUST or SHOULD case did not pass.
bool DeepSuite() {
  std::string error;
  auto server = pisuite::ReferenceServer::Start(PISERVER_PATH, &error);
  if (!server) {
    std::fprintf(stderr, "bench_suite: %s\n", error.c_str());
    return false;
  }
  pisuite::DeepSettings settings;
  settings.server.sin_family = AF_INET;
  settings.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  settings.server.sin_port = htons(server->port());
  settings.definitions = PI_FUNCTIONS_DIR;
  pisuite::SuiteResult result;
  auto start = std::chrono::steady_clock::now();
  pisuite::RunDeepCases(settings, pisuite::PlanDeepCases({}, false), {}, &result);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double paused = 0;
  bool passed = !result.cases.empty();
  for (const pisuite::CaseResult& c : result.cases) {
    paused += c.paused;
    passed = passed && (c.status == pisuite::Status::kPass || c.status == pisuite::Status::kInfo);
  }
  double aim = kDeepAimFactor * paused + kDeepAimSlackSeconds;
  std::printf(
      "deep cases without --slow, %zu cases, one run against a fresh piserver: %.2f s wall, "
      "%.2f s of pauses they impose (aim: at most %.1f x + %.0f s = %.2f s) %s%s\n",
      result.cases.size(), wall, paused, kDeepAimFactor, kDeepAimSlackSeconds, aim,
      AimVerdict(wall <= aim), passed ? "" : "; a MUST or SHOULD case did not pass");
  return passed;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path work = fs::temp_directory_path() / ("bench_suite-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string commands = (work / "commands.txt").string();
  std::ofstream(commands) << kSuiteCommands;

  std::vector<double> suite_times;
  std::vector<double> direct_times;
  for (int round = 0; round < kRounds; ++round) {
    double a = TimeOnce(true, commands);
    double b = TimeOnce(false, commands);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "bench_suite: a run failed\n");
      fs::remove_all(work);
      return 1;
    }
    suite_times.push_back(a);
    direct_times.push_back(b);
  }
  std::printf(
      "whole suite (pisuite's nine cases), each run against a fresh piserver, %d pairs in turn\n",
      kRounds);
  bench::PrintFigure("pisuite through piclient, with its relay",
                     bench::Scaled(bench::Summarize(suite_times), 1e3), "%.1f", " ms");
  bench::PrintFigure("piclient direct, the same commands",
                     bench::Scaled(bench::Summarize(direct_times), 1e3), "%.1f", " ms");
  bench::PrintFigure("pisuite / piclient direct", bench::PairedRatios(suite_times, direct_times));
  bench::PrintAim("pisuite's overhead (pisuite - direct)",
                  bench::Scaled(bench::PairedDifferences(suite_times, direct_times), 1e3),
                  bench::AtMost(kAimOverheadMs), "%.1f", " ms");

  // The large definition: pi1.c with a comment that makes it 1 MiB.
  const std::string large = (work / "large").string();
  fs::create_directories(large);
  std::string pi1 = pitest::ReadFile(std::string(PI_FUNCTIONS_DIR) + "/pi1.c");
  std::string padding = "/*";
  padding.append(kLargeDefinition - pi1.size() - 5, 'x');
  padding.append("*/\n");
  std::ofstream(large + "/pi1.c") << padding << pi1;
  fs::copy_file(std::string(PI_FUNCTIONS_DIR) + "/pi0.c", large + "/pi0.c");
  std::vector<double> small_kib, large_kib;
  bool failed = false;
  for (int round = 0; round < kMemoryRounds; ++round) {
    const long small = PeakKib(PI_FUNCTIONS_DIR);
    const long big = PeakKib(large);
    failed = failed || small < 0 || big < 0;
    small_kib.push_back(static_cast<double>(small));
    large_kib.push_back(static_cast<double>(big));
  }
  std::printf(
      "pisuite peak memory (largest of pisuite and piclient), new-version test, %d runs of "
      "each in turn\n",
      kMemoryRounds);
  bench::PrintFigure("with pi1.c", bench::Summarize(small_kib), "%.0f", " KiB");
  bench::PrintFigure("with a 1 MiB pi1.c", bench::Summarize(large_kib), "%.0f", " KiB");
  fs::remove_all(work);
  failed = !DeepSuite() || failed;
  return failed ? 1 : 0;
}
