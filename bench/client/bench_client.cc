// Benchmark of the client: the cost of a test against raw exchanges, and the
// memory and throughput of a definition upload. Runs piclient as a child
// against a minimal server on a thread of this program, on 127.0.0.1.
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

#include "../aim.h"
#include "support/child.h"
#include "support/net.h"

namespace {

// Current-version tests in one client run, and rounds of client and baseline
// runs (the best of each is compared).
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
    double best_client = 1e9, best_baseline = 1e9, best_bounded = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      long rss = 0;
      int status = 0;
      best_client = std::min(best_client, RunClient(server.port(), input, dir, &rss, &status));
      failures += status != 0;
      best_baseline =
          std::min(best_baseline, RunBaseline(server.port(), kTests + 1, false, &status));
      failures += status != 0;
      best_bounded = std::min(best_bounded, RunBaseline(server.port(), kTests + 1, true, &status));
      failures += status != 0;
    }
    printf("current-version tests: %d in one client run (plus the first new-version test)\n",
           kTests);
    printf("  client   %8.3f s  (%6.1f us per test, best of %d)\n", best_client,
           best_client / (kTests + 1) * 1e6, kRounds);
    printf(
        "  baseline %8.3f s  (%6.1f us per exchange, raw system calls, no judging,"
        " own process)\n",
        best_baseline, best_baseline / (kTests + 1) * 1e6);
    printf(
        "  bounded  %8.3f s  (%6.1f us per exchange, raw, plus the client's bound and trace"
        " system calls)\n",
        best_bounded, best_bounded / (kTests + 1) * 1e6);
    const double ratio = best_client / best_baseline;
    printf("  ratio client/baseline %.3f  (aim: at most %.2f) %s\n", ratio, kAimRatio,
           AimVerdict(ratio <= kAimRatio));
    printf("  ratio client/bounded  %.3f  (the client's own cost beyond its system calls)\n",
           best_client / best_bounded);
  }

  // (b) Peak memory of a definition upload, small against large, and the
  // throughput of the large one.
  {
    long rss[2] = {0, 0};
    long hwm[2] = {0, 0};
    long anon[2] = {0, 0};
    double seconds[2] = {0, 0};
    const long sizes[2] = {kSmallFile, kLargeFile};
    // Each size runs kUploadRounds times, interleaved; the medians are shown.
    long runs[2][3][kUploadRounds] = {};
    double upload_runs[kUploadRounds] = {};
    for (int i = 0; i < 2; ++i) {
      std::filesystem::create_directory(dir + "/upload" + std::to_string(i));
      WriteDefinition(dir + "/upload" + std::to_string(i) + "/pi1.c", sizes[i]);
    }
    for (int round = 0; round < kUploadRounds; ++round) {
      for (int i = 0; i < 2; ++i) {
        MiniServer server(true);
        failures += RunUpload(server, dir + "/upload" + std::to_string(i), &runs[i][0][round],
                              &runs[i][1][round], &runs[i][2][round]) != 0;
        if (i == 1) {
          upload_runs[round] = server.upload_seconds();
        }
      }
    }
    for (int i = 0; i < 2; ++i) {
      for (auto& figure : runs[i]) {
        std::sort(figure, figure + kUploadRounds);
      }
      hwm[i] = runs[i][0][kUploadRounds / 2];
      anon[i] = runs[i][1][kUploadRounds / 2];
      rss[i] = runs[i][2][kUploadRounds / 2];
    }
    std::sort(upload_runs, upload_runs + kUploadRounds);
    seconds[1] = upload_runs[kUploadRounds / 2];
    printf("definition upload, peak resident memory of the client (median of %d runs)\n",
           kUploadRounds);
    for (int i = 0; i < 2; ++i) {
      printf("  pi1.c of %8ld bytes: VmHWM %5ld KiB (RssAnon %4ld KiB), ru_maxrss %5ld KiB\n",
             sizes[i], hwm[i], anon[i], rss[i]);
    }
    const long difference = hwm[1] - hwm[0];
    printf("  difference: VmHWM %ld KiB, ru_maxrss %ld KiB (aim: VmHWM within %ld KiB) %s\n",
           difference, rss[1] - rss[0], kAimMemoryKiB,
           AimVerdict(std::labs(difference) <= kAimMemoryKiB));
    printf(
        "  (RssAnon is the client's own memory; the peaks also count pages of shared\n"
        "  libraries, which vary by about 100 KiB from run to run on a busy machine)\n");
    if (seconds[1] > 0) {
      printf("  upload throughput: %.1f MB/s (%ld bytes in %.3f s, MB = 10^6 bytes)\n",
             sizes[1] / seconds[1] / 1e6, sizes[1], seconds[1]);
    }
  }

  std::filesystem::remove_all(dir);
  if (failures != 0) {
    printf("%d runs did not end normally\n", failures);
    return 1;
  }
  return 0;
}
