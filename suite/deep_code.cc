/*
 * Runs the concurrency, idle-connection and timing cases against the server. They build on one
 * dialogue: a COMPUTE message draws a definition request, the file matching the version's parity
 * is uploaded, and a result is due. Versions, files and settings come from the CaseRun, and its
 * Note and Measured take a lock, so dialogues can run on several threads at once. Unexpected
 * replies are reported as notes, not as misses; a failed CaseRun::Connect records a miss by
 * itself.
 */
#include "deep_code.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/escape.h"
#include "deep_run.h"
#include "transcript.h"

namespace pisuite {
namespace {

using std::chrono::milliseconds;

constexpr int kIdleConnections = 100;
// Latency takes its version by round number, so the case must hold at least this many versions or
// at() throws.
constexpr int kLatencyRounds = 5;

std::string ComputeText(int64_t version) {
  return "#@#COMPUTE pi " + std::to_string(version) + " 1000 #@#ENDCOMPUTE";
}

std::string UploadText(const std::string& body) {
  return "#@#FUNCTIONDEFINITION " + body + " #@#ENDFUNCTIONDEFINITION";
}

// Follows the same parity rule as FileFor, and the two must change together: an odd version
// uploads pi1 and is due kOddValue. Comparing with 0 also holds for negative numbers, since -3 % 2
// is -1.
double ValueOf(int64_t version) {
  return version % 2 != 0 ? kOddValue : kEvenValue;
}

const std::string& FileFor(const CaseRun& run, int64_t version) {
  return version % 2 != 0 ? run.files.pi1 : run.files.pi0;
}

// Takes seconds but prints milliseconds: 0.0125 becomes "12.500 ms".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000);
  return text;
}

// One exchange on a connection: the write, then the reply within the reply
// timeout.
Reply Exchange(CaseRun& run, WireConnection& connection, const std::string& message) {
  // The write's result is dropped here; callers judge the exchange by the reply alone.
  connection.Write(message, run.settings.reply_timeout);
  return connection.Read(run.settings.reply_timeout, false);
}

struct Dialogue {
  bool ok = false;
  // Both times are meant to be read only when ok is set: a dialogue that stops early leaves
  // to_result at 0.
  double to_request = 0;  // seconds from connecting to the definition request
  double to_result = 0;   // from the upload to the result
  std::string trouble;    // what went wrong, when not ok
};

// A new-version test of its own on a connection of its own.
Dialogue NewVersionDialogue(CaseRun& run, int64_t version) {
  Dialogue out;
  // Taken before connecting, so to_request includes the time to connect.
  double start = run.recorder.Offset();
  auto connection = run.Connect();
  if (!connection) {
    out.trouble = "no connection";
    return out;
  }
  Expectation request{ExpectKind::kExact, DefinitionRequestText(version), 0};
  Reply first = Exchange(run, *connection, ComputeText(version));
  // Taken before the reply is judged, so the comparison adds nothing to the figure.
  out.to_request = run.recorder.Offset() - start;
  if (!Meets(request, first)) {
    out.trouble = "version " + std::to_string(version) + ": " + DescribeReply(first);
    return out;
  }
  double upload = run.recorder.Offset();
  Reply second = Exchange(run, *connection, UploadText(FileFor(run, version)));
  out.to_result = run.recorder.Offset() - upload;
  Expectation result{ExpectKind::kResult, "", ValueOf(version)};
  out.ok = Meets(result, second);
  if (!out.ok) {
    out.trouble = "version " + std::to_string(version) + ": " + DescribeReply(second);
  }
  connection->Close();
  return out;
}

// A held read on a connection of its own: seconds to the result, or -1.
double HeldRead(CaseRun& run, int64_t version, std::string* trouble) {
  // The version's definition must have been uploaded before, because only a result is accepted
  // here. The time includes connecting but not closing.
  double start = run.recorder.Offset();
  auto connection = run.Connect();
  if (!connection) {
    *trouble = "no connection";
    return -1;
  }
  Reply reply = Exchange(run, *connection, ComputeText(version));
  double took = run.recorder.Offset() - start;
  connection->Close();
  if (!Meets({ExpectKind::kResult, "", ValueOf(version)}, reply)) {
    *trouble = "version " + std::to_string(version) + ": " + DescribeReply(reply);
    return -1;
  }
  return took;
}

// Median and 95th percentile (nearest rank) of the samples, as text and as
// figures of the case.
std::string Spread(CaseRun& run, const std::string& name, std::vector<double> samples) {
  // Returns before the indexing below, which needs at least one sample; no figures are recorded
  // then.
  if (samples.empty()) {
    return "no samples";
  }
  std::sort(samples.begin(), samples.end());
  // With an even count this is the upper of the two middle samples: 4 samples give index 2, the
  // third smallest.
  double median = samples[samples.size() / 2];
  // Rounds 95% of the count up to a rank counted from 1. For 20 samples it is 1999 / 100 = 19; for
  // 5 it is 574 / 100 = 5, so the 95th percentile is then simply the largest.
  size_t rank = (samples.size() * 95 + 99) / 100;
  double p95 = samples[std::max<size_t>(rank, 1) - 1];
  run.Measured(name + ", median", median);
  run.Measured(name + ", 95th percentile", p95);
  return "median " + Seconds(median) + ", 95th percentile " + Seconds(p95);
}

}  // namespace

void ParallelNewVersions(CaseRun& run, int count) {
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector does not move under them.
  std::vector<Dialogue> dialogues(static_cast<size_t>(count));
  double start = run.recorder.Offset();
  {
    // The block joins the threads: a jthread joins when destroyed, so all dialogues are complete
    // before the time is taken and the results are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
      // The index is captured by value because the loop goes on changing i. The case needs at
      // least count versions: an exception from at() would leave the thread and end the program.
      threads.emplace_back([&run, &dialogues, i] {
        dialogues[static_cast<size_t>(i)] =
            NewVersionDialogue(run, run.versions.at(static_cast<size_t>(i)));
      });
    }
  }
  double took = run.recorder.Offset() - start;
  run.Measured(std::to_string(count) + " new-version tests at once", took);
  int ok = 0;
  std::string trouble;
  for (const Dialogue& d : dialogues) {
    ok += d.ok ? 1 : 0;
    // Keeps the first trouble in version order, which need not be the first in time.
    if (!d.ok && trouble.empty()) {
      trouble = d.trouble;
    }
  }
  run.Note(std::to_string(ok) + " of " + std::to_string(count) +
           " got the replies due, all done in " + Seconds(took) +
           (trouble.empty() ? "" : "; first trouble: " + trouble));
}

void RaceOnVersion(CaseRun& run) {
  const int64_t version = run.versions.at(0);
  auto a = run.Connect();
  auto b = run.Connect();
  // Connect has already recorded the miss.
  if (!a || !b) {
    return;
  }
  // Both connections ask before either uploads, so neither first reply can depend on a definition
  // sent in this race.
  Reply first_a = Exchange(run, *a, ComputeText(version));
  Reply first_b = Exchange(run, *b, ComputeText(version));
  run.Note("first connection asked: " + DescribeReply(first_a));
  run.Note("second connection asked: " + DescribeReply(first_b));
  // Both uploads go out before either reply is read.
  a->Write(UploadText(run.files.pi0), run.settings.reply_timeout);
  b->Write(UploadText(run.files.pi1), run.settings.reply_timeout);
  run.Note("first connection, pi0.c: " + DescribeReply(a->Read(run.settings.reply_timeout, false)));
  run.Note("second connection, pi1.c: " +
           DescribeReply(b->Read(run.settings.reply_timeout, false)));
  a->Close();
  b->Close();
  // A fresh connection asks for the same version once both uploads are answered, which shows what
  // the server now gives for it.
  auto c = run.Connect();
  if (c) {
    run.Note("a later read: " + DescribeReply(Exchange(run, *c, ComputeText(version))));
    c->Close();
  }
}

void IdleConnections(CaseRun& run) {
  std::vector<WireConnection> idle;
  int refused = 0;
  for (int i = 0; i < kIdleConnections; ++i) {
    ConnectOutcome outcome;
    std::string reason;
    // Opened directly rather than through run.Connect, so a connection the server won't take is
    // counted here and not recorded as a miss.
    WireConnection c = WireConnection::Open(run.settings.server, run.recorder,
                                            run.settings.reply_timeout, &outcome, &reason);
    if (outcome != ConnectOutcome::kConnected) {
      // The server takes no more: the rest would only wait as long.
      refused = kIdleConnections - i;
      // If the attempt at i = 60 fails, 60 connections are open and 40 are reported as not made.
      break;
    }
    idle.push_back(std::move(c));
  }
  Dialogue d = NewVersionDialogue(run, run.versions.at(0));
  if (d.ok) {
    run.Measured("connect to definition request beside idle connections", d.to_request);
    run.Measured("upload to result beside idle connections", d.to_result);
  }
  run.Note(std::to_string(idle.size()) + " idle connections open" +
           (refused > 0 ? " (" + std::to_string(refused) + " not made)" : "") +
           "; the new-version test " +
           (d.ok ? "was served: definition request after " + Seconds(d.to_request) +
                       ", result after " + Seconds(d.to_result)
                 : "was not served: " + d.trouble));
  // Closed only after the dialogue, which has to run while they are open.
  for (WireConnection& c : idle) {
    c.Close();
  }
}

void Latency(CaseRun& run) {
  std::vector<double> requests, results, reads;
  std::string trouble;
  for (int i = 0; i < kLatencyRounds; ++i) {
    // A different version for each round, as the dialogue expects a definition request first.
    int64_t version = run.versions.at(static_cast<size_t>(i));
    Dialogue d = NewVersionDialogue(run, version);
    if (!d.ok) {
      trouble = d.trouble;
      break;
    }
    requests.push_back(d.to_request);
    results.push_back(d.to_result);
    // Must follow the dialogue, which has just uploaded this version's definition. If the read
    // fails, the round's first two samples stay, so those lists can be one longer than reads.
    double read = HeldRead(run, version, &trouble);
    if (read < 0) {
      break;
    }
    reads.push_back(read);
  }
  // One after the other, so that the figures come in this order.
  std::string request = Spread(run, "connect to definition request", requests);
  std::string result = Spread(run, "upload to result", results);
  std::string read = Spread(run, "held read", reads);
  run.Note("connect to definition request: " + request + "; upload to result: " + result +
           "; held read: " + read + (trouble.empty() ? "" : "; stopped: " + trouble));
}

}  // namespace pisuite
