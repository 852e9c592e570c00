// Benchmark of the client: the cost of a test against raw exchanges, the
// memory and throughput of a definition upload, both with piclient as a child
// against a minimal server on a thread of this program; and the round trip of
// an upload written in three pieces as piclient writes them, against
// piserver, beside a compute of a held version. All on 127.0.0.1.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "../figures.h"
#include "common/write_all.h"
#include "support/child.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace {

// Current-version tests in one client run, and rounds of client and baseline
// runs, made in turn and compared pair by pair.
constexpr int kTests = 2000;
constexpr int kRounds = 9;
// Runs of each definition upload (odd, for a median).
constexpr int kUploadRounds = 5;
// Sizes of the small and the large definition file, in bytes.
constexpr long kSmallFile = 1024;
constexpr long kLargeFile = 64L * 1024 * 1024;
// The aims: the client's run at most this many times the raw baseline's, and
// its peak memory the same within this many KiB for the small and the large
// upload (it streams a definition, whatever its size).
constexpr double kAimRatio = 1.10;
constexpr long kAimMemoryKiB = 100;
// Pairs of an upload dialogue and a held version's compute, made in turn; the
// aim: the upload at most this many times the compute.
constexpr int kRoundTripPairs = 15;
constexpr double kAimUploadOverCompute = 5.0;
// Longest a child may run, and longest the server waits for one event, in
// milliseconds; past them the bench gives up.
constexpr int kChildLimitMs = 120000;
constexpr int kServerWaitMs = 10000;

// First argument of the baseline run, which this program starts itself.
const char kBaselineFlag[] = "--baseline";

const char kResult[] = "#@#RESULT 3.141593 #@#ENDRESULT";
const char kDefinitionRequest[] = "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION";
const char kComputeEnd[] = "#@#ENDCOMPUTE";
const char kUploadEnd[] = " #@#ENDFUNCTIONDEFINITION";

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Readable(int fd, int timeout_ms) {
  return pitest::WaitReadable(fd, pitest::After(std::chrono::milliseconds(timeout_ms)));
}

// Waits for a connect in progress to finish, as the client does: one poll.
bool Writable(int fd, int timeout_ms) {
  pollfd entry = {fd, POLLOUT, 0};
  return poll(&entry, 1, timeout_ms) == 1;
}

// Reads from the connection until the tag has come, for any amount of data;
// false on close, error or timeout.
bool ReadUntil(int fd, const char* tag, int timeout_ms) {
  return pitest::SkipUntil(fd, tag, pitest::After(std::chrono::milliseconds(timeout_ms)));
}

// A minimal server: answers every compute request with a fixed result, or in
// upload mode with the definition request for version 1, then takes the
// upload and answers it with the result. Serves one connection at a time.
class MiniServer {
 public:
  explicit MiniServer(bool upload) : upload_(upload) {
    listener_ = pitest::ListenLoopback(&port_, 64);
    thread_ = std::thread([this] { Serve(); });
  }
  ~MiniServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const {
    return port_;
  }
  // Seconds between sending the definition request and the end of the
  // upload, in upload mode.
  double upload_seconds() const {
    return upload_seconds_;
  }
  // Connections served to their end so far.
  int finished() const {
    return finished_;
  }

 private:
  void Serve() {
    while (!stop_) {
      if (!Readable(listener_.get(), 100)) {
        continue;
      }
      int peer = accept(listener_.get(), nullptr, nullptr);
      if (peer < 0) {
        continue;
      }
      if (ReadUntil(peer, kComputeEnd, kServerWaitMs)) {
        if (upload_) {
          send(peer, kDefinitionRequest, strlen(kDefinitionRequest), MSG_NOSIGNAL);
          double start = Seconds();
          if (ReadUntil(peer, kUploadEnd, kChildLimitMs)) {
            upload_seconds_ = Seconds() - start;
            send(peer, kResult, strlen(kResult), MSG_NOSIGNAL);
          }
        } else {
          send(peer, kResult, strlen(kResult), MSG_NOSIGNAL);
        }
        char rest[256];
        while (Readable(peer, kServerWaitMs) && read(peer, rest, sizeof rest) > 0) {
        }
      }
      close(peer);
      ++finished_;
    }
  }

  bool upload_;
  pi::UniqueFd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  double upload_seconds_ = 0;
  std::atomic<int> finished_{0};
  std::thread thread_;
};

// Runs the child started with argv and options to its end, at most
// kChildLimitMs (it is killed past that). Returns its exit status (-1 when it
// was killed or not started) and fills its resource usage.
int RunChild(const std::vector<std::string>& argv, const pitest::ChildOptions& options,
             rusage* usage) {
  pitest::ChildResult run =
      pitest::RunChild(argv, options, std::chrono::milliseconds(kChildLimitMs));
  *usage = run.usage;
  return run.status.value_or(-1);
}

// Runs piclient against the port with the input file as standard input, in
// the directory, its output thrown away. Returns the wall time in seconds;
// fills the peak resident memory in KiB and the exit status.
double RunClient(int port, const std::string& input, const std::string& dir, long* max_rss_kib,
                 int* status) {
  pitest::ChildOptions options;
  options.dir = dir;
  options.input_file = input;
  options.collect = false;
  double start = Seconds();
  rusage usage = {};
  *status = RunChild({PICLIENT_PATH, "127.0.0.1", std::to_string(port)}, options, &usage);
  double seconds = Seconds() - start;
  *max_rss_kib = usage.ru_maxrss;
  return seconds;
}

// The same exchanges as the client's tests with raw system calls and no
// judging: connect, write the compute request, read up to the end tag,
// close. With bounded set, each exchange also makes the system calls that
// the client's bounds and trace line cost: the send timeout that bounds the
// writes, the connect made non-blocking and awaited with poll and SO_ERROR
// when it does not complete at once, a poll before each read and one write
// of the trace line to /dev/null. Returns 0, or 1 when a connection fails.
int Exchange(int port, int exchanges, bool bounded) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const char request[] = "#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE";
  const char trace[] = "\t sending #@#COMPUTE pi 1 1000 #@#ENDCOMPUTE\n";
  int null = open("/dev/null", O_WRONLY);
  for (int i = 0; i < exchanges; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (bounded) {
      timeval bound = {10, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || !Writable(fd, kServerWaitMs) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
          return 1;
        }
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return 1;
    }
    if (bounded) {
      (void)!write(null, trace, sizeof trace - 1);
    }
    (void)!write(fd, request, sizeof request - 1);
    char reply[500];
    int got = 0;
    for (;;) {
      if (bounded && !Readable(fd, kServerWaitMs)) {
        break;
      }
      ssize_t n = read(fd, reply + got, sizeof reply - 1 - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<int>(n);
      reply[got] = '\0';
      if (strstr(reply, "#@#ENDRESULT") != nullptr) {
        break;
      }
    }
    close(fd);
  }
  return 0;
}

// Runs the exchanges in a process of their own, started like the client's
// (this program again, by fork and exec), so that both pay the same start.
// Returns the wall time in seconds and fills the exit status.
double RunBaseline(int port, int exchanges, bool bounded, int* status) {
  pitest::ChildOptions options;
  options.collect = false;
  double start = Seconds();
  rusage usage = {};
  *status = RunChild({"/proc/self/exe", kBaselineFlag, std::to_string(port),
                      std::to_string(exchanges), bounded ? "1" : "0"},
                     options, &usage);
  return Seconds() - start;
}

// A memory figure of a running process in KiB from /proc/<pid>/status (its
// own since its exec): VmHWM is the peak resident memory, RssAnon the
// anonymous part resident now. -1 when it can't be read.
long StatusKib(pid_t pid, const char* field) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    return -1;
  }
  long kib = -1;
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) {
    size_t length = strlen(field);
    if (strncmp(line, field, length) == 0 && line[length] == ':') {
      sscanf(line + length + 1, "%ld", &kib);
      break;
    }
  }
  fclose(file);
  return kib;
}

// Runs piclient for one new-version test ("1 1" on a pipe) in the directory
// against the server, reads its peak memory while it waits for the next
// command, then ends it with "0". Fills the high-water mark and ru_maxrss in
// KiB and returns its exit status (-1 when killed or the test did not end).
int RunUpload(const MiniServer& server, const std::string& dir, long* hwm_kib, long* anon_kib,
              long* max_rss_kib) {
  pitest::ChildOptions options;
  options.dir = dir;
  options.open_input = true;
  options.collect = false;
  pitest::Child child;
  std::string error;
  if (!child.Start({PICLIENT_PATH, "127.0.0.1", std::to_string(server.port())}, options, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  auto deadline = pitest::After(std::chrono::milliseconds(kChildLimitMs));
  child.WriteInput("1 1\n");
  while (server.finished() < 1 && pitest::Clock::now() < deadline) {
    usleep(1000);
  }
  *hwm_kib = StatusKib(child.pid(), "VmHWM");
  *anon_kib = StatusKib(child.pid(), "RssAnon");
  child.WriteInput("0\n");
  child.CloseInput();
  pitest::ChildResult run = child.Finish(deadline);
  *max_rss_kib = run.usage.ru_maxrss;
  return server.finished() < 1 ? -1 : run.status.value_or(-1);
}

void WriteFile(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "w");
  fputs(content.c_str(), file);
  fclose(file);
}

// A definition file of the given size: a short definition, then comment
// lines up to the size.
void WriteDefinition(const std::string& path, long size) {
  FILE* file = fopen(path.c_str(), "w");
  std::string line = "/* " + std::string(60, 'x') + " */\n";
  long written = 0;
  while (written + static_cast<long>(line.size()) <= size) {
    fputs(line.c_str(), file);
    written += static_cast<long>(line.size());
  }
  fputs(std::string(static_cast<size_t>(size - written), ' ').c_str(), file);
  fclose(file);
}

// A connection to 127.0.0.1:port made as the client makes its own: a plain
// blocking socket, Nagle's algorithm left on. Invalid on failure.
pi::UniqueFd ConnectAsClient(uint16_t port) {
  pi::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return pi::UniqueFd();
  }
  return fd;
}

std::string ComputeRequest(int version) {
  return "#@#COMPUTE pi " + std::to_string(version) + " 1000 #@#ENDCOMPUTE";
}

bool IsPiResult(const std::string& reply) {
  return reply.starts_with("#@#RESULT 3.14") && reply.ends_with("#@#ENDRESULT");
}

// One dialogue of a held version: connect, the compute request, the result,
// close. Its wall time in seconds, or -1 when the reply is not the result.
double HeldCompute(uint16_t port, int version) {
  const auto deadline = pitest::After(std::chrono::milliseconds(kServerWaitMs));
  const double start = Seconds();
  pi::UniqueFd fd = ConnectAsClient(port);
  if (!fd || !pi::WriteAll(fd.get(), ComputeRequest(version)) ||
      !IsPiResult(pitest::ReadUntil(fd.get(), "#@#ENDRESULT", deadline))) {
    return -1;
  }
  fd = pi::UniqueFd();
  return Seconds() - start;
}

// One dialogue of a version the server does not hold: connect, the compute
// request, the definition request, the upload of body in three writes (head,
// body, tail) as the client writes a definition that fits one piece, the
// result, close. Its wall time in seconds, or -1 when a reply is not the one
// expected.
double UploadDialogue(uint16_t port, int version, const std::string& body) {
  const auto deadline = pitest::After(std::chrono::milliseconds(kServerWaitMs));
  const std::string request = "#@#DEFINEFUNCTION pi " + std::to_string(version) + " ";
  const double start = Seconds();
  pi::UniqueFd fd = ConnectAsClient(port);
  if (!fd || !pi::WriteAll(fd.get(), ComputeRequest(version)) ||
      !pitest::ReadUntil(fd.get(), "#@#ENDDEFINEFUNCTION", deadline).starts_with(request) ||
      !pi::WriteAll(fd.get(), "#@#FUNCTIONDEFINITION ") || !pi::WriteAll(fd.get(), body) ||
      !pi::WriteAll(fd.get(), " #@#ENDFUNCTIONDEFINITION") ||
      !IsPiResult(pitest::ReadUntil(fd.get(), "#@#ENDRESULT", deadline))) {
    return -1;
  }
  fd = pi::UniqueFd();
  return Seconds() - start;
}

// (c) The upload round trip against a held version's compute, made in turn
// against one piserver, each upload of a version of its own. Returns the
// number of dialogues that failed.
int MeasureRoundTrip() {
  printf(
      "upload round trip against piserver: connect, compute request, definition request,\n"
      "  pi1.c in three writes (head, body, tail), result, close; beside a held version's\n"
      "  compute (connect, request, result, close); %d pairs in turn\n",
      kRoundTripPairs);
  if (pitest::PiserverPath().empty()) {
    printf("  not measured: this build has no piserver\n");
    return 0;
  }
  std::string error;
  auto server = pitest::ServerProcess::StartPiserver(
      {"--quiet"}, std::chrono::milliseconds(kServerWaitMs), &error);
  const std::string body = pitest::ReadFile(PI_FUNCTIONS_DIR "/pi1.c");
  if (!server || body.empty()) {
    printf("  not measured: %s\n", server ? "pi1.c cannot be read" : error.c_str());
    return 1;
  }
  // Version 1 is held from here on; the uploads take 3, 5, 7, ...
  if (UploadDialogue(server->port(), 1, body) < 0 || HeldCompute(server->port(), 1) < 0) {
    printf("  not measured: piserver did not take the first upload\n");
    return 1;
  }
  std::vector<double> uploads, computes;
  int failures = 0;
  for (int pair = 0; pair < kRoundTripPairs; ++pair) {
    const double upload = UploadDialogue(server->port(), 3 + 2 * pair, body);
    const double compute = HeldCompute(server->port(), 1);
    if (upload < 0 || compute < 0) {
      ++failures;
      continue;
    }
    uploads.push_back(upload);
    computes.push_back(compute);
  }
  bench::PrintFigure("upload dialogue", bench::Scaled(bench::Summarize(uploads), 1e3), "%.3f",
                     " ms");
  bench::PrintFigure("held compute dialogue", bench::Scaled(bench::Summarize(computes), 1e3),
                     "%.3f", " ms");
  bench::PrintAim("upload / held compute", bench::PairedRatios(uploads, computes),
                  bench::AtMost(kAimUploadOverCompute), "%.1f", " times");
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], kBaselineFlag) == 0) {
    return Exchange(atoi(argv[2]), atoi(argv[3]), strcmp(argv[4], "1") == 0);
  }
  char pattern[] = "/tmp/bench_client.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = pattern;
  int failures = 0;

  // (a) Current-version tests against raw exchanges.
  {
    std::string input = dir + "/tests.txt";
    std::string commands = "1 1\n";
    for (int i = 0; i < kTests; ++i) {
      commands += "1 0\n";
    }
    commands += "0\n";
    WriteFile(input, commands);
    MiniServer server(false);
    std::vector<double> client, baseline, bounded;
    for (int round = 0; round < kRounds; ++round) {
      long rss = 0;
      int status = 0;
      client.push_back(RunClient(server.port(), input, dir, &rss, &status));
      failures += status != 0;
      baseline.push_back(RunBaseline(server.port(), kTests + 1, false, &status));
      failures += status != 0;
      bounded.push_back(RunBaseline(server.port(), kTests + 1, true, &status));
      failures += status != 0;
    }
    printf(
        "current-version tests: %d in one client run (plus the first new-version test),\n"
        "  %d rounds of the three in turn; us per test or exchange\n",
        kTests, kRounds);
    const double per_test = 1e6 / (kTests + 1);
    bench::PrintFigure("client", bench::Scaled(bench::Summarize(client), per_test), "%.1f", " us");
    bench::PrintFigure("baseline (raw system calls, own process)",
                       bench::Scaled(bench::Summarize(baseline), per_test), "%.1f", " us");
    bench::PrintFigure("bounded (raw plus the client's bound calls)",
                       bench::Scaled(bench::Summarize(bounded), per_test), "%.1f", " us");
    bench::PrintAim("client / baseline", bench::PairedRatios(client, baseline),
                    bench::AtMost(kAimRatio), "%.3f");
    bench::PrintFigure("client / bounded (its cost beyond them)",
                       bench::PairedRatios(client, bounded), "%.3f");
  }

  // (b) Peak memory of a definition upload, small against large, and the
  // throughput of the large one; each size runs kUploadRounds times, in turn.
  {
    const long sizes[2] = {kSmallFile, kLargeFile};
    std::vector<double> hwm[2], anon[2], rss[2], throughput;
    for (int i = 0; i < 2; ++i) {
      std::filesystem::create_directory(dir + "/upload" + std::to_string(i));
      WriteDefinition(dir + "/upload" + std::to_string(i) + "/pi1.c", sizes[i]);
    }
    for (int round = 0; round < kUploadRounds; ++round) {
      for (int i = 0; i < 2; ++i) {
        MiniServer server(true);
        long figures[3] = {0, 0, 0};
        failures += RunUpload(server, dir + "/upload" + std::to_string(i), &figures[0], &figures[1],
                              &figures[2]) != 0;
        hwm[i].push_back(static_cast<double>(figures[0]));
        anon[i].push_back(static_cast<double>(figures[1]));
        rss[i].push_back(static_cast<double>(figures[2]));
        if (i == 1 && server.upload_seconds() > 0) {
          throughput.push_back(sizes[1] / server.upload_seconds() / 1e6);
        }
      }
    }
    printf("definition upload, peak resident memory of the client, %d runs of each in turn\n",
           kUploadRounds);
    for (int i = 0; i < 2; ++i) {
      char label[3][80];
      snprintf(label[0], sizeof label[0], "pi1.c of %ld bytes: VmHWM", sizes[i]);
      snprintf(label[1], sizeof label[1], "pi1.c of %ld bytes: RssAnon", sizes[i]);
      snprintf(label[2], sizeof label[2], "pi1.c of %ld bytes: ru_maxrss", sizes[i]);
      bench::PrintFigure(label[0], bench::Summarize(hwm[i]), "%.0f", " KiB");
      bench::PrintFigure(label[1], bench::Summarize(anon[i]), "%.0f", " KiB");
      bench::PrintFigure(label[2], bench::Summarize(rss[i]), "%.0f", " KiB");
    }
    bench::PrintAim("large - small: VmHWM", bench::PairedDifferences(hwm[1], hwm[0]),
                    bench::Within(kAimMemoryKiB), "%.0f", " KiB");
    bench::PrintFigure("large - small: ru_maxrss", bench::PairedDifferences(rss[1], rss[0]), "%.0f",
                       " KiB");
    printf(
        "  (RssAnon is the client's own memory; the peaks also count pages of shared\n"
        "  libraries, which vary by about 100 KiB from run to run on a busy machine)\n");
    char label[80];
    snprintf(label, sizeof label, "upload throughput, %ld bytes", sizes[1]);
    bench::PrintFigure(label, bench::Summarize(throughput), "%.1f", " MB/s (10^6 bytes)");
  }

  // (c) The upload round trip against piserver.
  failures += MeasureRoundTrip();

  std::filesystem::remove_all(dir);
  if (failures != 0) {
    printf("%d runs did not end normally\n", failures);
    return 1;
  }
  return 0;
}
