// The step engine of the deep cases: expands a case's messages, cuts them
// into the writes the case asks for, and runs its steps on the wire.
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

#include "cause.h"
#include "common/escape.h"
#include "deep_run.h"
#include "transcript.h"

namespace pisuite {
namespace {

using std::chrono::milliseconds;

// A wait for a reply's first byte that an INFO report mentions, in seconds.
constexpr double kNotableWait = 0.01;

// CutPoints uses only the lengths of these two, 22 and 25 bytes with their spaces, to find where
// an upload's body begins and ends. They must match the tags in the messages being cut.
constexpr std::string_view kUploadHead = "#@#FUNCTIONDEFINITION ";
constexpr std::string_view kUploadTail = " #@#ENDFUNCTIONDEFINITION";

// swapped picks the file of the other parity: version 7 gives pi1, or pi0 when swapped.
const std::string& FileOf(const DefinitionFiles& files, int64_t version, bool swapped) {
  bool odd = (version % 2 != 0) != swapped;
  return odd ? files.pi1 : files.pi0;
}

// kEven and kOdd name a value outright, whatever the version. The other two go by the parity of a
// version, and entry.version is its index in versions, not the version itself; at() throws if it
// is out of range.
double ValueOf(const ExpectEntry& entry, const std::vector<int64_t>& versions) {
  switch (entry.value) {
    case ExpectEntry::Value::kEven:
      return kEvenValue;
    case ExpectEntry::Value::kOdd:
      return kOddValue;
    case ExpectEntry::Value::kParity:
    case ExpectEntry::Value::kSwapped:
      break;
  }
  bool odd = versions.at(static_cast<size_t>(entry.version)) % 2 != 0;
  if (entry.value == ExpectEntry::Value::kSwapped) {
    odd = !odd;
  }
  return odd ? kOddValue : kEvenValue;
}

// Turns a table entry, which refers to versions by index, into an expectation for the versions of
// this run.
Expectation Resolve(const ExpectEntry& entry, const std::vector<int64_t>& versions) {
  Expectation out;
  out.kind = entry.kind;
  if (entry.kind == ExpectKind::kResult || entry.kind == ExpectKind::kResultForm) {
    out.value = ValueOf(entry, versions);
  }
  out.text = entry.text;
  // An exact entry without text stands for the definition request of its version.
  if (entry.kind == ExpectKind::kExact && entry.text.empty()) {
    out.text = DefinitionRequestText(versions.at(static_cast<size_t>(entry.version)));
  }
  return out;
}

// Why actual is not the reply the expectation holds, one line (cause.h);
// empty for an expectation that is not a reply's text.
std::string CauseOf(const Expectation& e, const std::string& actual) {
  ReplyDue due;
  due.text = ExpectedText(e);
  // An exact text keeps the due set above, a result is compared as a number with the tolerance,
  // and kinds without a reply text return an empty cause.
  switch (e.kind) {
    case ExpectKind::kExact:
      break;
    case ExpectKind::kResultForm:
      // A result within the tolerance in another form: held against that
      // number's plain form, byte by byte.
      if (auto fields = ReadResultFields(actual);
          fields && fields->open == "#@#RESULT" && fields->close == "#@#ENDRESULT" &&
          std::fabs(static_cast<double>(fields->number) - e.value) <= kTolerance) {
        due.text = "#@#RESULT " + fields->number_text + " #@#ENDRESULT";
        break;
      }
      // Reached when the tags differ, the fields can't be read or the number is outside the
      // tolerance: the form is then not the matter, and the reply is explained as a plain result.
      [[fallthrough]];
    case ExpectKind::kResult:
      due.kind = ReplyDue::Kind::kResult;
      due.value = e.value;
      due.tolerance = kTolerance;
      break;
    default:
      return "";
  }
  return CauseOfFailure(due, actual);
}

void Sleep(int ms) {
  if (ms > 0) {
    std::this_thread::sleep_for(milliseconds(ms));
  }
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// Offsets of cuts as the send says, each within (0, size).
std::vector<size_t> CutPoints(const Send& send, size_t size) {
  std::vector<size_t> cuts;
  // A negative offset counts from the end: -1 in a message of 50 bytes is 49. Offsets at or
  // outside either end are dropped, as are those not beyond the last cut, so the list strictly
  // ascends. CutWrites relies on that to take its substrings, and no cut makes an empty write.
  auto add = [&cuts, size](long at) {
    long point = at < 0 ? static_cast<long>(size) + at : at;
    if (point > 0 && static_cast<size_t>(point) < size &&
        (cuts.empty() || cuts.back() < static_cast<size_t>(point))) {
      cuts.push_back(static_cast<size_t>(point));
    }
  };
  switch (send.cut) {
    case Send::Cut::kWhole:
      break;
    case Send::Cut::kAt:
      for (long at : send.at) {
        // Beyond the message (a shorter version than the table's): the
        // last possible cut.
        add(std::min(at, static_cast<long>(size) - 1));
      }
      break;
    case Send::Cut::kBytewise:
      // Starts at 1, so a message of 4 bytes gets cuts 1, 2 and 3 and goes out as four writes.
      for (size_t i = 1; i < size; ++i) {
        add(static_cast<long>(i));
      }
      break;
    // Cuts the opening tag and closing tag every edge bytes and the body every piece bytes, with a
    // cut at both borders. For size 100, edge 10 and piece 20 the cuts are 10, 20, 22, 42, 62, 75,
    // 85 and 95.
    case Send::Cut::kUpload: {
      size_t head = kUploadHead.size();
      // A message shorter than the closing tag has no tail; the border then falls on its end,
      // where add drops it.
      size_t tail = size >= kUploadTail.size() ? size - kUploadTail.size() : size;
      // An edge of 0 becomes the whole size, a step that goes past the tags, so they are not cut
      // inside.
      size_t edge = send.edge == 0 ? size : send.edge;
      for (size_t i = edge; i < head; i += edge) {
        add(static_cast<long>(i));
      }
      add(static_cast<long>(head));
      // A piece of 0 leaves the body whole; the test in the condition also keeps the loop from
      // stepping by 0 forever.
      for (size_t i = head + send.piece; send.piece > 0 && i < tail; i += send.piece) {
        add(static_cast<long>(i));
      }
      add(static_cast<long>(tail));
      for (size_t i = tail + edge; i < size; i += edge) {
        add(static_cast<long>(i));
      }
      break;
    }
  }
  return cuts;
}

}  // namespace

// Replaces the tokens in braces in one pass. Inserted text goes straight to the output and is not
// scanned again, so braces within the C files stay as they are. Numbers in v, f, g and h tokens
// are indexes into versions: with versions 7 and 8, {v1} gives "8", {f1} gives pi0 and {g1} gives
// pi1. An index out of range throws.
std::string ExpandMessage(std::string_view message, const std::vector<int64_t>& versions,
                          const DefinitionFiles& files) {
  std::string out;
  while (!message.empty()) {
    size_t open = message.find('{');
    size_t close = open == std::string_view::npos ? open : message.find('}', open);
    // Without a complete pair of braces, the rest is copied unchanged.
    if (close == std::string_view::npos) {
      out += message;
      break;
    }
    out += message.substr(0, open);
    std::string_view token = message.substr(open + 1, close - open - 1);
    message.remove_prefix(close + 1);
    // Compared as whole names first, because these tokens carry no version index.
    if (token == "pi0" || token == "pi1") {
      out += token == "pi0" ? files.pi0 : files.pi1;
      continue;
    }
    // Stays 0 when no digits follow the letter, so {v} means the same as {v0}.
    size_t number = 0;
    std::from_chars(token.data() + 1, token.data() + token.size(), number);
    switch (token.empty() ? ' ' : token[0]) {
      case 'v':
        out += std::to_string(versions.at(number));
        break;
      case 'f':
        out += FileOf(files, versions.at(number), false);
        break;
      case 'g':
        out += FileOf(files, versions.at(number), true);
        break;
      // The first half of the file, rounded down: 301 bytes give 150.
      case 'h': {
        const std::string& file = FileOf(files, versions.at(number), false);
        out += file.substr(0, file.size() / 2);
        break;
      }
      // Here the number is a total size, not an index: pi1 is filled up with newlines to that many
      // bytes. With a pi1 of 300 bytes, {z1000} adds 700; a number below the file's size adds
      // nothing and cuts nothing.
      case 'z': {
        out += files.pi1;
        if (number > files.pi1.size()) {
          out.append(number - files.pi1.size(), '\n');
        }
        break;
      }
      // An unknown token is put back with its braces, so other text in braces passes through.
      default:
        out += '{';
        out += token;
        out += '}';
    }
  }
  return out;
}

// The writes joined together give the message again, and there is one more of them than cuts:
// "abcdef" cut at 2 and 4 gives "ab", "cd" and "ef". An empty message sent whole gives one empty
// write.
std::vector<std::string> CutWrites(const Send& send, const std::string& message) {
  std::vector<std::string> writes;
  size_t from = 0;
  for (size_t cut : CutPoints(send, message.size())) {
    writes.push_back(message.substr(from, cut - from));
    from = cut;
  }
  writes.push_back(message.substr(from));
  return writes;
}

std::optional<WireConnection> CaseRun::Connect() {
  ConnectOutcome outcome;
  std::string reason;
  WireConnection connection =
      WireConnection::Open(settings.server, recorder, settings.reply_timeout, &outcome, &reason);
  if (outcome == ConnectOutcome::kConnected) {
    // Locked only after the attempt, so threads connecting at the same time don't wait for one
    // another.
    std::lock_guard<std::mutex> lock(mutex_);
    findings_.connected = true;
    return connection;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcome == ConnectOutcome::kRefused) {
    findings_.refused = true;
  }
  if (outcome == ConnectOutcome::kTimeout) {
    findings_.timed_out = true;
  }
  // Set here rather than through Miss, which would lock the mutex already held. As in Miss, an
  // earlier miss stays; the refused and timed_out flags above are set either way.
  if (!findings_.missed) {
    findings_.missed = true;
    findings_.expected = "a connection";
    findings_.actual = "connect: " + reason;
    findings_.message = "no connection to the server";
  }
  return std::nullopt;
}

// Only the first miss is kept, with all its fields from the same call; later ones are dropped.
void CaseRun::Miss(const std::string& expected, const std::string& actual,
                   const std::string& message, const std::string& cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!findings_.missed) {
    findings_.missed = true;
    findings_.expected = expected;
    findings_.actual = actual;
    findings_.message = message;
    findings_.cause = cause;
  }
}

void CaseRun::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  findings_.notes.push_back(text);
}

void CaseRun::Measured(const std::string& name, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  findings_.figures.push_back({name, seconds});
}

void CaseRun::TimedOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  findings_.timed_out = true;
}

// Adds up the waits that belong to the steps themselves: gaps between writes, pauses, the grace
// after a reply and timeouts that are merely reported.
void CaseRun::Paused(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  findings_.paused += seconds;
}

bool CaseRun::Missed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return findings_.missed;
}

// Moves the findings out, so it is to be called once, when no thread is still reporting to this
// run.
CaseRun::Findings CaseRun::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(findings_);
}

// Runs the steps in order on one connection at a time and stops at the first miss. The versions
// passed in replace the run's own for both messages and expectations; null means the run's.
void RunSteps(CaseRun& run, const std::vector<Step>& steps, const std::vector<int64_t>* versions) {
  const std::vector<int64_t>& own = versions != nullptr ? *versions : run.versions;
  const bool info = run.deep_case.case_class == CaseClass::kInfo;
  std::optional<WireConnection> connection;
  for (const Step& step : steps) {
    // Also ends the steps when the miss came from elsewhere in the same run, such as another
    // thread.
    if (run.Missed()) {
      return;
    }
    // Handled ahead of the switch because it is the one step that works without an open
    // connection. A connection still open is closed first.
    if (step.kind == Step::Kind::kConnect) {
      if (connection) {
        connection->Close();
      }
      connection = run.Connect();
      if (!connection) {
        return;
      }
      continue;
    }
    if (!connection) {
      continue;  // a table without a connect step; nothing to do
    }
    switch (step.kind) {
      case Step::Kind::kConnect:
        break;
      case Step::Kind::kSend: {
        std::string message = ExpandMessage(step.send.message, own, run.files);
        std::vector<std::string> writes = CutWrites(step.send, message);
        for (size_t i = 0; i < writes.size(); ++i) {
          // The gap lies between writes, so a message sent whole has none.
          if (i > 0) {
            Sleep(step.send.gap_ms);
            run.Paused(step.send.gap_ms / 1000.0);
          }
          // A broken connection shows in the reply step that follows.
          if (!connection->Write(writes[i], run.settings.reply_timeout)) {
            break;
          }
        }
        break;
      }
      case Step::Kind::kReply: {
        // The short bound only for a reply that is a report: the replies an
        // INFO case sets up with are awaited as long as any.
        bool report = std::all_of(step.expect.begin(), step.expect.end(), [](const ExpectEntry& e) {
          return e.kind == ExpectKind::kReport;
        });
        // The step's own limit comes first. Otherwise an INFO case whose entries are all reports
        // waits at most kInfoReplyBound. An empty expect list counts as a report too, since all_of
        // is true for it.
        milliseconds bound = step.ms > 0 ? milliseconds(step.ms)
                             : info && report
                                 ? std::min(kInfoReplyBound, run.settings.reply_timeout)
                                 : run.settings.reply_timeout;
        double asked = run.recorder.Offset();
        Reply reply = connection->Read(bound, step.grace);
        if (step.grace && reply.end == ReplyEnd::kEndTag) {
          run.Paused(std::chrono::duration<double>(kReplyGrace).count());
        }
        std::string what = step.what.empty() ? "the reply" : step.what;
        std::string seen = DescribeReply(reply);
        // The wait is counted from the start of the read, not from the send, and is mentioned from
        // 10 ms up.
        if (reply.first_byte >= 0 && reply.first_byte - asked >= kNotableWait) {
          seen += ", first byte after " + Seconds(reply.first_byte - asked);
        }
        bool met = false;
        std::string expected;
        std::string cause;
        const std::string actual = reply.bytes + reply.stray;
        // Meeting one entry is enough, but the loop goes through them all so that a miss can list
        // every alternative, joined by " or ". The cause comes from the first entry that yields
        // one.
        for (const ExpectEntry& entry : step.expect) {
          Expectation e = Resolve(entry, own);
          met = met || Meets(e, reply);
          if (cause.empty() && !actual.empty()) {
            cause = CauseOf(e, actual);
          }
          if (!expected.empty()) {
            expected += " or ";
          }
          expected += ExpectedText(e);
        }
        // INFO cases and steps without expectations only note what came, so no reply is a miss
        // here. A timeout then counts its full bound as paused time.
        if (info || step.expect.empty()) {
          if (reply.end == ReplyEnd::kTimeout) {
            run.Paused(std::chrono::duration<double>(bound).count());
          }
          run.Note(what + ": " + seen);
          break;
        }
        if (auto fields = ReadResultFields(reply.bytes); fields && !reply.bytes.empty()) {
          run.Note(what + ": number \"" + pi::Escaped(fields->number_text) + "\"");
        }
        if (!met) {
          // A timeout sets the run's flag only under the default limit; with a limit of the step's
          // own it is just a miss.
          if (reply.end == ReplyEnd::kTimeout && step.ms == 0) {
            run.TimedOut();
          }
          std::string why = what + ": " + seen;
          run.Miss(expected, actual, why, cause);
          return;
        }
        break;
      }
      case Step::Kind::kPause:
      case Step::Kind::kQuiet:
      case Step::Kind::kWatch: {
        Watch watch = connection->Wait(milliseconds(step.ms));
        // Counts the full length of the step, whatever the server did meanwhile.
        run.Paused(step.ms / 1000.0);
        std::string seen;
        if (!watch.bytes.empty()) {
          seen = "\"" + pi::Escaped(watch.bytes) + "\"";
        }
        if (watch.closed || watch.reset) {
          seen +=
              (seen.empty() ? "" : ", then ") + std::string(watch.closed ? "a close" : "a reset");
        }
        char at[32];
        std::snprintf(at, sizeof at, " at +%.3fs", watch.at);
        // A watch always leaves a note, even of silence. A quiet step turns anything seen into a
        // miss, except in an INFO case, where it is noted like something seen during a pause.
        if (step.kind == Step::Kind::kWatch) {
          run.Note(seen.empty() ? "the server kept the connection open for " +
                                      std::to_string(step.ms) + " ms"
                                : "the server sent " + seen + at);
        } else if (step.kind == Step::Kind::kQuiet && !seen.empty() && !info) {
          run.Miss("nothing for " + std::to_string(step.ms) + " ms", watch.bytes,
                   "the server sent " + seen + at + " before the message was complete");
          return;
        } else if (!seen.empty()) {
          run.Note("during the pause of " + std::to_string(step.ms) + " ms the server sent " +
                   seen + at);
        }
        break;
      }
      case Step::Kind::kClose:
        connection->Close();
        // Emptied so that later steps are skipped until the next connect step, and the close at
        // the end is not repeated.
        connection.reset();
        break;
    }
  }
  // Closes what the steps left open; the early returns above don't come through here.
  if (connection) {
    connection->Close();
  }
}

}  // namespace pisuite
