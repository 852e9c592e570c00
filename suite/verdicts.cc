#include "verdicts.h"

#include <algorithm>
#include <string>

#include "cause.h"
#include "console.h"  // piclient's console lines

namespace pisuite {
namespace {

// The text of a console format before its first conversion.
constexpr std::string_view HeadOf(std::string_view format) {
  return format.substr(0, format.find('%'));
}

// The text of a console format after its last conversion, a "%s".
constexpr std::string_view TailOf(std::string_view format) {
  return format.substr(format.rfind("%s") + 2);
}

constexpr std::string_view kValidHead = HeadOf(kValidFormat);
constexpr std::string_view kInvalidHead = HeadOf(kInvalidFormat);
// What ends a quoted reply: the quote and the line end.
constexpr std::string_view kQuoteEnd = TailOf(kValidFormat);
static_assert(TailOf(kInvalidFormat) == kQuoteEnd && TailOf(kInsteadOfFormat) == kQuoteEnd);
constexpr std::string_view kInsteadOfHead = HeadOf(kInsteadOfFormat);
constexpr std::string_view kOwnInvalid = kOwnVerdictHead;
static_assert(std::string_view(kInvalidCommandFormat).starts_with(kOwnInvalid) &&
              std::string_view(kInvalidOptionFormat).starts_with(kOwnInvalid) &&
              std::string_view(kNoVersionYet).starts_with(kOwnInvalid) &&
              std::string_view(kNoVersionAbove).starts_with(kOwnInvalid) &&
              std::string_view(kNotANumberFormat).starts_with(kOwnInvalid) &&
              std::string_view(kOutOfRangeFormat).starts_with(kOwnInvalid) &&
              std::string_view(kInvalidCriterionFormat).starts_with(kOwnInvalid));
// The end tags that end piclient's reception of a reply.
constexpr std::string_view kReplyEndTags[] = {"#@#ENDERROR", "#@#ENDRESULT",
                                              "#@#ENDDEFINEFUNCTION"};
constexpr std::string_view kDefinitionRequestHead = "#@#DEFINEFUNCTION pi ";
constexpr std::string_view kDefinitionRequestTail = " #@#ENDDEFINEFUNCTION";
constexpr std::string_view kResultHead = "#@#RESULT";
// Lines piclient prints when a reply ended early or never ended.
constexpr std::string_view kReplyNotes[] = {HeadOf(kServerClosedFormat), HeadOf(kNoEndTagFormat),
                                            HeadOf(kUploadStalledFormat)};
// Quotes tried at most for one case's output: a bound on the reading of any
// output, far above the few that any real output needs.
constexpr size_t kMostQuotesTried = 1 << 18;

bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// A quote that a verdict may hold: its length in piclient's output, the
// bytes of the server's that the reception took (the reply), and how many
// of the recorded bytes that is.
struct Quote {
  size_t length = 0;
  std::string_view reply;
  size_t taken = 0;
};

// The end of the first end tag in text, or npos.
size_t EndOfFirstEndTag(std::string_view text) {
  size_t end = std::string_view::npos;
  for (std::string_view tag : kReplyEndTags) {
    size_t at = text.find(tag);
    if (at != std::string_view::npos) {
      end = std::min(end, at + tag.size());
    }
  }
  return end;
}

// The quotes a verdict may hold where the server's bytes of its exchange
// start at offset and run to end (where piclient's next message began): the
// reception takes k bytes, and piclient quotes them up to a zero byte. Any
// k from the end of the first end tag up to the most a reception keeps
// comes first, shortest first; then shorter ones (a reception that piclient
// ended on its own time bound), longest first.
std::vector<Quote> RecordedQuotes(std::string_view server, size_t offset, size_t end,
                                  std::string_view output) {
  std::string_view window = server.substr(std::min(offset, server.size()));
  window = window.substr(0, std::min(kReceptionBytes, end > offset ? end - offset : 0));
  const size_t most = window.size();
  const size_t zero = std::min(window.find('\0'), most);
  const std::string_view text = window.substr(0, zero);
  const size_t tag_end = EndOfFirstEndTag(text);
  const size_t first = tag_end == std::string_view::npos ? most : tag_end;
  // How much of the output after the verdict's head is these bytes.
  size_t same = 0;
  while (same < text.size() && same < output.size() && text[same] == output[same]) {
    ++same;
  }
  std::vector<Quote> quotes;
  auto add = [&](size_t k) {
    // Past a zero byte every k gives the same quote: the reception then
    // reads on to a close or a full buffer, taking all there is.
    if (zero < most && k > zero && k != most) {
      return;
    }
    // A quote ends where the output has its closing '"'.
    size_t length = std::min(k, zero);
    if (length <= same && length < output.size() && output[length] == '"') {
      quotes.push_back({length, window.substr(0, k), k});
    }
  };
  for (size_t k = first; k <= most; ++k) {
    add(k);
  }
  for (size_t k = first; k-- > 0;) {
    add(k);
  }
  return quotes;
}

// The quotes a verdict may hold under --direct: any text up to a '"' that
// holds no zero byte and no more than a reception keeps, shortest first.
std::vector<Quote> DirectQuotes(std::string_view output) {
  std::vector<Quote> quotes;
  const size_t most = std::min(output.size(), kReceptionBytes);
  for (size_t length = 0; length <= most; ++length) {
    if (length < output.size() && output[length] == '"') {
      quotes.push_back({length, output.substr(0, length), 0});
    }
    if (length < output.size() && output[length] == '\0') {
      break;
    }
  }
  return quotes;
}

class Reader {
 public:
  Reader(std::string_view output, const std::vector<ExchangeDue>& exchanges,
         const ServerBytes* recorded)
      : output_(output), exchanges_(exchanges), recorded_(recorded) {}

  CaseReading Read() {
    // A verdict beyond the exchanges due is read only when the output reads
    // no other way, so that a reply holding a verdict's text stays whole.
    for (bool extra : {false, true}) {
      extra_ = extra;
      lines_.clear();
      verdicts_.clear();
      if (ReadFrom(0, 0, 0)) {
        return {std::move(lines_), std::move(verdicts_), ""};
      }
    }
    CaseReading reading{std::move(best_lines_), std::move(best_verdicts_), ""};
    reading.lines.emplace_back(output_.substr(best_at_));
    const size_t exchange = std::min(best_exchange_, exchanges_.size() - 1);
    reading.problem = "piclient's verdict on reply " + std::to_string(exchange + 1) +
                      " is not what it prints for the reply due, \"" +
                      exchanges_[exchange].expected + "\", and ";
    reading.problem += recorded_ != nullptr
                           ? "the server's bytes the relay recorded in that "
                             "exchange, cut where piclient's reception cuts them"
                           : "a quote of at most " + std::to_string(kReceptionBytes) + " bytes";
    return reading;
  }

 private:
  // Reads the output from at, where the next verdict is on exchange n (from
  // 0) and its server bytes start at offset; true when it reads to the end.
  bool ReadFrom(size_t at, size_t n, size_t offset) {
    const size_t lines = lines_.size();
    const size_t verdicts = verdicts_.size();
    while (at < output_.size()) {
      std::string_view rest = output_.substr(at);
      const bool valid = StartsWith(rest, kValidHead);
      if (valid || StartsWith(rest, kInvalidHead)) {
        if (n >= exchanges_.size()) {
          if (!extra_) {
            break;
          }
          at = ReadExtraVerdict(at, valid, ++n);
          continue;
        }
        if (ReadVerdict(at, valid, n, offset)) {
          return true;
        }
        break;
      }
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      lines_.emplace_back(line);
      if (StartsWith(line, kOwnInvalid)) {
        verdicts_.push_back({0, false, std::string(line), ""});
      }
      at = end == std::string_view::npos ? output_.size() : at + end + 1;
    }
    if (at >= output_.size()) {
      Note(output_.size(), n);
      return true;
    }
    Note(at, n);
    lines_.resize(lines);
    verdicts_.resize(verdicts);
    return false;
  }

  // Tries each quote the verdict at `at` may hold, reading on after it;
  // true when one reads to the end.
  bool ReadVerdict(size_t at, bool valid, size_t n, size_t offset) {
    const std::string_view head = valid ? kValidHead : kInvalidHead;
    const size_t quote_at = at + head.size();
    const std::string_view after_head = output_.substr(quote_at);
    const ExchangeDue& due = exchanges_[n];
    std::string tail(kQuoteEnd);
    if (!valid) {
      tail += std::string(kInsteadOfHead) + due.expected + std::string(kQuoteEnd);
    }
    std::vector<Quote> quotes;
    if (recorded_ != nullptr) {
      const size_t end = n < recorded_->message_starts.size() ? recorded_->message_starts[n]
                                                              : recorded_->bytes.size();
      quotes = RecordedQuotes(recorded_->bytes, offset, end, after_head);
    } else {
      quotes = DirectQuotes(after_head);
    }
    const size_t next_exchange = !valid && due.last_if_invalid ? exchanges_.size() : n + 1;
    for (const Quote& quote : quotes) {
      if (++tried_ > kMostQuotesTried) {
        return false;
      }
      if (after_head.substr(quote.length, tail.size()) != tail) {
        continue;
      }
      lines_.push_back(std::string(head) + std::string(after_head.substr(0, quote.length)) + "\"");
      if (!valid) {
        lines_.push_back(std::string(kInsteadOfHead) + due.expected + "\"");
      }
      verdicts_.push_back({static_cast<int>(n) + 1, valid, std::string(quote.reply), due.expected});
      if (ReadFrom(quote_at + quote.length + tail.size(), next_exchange, offset + quote.taken)) {
        return true;
      }
      lines_.resize(lines_.size() - (valid ? 1 : 2));
      verdicts_.pop_back();
    }
    Note(at, n);
    return false;
  }

  // A verdict where no exchange was due: counted, its quote (read to the
  // first quote and line end, and for INVALID its second line) kept in its
  // line only. Gives where the output goes on.
  size_t ReadExtraVerdict(size_t at, bool valid, size_t number) {
    size_t close = output_.find(kQuoteEnd, at);
    size_t next = close == std::string_view::npos ? output_.size() : close + kQuoteEnd.size();
    if (!valid && StartsWith(output_.substr(next), kInsteadOfHead)) {
      close = output_.find(kQuoteEnd, next);
      next = close == std::string_view::npos ? output_.size() : close + kQuoteEnd.size();
    }
    std::string_view text = output_.substr(at, next - at);
    if (!text.empty() && text.back() == '\n') {
      text.remove_suffix(1);
    }
    lines_.emplace_back(text);
    verdicts_.push_back({static_cast<int>(number), valid, "", ""});
    return next;
  }

  // Keeps the reading that got furthest, for a report of an output that
  // can't be read.
  void Note(size_t at, size_t n) {
    if (at >= best_at_) {
      best_at_ = at;
      best_exchange_ = n;
      best_lines_ = lines_;
      best_verdicts_ = verdicts_;
    }
  }

  std::string_view output_;
  const std::vector<ExchangeDue>& exchanges_;
  const ServerBytes* recorded_;
  bool extra_ = false;
  size_t tried_ = 0;
  std::vector<std::string> lines_;
  std::vector<Verdict> verdicts_;
  size_t best_at_ = 0;
  size_t best_exchange_ = 0;
  std::vector<std::string> best_lines_;
  std::vector<Verdict> best_verdicts_;
};

// When the server answered a definition request that was due with a result,
// it already held that version: the words for it, else empty.
std::string HeldVersionHint(const Verdict& verdict) {
  std::string_view expected = verdict.expected;
  if (!StartsWith(expected, kDefinitionRequestHead) || !StartsWith(verdict.reply, kResultHead)) {
    return "";
  }
  expected.remove_prefix(kDefinitionRequestHead.size());
  std::string_view version = expected.substr(0, expected.find(kDefinitionRequestTail));
  return "the server already holds pi " + std::string(version) +
         ": run the suite against a server that holds no version, such as a freshly started one";
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

CaseReading ReadCaseOutput(std::string_view output, const std::vector<ExchangeDue>& exchanges,
                           const ServerBytes* recorded) {
  if (exchanges.empty()) {
    return {SplitLines(output), {}, ""};
  }
  return Reader(output, exchanges, recorded).Read();
}

void JudgeCase(CaseReading reading, size_t exchanges, CaseResult* result) {
  result->lines = std::move(reading.lines);
  result->verdicts = std::move(reading.verdicts);
  if (!reading.problem.empty()) {
    result->status = Status::kError;
    result->message = reading.problem;
    return;
  }
  for (const Verdict& verdict : result->verdicts) {
    if (!verdict.valid && static_cast<size_t>(verdict.exchange) <= exchanges) {
      result->status = Status::kFail;
      result->expected = verdict.expected;
      result->actual = verdict.reply;
      if (!verdict.expected.empty()) {
        result->cause = CauseOfFailure(DueOfExpectedText(verdict.expected), verdict.reply);
      }
      result->message = HeldVersionHint(verdict);
      result->held_version = !result->message.empty();
      if (result->message.empty()) {
        result->message = verdict.exchange == 0 ? "piclient: " + verdict.reply
                                                : "the reply is not the one a correct "
                                                  "server gives";
      }
      // piclient's own account of a reply cut short goes with it.
      for (const std::string& line : result->lines) {
        for (std::string_view head : kReplyNotes) {
          if (StartsWith(line, head)) {
            result->message += "; piclient: " + line;
          }
        }
      }
      return;
    }
  }
  const size_t got = result->verdicts.size();
  if (got != exchanges) {
    result->status = Status::kFail;
    result->message = "piclient printed " + std::to_string(got) + " verdicts where " +
                      std::to_string(exchanges) + " were due";
    return;
  }
  result->status = Status::kPass;
}

}  // namespace pisuite
