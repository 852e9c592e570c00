// libFuzzer harness: pisuite's reading of piclient's output against the
// exchanges of a case and the server's bytes that the relay recorded.
//
// The first byte chooses the shape: bit 0 hands the rest over as piclient's
// output as it stands (with the recorded bytes taken from the same input);
// otherwise the harness prints what piclient prints for the server's bytes
// in the input, and the reading must give back exactly the verdict words
// printed and, relayed, the bytes each reception took. Bit 1 reads without
// a record (--direct), bits 2 and 3 choose the case's exchanges. The second
// byte gives the verdict words, the third where the first reply ends and
// the second begins. Neither shape may crash, trip a sanitizer or take long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "verdicts.h"

namespace {

using pisuite::CaseReading;
using pisuite::ExchangeDue;
using pisuite::kReceptionBytes;
using pisuite::ServerBytes;

const std::string kRequest = "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION";
const std::string kResult = "#@#RESULT 3.141593 #@#ENDRESULT";
const std::string kInvalidDefinition = "#@#ERROR Invalid definition #@#ENDERROR";
const std::string kInvalidRequest = "#@#ERROR Invalid request #@#ENDERROR";
constexpr std::string_view kEndTags[] = {"#@#ENDERROR", "#@#ENDRESULT", "#@#ENDDEFINEFUNCTION"};

std::vector<ExchangeDue> ExchangesOf(unsigned shape) {
  switch (shape) {
    case 0:
      return {{kResult, false}};
    case 1:
      return {{kRequest, true}, {kResult, false}};
    case 2:
      return {{kRequest, false}, {kInvalidDefinition, false}};
    default:
      return {{kInvalidRequest, false}};
  }
}

bool HoldsEndTag(std::string_view text) {
  for (std::string_view tag : kEndTags) {
    if (text.find(tag) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// How many of bytes a reception takes when they come one at a time: up to
// the first end tag in the text before any zero byte, else all there are
// (the server closed or the buffer filled), at most kReceptionBytes.
size_t Taken(std::string_view bytes) {
  const size_t most = bytes.size() < kReceptionBytes ? bytes.size() : kReceptionBytes;
  for (size_t k = 1; k <= most; ++k) {
    std::string_view text = bytes.substr(0, k);
    if (text.find('\0') == std::string_view::npos && HoldsEndTag(text)) {
      return k;
    }
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const unsigned mode = data[0];
  const unsigned words = data[1];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const size_t split = data[2] * 4 < rest.size() ? data[2] * 4 : rest.size();
  const std::vector<ExchangeDue> exchanges = ExchangesOf((mode >> 2) & 3);
  const bool direct = (mode & 2) != 0;
  ServerBytes server{std::string(rest.substr(0, split)), {}};
  if ((mode & 1) != 0) {
    // The output as it stands; the recorded bytes are the input's first part.
    server.message_starts.push_back(split / 2);
    CaseReading reading =
        pisuite::ReadCaseOutput(rest.substr(split), exchanges, direct ? nullptr : &server);
    pisuite::CaseResult result;
    pisuite::JudgeCase(std::move(reading), exchanges.size(), &result);
    return 0;
  }

  // The output piclient prints for these replies: each reception takes its
  // bytes from where the one before stopped.
  server.bytes = std::string(rest);
  server.message_starts.push_back(split);
  std::string output = "\t opening socket \n";
  std::vector<pisuite::Verdict> printed;
  std::vector<std::string> verdict_quotes;  // under --direct, the replies read back
  size_t offset = 0;
  for (size_t n = 0; n < exchanges.size(); ++n) {
    const size_t end = n < server.message_starts.size() ? server.message_starts[n] : rest.size();
    const std::string_view window = rest.substr(offset, end > offset ? end - offset : 0);
    const size_t taken = Taken(window);
    const std::string_view reply = window.substr(0, taken);
    const std::string_view quote = reply.substr(0, reply.find('\0'));
    const bool valid = ((words >> n) & 1) != 0;
    if (!HoldsEndTag(quote)) {
      output += "Server closed connection after sending " + std::to_string(taken) + " bytes\n";
    }
    output += (valid ? "VALID" : "INVALID") + std::string(" server response: \"") +
              std::string(quote) + "\"\n";
    if (!valid) {
      output += "\tinstead of: \"" + exchanges[n].expected + "\"\n";
    }
    printed.push_back({static_cast<int>(n) + 1, valid, std::string(reply), exchanges[n].expected});
    offset += taken;
    if (!valid && exchanges[n].last_if_invalid) {
      break;
    }
  }
  CaseReading reading = pisuite::ReadCaseOutput(output, exchanges, direct ? nullptr : &server);
  if (!reading.problem.empty() && !direct) {
    abort();  // what piclient prints for the recorded bytes always reads
  }
  // Under --direct the quotes are all there is: they read back as printed
  // where no quote holds a '"' that could end it early.
  bool plain = true;
  for (const pisuite::Verdict& verdict : printed) {
    std::string_view quote = std::string_view(verdict.reply).substr(0, verdict.reply.find('\0'));
    plain = plain && quote.find('"') == std::string_view::npos;
    if (direct) {
      verdict_quotes.emplace_back(quote);
    }
  }
  if (direct && plain) {
    if (!reading.problem.empty() || reading.verdicts.size() != printed.size()) {
      abort();
    }
    for (size_t i = 0; i < printed.size(); ++i) {
      if (reading.verdicts[i].valid != printed[i].valid ||
          reading.verdicts[i].reply != verdict_quotes[i]) {
        abort();
      }
    }
  }
  if (!direct) {
    if (reading.verdicts.size() != printed.size()) {
      abort();
    }
    for (size_t i = 0; i < printed.size(); ++i) {
      const pisuite::Verdict& got = reading.verdicts[i];
      if (got.exchange != printed[i].exchange || got.valid != printed[i].valid ||
          got.reply != printed[i].reply || got.expected != printed[i].expected) {
        abort();
      }
    }
  }
  pisuite::CaseResult result;
  pisuite::JudgeCase(std::move(reading), exchanges.size(), &result);
  return 0;
}
