#include "runner.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "cause.h"
#include "console.h"  // piclient's console lines
#include "pty_child.h"
#include "relay.h"
#include "verdicts.h"

namespace pisuite {
namespace {

using Clock = std::chrono::steady_clock;

// A marker is a command number that piclient answers with
// kInvalidCommandFormat; drawn at random for each case from far below any
// command, so that no server's reply that piclient prints can fake it.
int DrawMarker(std::mt19937& random) {
  std::uniform_int_distribution<int> spread(1'000'000'000, 2'000'000'000);
  return -spread(random);
}

// The position of the marker line in output (at its start or after a
// '\n'), or npos.
size_t FindMarker(std::string_view output, std::string_view line) {
  for (size_t at = output.find(line); at != std::string_view::npos;
       at = output.find(line, at + 1)) {
    if (at == 0 || output[at - 1] == '\n') {
      return at;
    }
  }
  return std::string_view::npos;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Address(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The last line piclient printed, for the reason of a fatal exit.
std::string LastLine(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty()) {
      return *it;
    }
  }
  return "";
}

// A case as it was started: when, its bound, the marker line that ends its
// output, and whether its input could not be written (piclient ended, or
// the bound passed).
struct Begun {
  Clock::time_point start;
  Clock::time_point deadline;
  std::string marker_line;
  bool ended = false;
  bool timed_out = false;
};

// The relay's own notes in a transcript (a failed connect to the server).
std::string RelayNotes(const Transcript& transcript) {
  std::string notes;
  for (const Chunk& chunk : transcript) {
    if (chunk.kind == ChunkKind::kNote) {
      notes += "; relay: " + chunk.bytes;
    }
  }
  return notes;
}

}  // namespace

bool StartClient(const RunSettings& settings, StartedClient* started, std::string* error) {
  std::unique_ptr<Relay> relay;
  sockaddr_in target = settings.server;
  if (!settings.direct) {
    relay = Relay::Start(settings.server, error);
    if (!relay) {
      return false;
    }
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(relay->port());
  }
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &target.sin_addr, host, sizeof host);
  std::unique_ptr<PtyChild> client = PtyChild::Start(
      settings.client, {settings.client, host, std::to_string(ntohs(target.sin_port))},
      settings.definitions, error);
  if (!client) {
    return false;
  }
  started->relay = std::move(relay);
  started->child = std::move(client);
  return true;
}

void RunSuite(const RunSettings& settings, StartedClient started,
              const std::vector<PlannedCase>& plan, const CaseDone& done, SuiteResult* result) {
  const Clock::time_point run_start = Clock::now();
  result->server = Address(settings.server);
  result->relayed = !settings.direct;
  result->cases.clear();
  std::unique_ptr<Relay> relay = std::move(started.relay);
  std::unique_ptr<PtyChild> client = std::move(started.child);

  std::random_device seed;
  std::mt19937 random(seed());
  const auto case_bound = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings.case_timeout));
  std::set<std::string_view> failed_setup;
  std::set<std::string_view> not_passed;  // cases and setup steps that did not pass
  std::string stop_reason;                // why the cases after the current one don't run
  std::string carry;                      // output after a marker, which belongs to the next case
  int version = 0;                        // piclient's version counter, as its cases move it

  // Starts case `index`: its connections are recorded as its own from now
  // on, and its input and a fresh marker go to piclient.
  auto begin = [&](size_t index) {
    Begun begun;
    begun.start = Clock::now();
    begun.deadline = begun.start + case_bound;
    if (relay) {
      relay->BeginCase(static_cast<int>(index));
    }
    const int marker = DrawMarker(random);
    char marker_text[sizeof kInvalidCommandFormat + 16];
    std::snprintf(marker_text, sizeof marker_text, kInvalidCommandFormat, marker);
    begun.marker_line = marker_text;
    if (!client->Write(
            std::string(plan[index].test_case->input) + "\n" + std::to_string(marker) + "\n",
            begun.deadline)) {
      begun.ended = Clock::now() < begun.deadline;
      begun.timed_out = !begun.ended;
    }
    return begun;
  };
  // The next case, started as soon as the one before it ended well, so that
  // piclient works on it while that one is judged and printed.
  std::optional<Begun> next;

  for (size_t index = 0; index < plan.size(); ++index) {
    CaseResult current;
    current.test_case = plan[index].test_case;
    current.setup = plan[index].setup;
    current.recorded = relay != nullptr;
    if (!stop_reason.empty()) {
      current.message = stop_reason;
      result->cases.push_back(current);
      done(result->cases.back());
      continue;
    }
    if (current.test_case->new_version) {
      ++version;
    }
    std::vector<ExchangeDue> exchanges;
    for (const ClientExchange& exchange : current.test_case->exchanges) {
      exchanges.push_back({ExpectedReply(exchange, version), exchange.last_if_invalid});
    }
    if (settings.started) {
      settings.started(current.test_case->id);
    }
    const Begun begun = next ? std::move(*next) : begin(index);
    next.reset();
    const Clock::time_point start = begun.start;
    const Clock::time_point deadline = begun.deadline;
    const std::string& marker_line = begun.marker_line;
    std::string output = std::move(carry);
    carry.clear();
    bool ended = begun.ended;
    bool timed_out = begun.timed_out;
    bool too_long = false;
    size_t marker_at = std::string::npos;
    while (!ended && !timed_out) {
      marker_at = FindMarker(output, marker_line);
      if (marker_at != std::string::npos) {
        break;
      }
      if (output.size() > kCaseOutputBytes) {
        too_long = true;
        break;
      }
      switch (client->Read(&output, deadline)) {
        case PtyChild::ReadOutcome::kData:
          break;
        case PtyChild::ReadOutcome::kEnd:
          ended = true;
          break;
        case PtyChild::ReadOutcome::kTimeout:
          timed_out = true;
          break;
      }
    }
    if (marker_at != std::string::npos) {
      carry = output.substr(marker_at + marker_line.size());
      output.resize(marker_at);
    }
    current.seconds = SecondsSince(start);
    if (relay) {
      current.transcript = relay->TranscriptOf(static_cast<int>(index));
    }
    const std::string relay_notes = RelayNotes(current.transcript);
    // A case that ended with its marker and without a failed connect to the
    // server stops nothing: the next one runs whatever its verdict.
    if (marker_at != std::string::npos && index + 1 < plan.size() && relay_notes.empty()) {
      next = begin(index + 1);
    }
    // Every server byte that piclient read was recorded before the relay
    // passed it on, so the record is whole for what piclient printed.
    const ServerBytes server = ServerBytesOf(current.transcript);
    CaseReading reading = ReadCaseOutput(output, exchanges, relay ? &server : nullptr);
    const bool readable = reading.problem.empty();

    if (marker_at != std::string::npos) {
      JudgeCase(std::move(reading), exchanges.size(), &current);
      for (std::string_view need : current.test_case->needs) {
        if (current.status == Status::kPass && failed_setup.count(need) != 0) {
          current.status = Status::kError;
          current.message = "setup step " + std::string(need) + " did not pass";
        }
      }
      const std::string_view source = current.test_case->reads_from;
      if (current.status == Status::kFail && !source.empty() && not_passed.count(source) != 0) {
        current.cause = AfterFailed({std::string(source)}, current.cause);
      }
    } else {
      current.lines = std::move(reading.lines);
      current.verdicts = std::move(reading.verdicts);
      current.status = Status::kError;
      if (timed_out) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", settings.case_timeout);
        current.message = "the case ran past the case timeout of " + std::string(bound) +
                          " seconds; piclient was stopped";
        client->process().Kill();
        stop_reason = "not run: an earlier case ran past the case timeout";
      } else if (too_long) {
        current.message = "piclient printed more than " + std::to_string(kCaseOutputBytes) +
                          " bytes for the case; it was stopped";
        client->process().Kill();
        stop_reason = "not run: piclient was stopped";
      } else {
        std::optional<int> status = client->process().Wait(kClientExitTimeout);
        current.message = "piclient ended before finishing the case";
        if (status) {
          current.message += " (status " + std::to_string(*status) + ")";
        }
        // The last line is piclient's own only where its output could be read.
        std::string last = readable ? LastLine(current.lines) : "";
        if (!last.empty()) {
          current.message += ": " + last;
        }
        stop_reason = "not run: piclient ended before it";
      }
      current.message += relay_notes;
    }
    // A connection the relay could not make to the server ends the run,
    // as piclient's own failed connect does under --direct, whatever
    // piclient made of the reset it got (a reset that a write took shows
    // to its read as an orderly close).
    if (current.status != Status::kError && !relay_notes.empty()) {
      current.status = Status::kError;
      current.message = "the server can't be reached" + relay_notes;
      client->process().Kill();
      stop_reason = "not run: the server can't be reached";
    }
    if (current.setup && current.status != Status::kPass) {
      failed_setup.insert(current.test_case->id);
    }
    if (current.status != Status::kPass) {
      not_passed.insert(current.test_case->id);
    }
    result->cases.push_back(std::move(current));
    done(result->cases.back());
  }

  if (stop_reason.empty()) {
    (void)client->Write("0\n", Clock::now() + kClientExitTimeout);
    if (!client->process().Wait(kClientExitTimeout)) {
      client->process().Kill();
    }
  }
  client.reset();
  if (relay) {
    relay->Stop();
    // Chunks that came after a case's end (a server's last close) are
    // recorded now.
    for (size_t index = 0; index < result->cases.size(); ++index) {
      if (result->cases[index].status != Status::kNotRun) {
        Transcript all = relay->TranscriptOf(static_cast<int>(index));
        result->cases[index].transcript = std::move(all);
      }
    }
  }
  result->seconds = SecondsSince(run_start);
}

}  // namespace pisuite
