#include "suite_test_support.h"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

namespace pisuite::testing {
namespace {

using namespace std::chrono_literals;

const std::string kInvalidRequest = "#@#ERROR Invalid request #@#ENDERROR";
const std::string kInvalidDefinition = "#@#ERROR Invalid definition #@#ENDERROR";
constexpr std::string_view kUploadHead = "#@#FUNCTIONDEFINITION ";
constexpr std::string_view kUploadTail = " #@#ENDFUNCTIONDEFINITION";
// The numbers a correct server gives for the two files, argument 1000.
constexpr std::string_view kEvenNumber = "3.14";
constexpr std::string_view kOddNumber = "3.141593";
// The longest reply a client keeps without an end tag.
constexpr size_t kReplyRoom = 499;
// Digits of a version that kShortVersion writes.
constexpr size_t kShortDigits = 7;
// How long kStrayAfterError waits after an error reply before its stray
// bytes: long enough for them to come on their own, short of a reader's
// grace after the reply.
constexpr auto kStrayDelay = 50ms;
// The pause between the pieces of a reply under kRepliesInPieces.
constexpr auto kPieceGap = 1ms;

// The words of a message, split at blanks.
std::vector<std::string_view> WordsOf(std::string_view message) {
  std::vector<std::string_view> words;
  while (!message.empty()) {
    size_t blank = message.find(' ');
    if (blank != 0) {
      words.push_back(message.substr(0, blank));
    }
    if (blank == std::string_view::npos) {
      break;
    }
    message.remove_prefix(blank + 1);
  }
  return words;
}

// A decimal integer, with an optional sign; nullopt for anything else.
std::optional<int> IntegerOf(std::string_view word) {
  int value = 0;
  const char* start = word.data() + (word.starts_with('+') ? 1 : 0);
  auto [end, fault] = std::from_chars(start, word.data() + word.size(), value);
  if (fault != std::errc() || end != word.data() + word.size() || start == end) {
    return std::nullopt;
  }
  return value;
}

// Whether body is file, perhaps followed by line ends (a padded upload).
bool IsFile(std::string_view body, const std::string& file) {
  return body.starts_with(file) &&
         body.substr(file.size()).find_first_not_of("\r\n") == std::string_view::npos;
}

// What a connection is in the middle of.
struct Dialogue {
  std::optional<int> asked;  // the version whose definition was requested
  char owed = 0;             // kEarlyReply: the end tag's last byte, still to come
};

// The fake's memory: the versions held, each with its number, and each
// open connection's dialogue.
class PiFake {
 public:
  explicit PiFake(Fault fault) : fault_(fault) {
    pi0_ = pitest::ReadFile(FunctionsDir() + "/pi0.c");
    pi1_ = pitest::ReadFile(FunctionsDir() + "/pi1.c");
    if (fault == Fault::kHoldsVersion1) {
      held_[1] = std::string(kOddNumber);
    }
  }

  pitest::FakeActions Connected(pitest::FakeConnection& c) {
    dialogues_[c.number] = {};
    return {};
  }

  // Cuts what has come into messages, as the fault has it, and answers each.
  pitest::FakeActions Read(pitest::FakeConnection& c) {
    Dialogue& d = dialogues_[c.number];
    pitest::FakeActions actions;
    for (;;) {
      if (d.owed != 0 && !c.pending.empty() && c.pending.front() == d.owed) {
        c.pending.erase(0, 1);
        d.owed = 0;
      }
      std::optional<std::string> message = Cut(c.pending, &d);
      if (!message) {
        return actions;
      }
      for (pitest::FakeAction& action : Answer(*message, &d)) {
        actions.push_back(std::move(action));
      }
    }
  }

  void Ended(pitest::FakeConnection& c) {
    const Dialogue& d = dialogues_[c.number];
    if (fault_ == Fault::kKeepsHalfUpload && d.asked && c.pending.starts_with(kUploadHead)) {
      Hold(*d.asked, *d.asked % 2 != 0 ? kOddNumber : kEvenNumber);
    }
    dialogues_.erase(c.number);
    if (fault_ == Fault::kForgetsVersions) {
      held_.clear();
    }
  }

 private:
  // The first message of pending, taken out of it; nullopt when none is
  // whole yet, to this fake.
  std::optional<std::string> Cut(std::string& pending, Dialogue* d) const {
    if (pending.empty()) {
      return std::nullopt;
    }
    if (fault_ == Fault::kMessagePerRead) {
      return std::exchange(pending, {});
    }
    // kEarlyReply matches every end tag but its last byte, and owes that byte.
    const size_t short_by = fault_ == Fault::kEarlyReply ? 1 : 0;
    size_t end = std::string::npos;
    std::string_view tag_found;
    for (std::string_view tag : pitest::kClientEndTags) {
      size_t at = pending.find(tag.substr(0, tag.size() - short_by));
      if (at != std::string::npos && (end == std::string::npos || at < end)) {
        end = at + tag.size() - short_by;
        tag_found = tag;
      }
    }
    if (end == std::string::npos) {
      return std::nullopt;
    }
    std::string message = pending.substr(0, end);
    pending.erase(0, end);
    if (short_by > 0) {
      message += tag_found.back();
      d->owed = tag_found.back();
    }
    return message;
  }

  pitest::FakeActions Answer(const std::string& message, Dialogue* d) {
    if (fault_ == Fault::kInvalidToAll) {
      return Error(kInvalidRequest);
    }
    std::vector<std::string_view> words = WordsOf(message);
    bool compute = words.size() >= 4 && words[0] == "#@#COMPUTE" && words[1] == "pi" &&
                   IntegerOf(words[2]).has_value();
    if (compute && words.size() == 5 && IntegerOf(words[3]) && words[4] == "#@#ENDCOMPUTE") {
      int version = *IntegerOf(words[2]);
      if (version == 0 && fault_ == Fault::kNoVersionZero) {
        return Error(kInvalidRequest);
      }
      if (auto held = held_.find(version); held != held_.end()) {
        return Result(held->second);
      }
      d->asked = version;
      pitest::FakeActions ask =
          Reply("#@#DEFINEFUNCTION pi " + VersionText(version) + " #@#ENDDEFINEFUNCTION");
      if (fault_ == Fault::kClosesAfterAsk) {
        ask.push_back(pitest::Close());
      }
      return ask;
    }
    if (message.starts_with("#@#FUNCTIONDEFINITION pi ") && fault_ == Fault::kStall) {
      return {pitest::Ignore()};
    }
    if (compute) {
      if (words[3] == "#@#ENDCOMPUTE") {
        return Error(fault_ == Fault::kWrongErrorText ? "#@#ERROR Bad request #@#ENDERROR"
                                                      : kInvalidRequest);
      }
      if (words[3] == "abc" && fault_ == Fault::kCloseBeforeReply) {
        return {pitest::Close()};
      }
      return Error(kInvalidRequest);
    }
    if (!d->asked) {
      return Error(fault_ == Fault::kUnsolicitedIsBad && NumberOf(message, 0) ? kInvalidDefinition
                                                                              : kInvalidRequest);
    }
    int version = *std::exchange(d->asked, std::nullopt);
    std::optional<std::string_view> number = NumberOf(message, version);
    if (!number) {
      if (fault_ == Fault::kKeepsRejected) {
        Hold(version, version % 2 != 0 ? kOddNumber : kEvenNumber);
      }
      return Error(kInvalidDefinition);
    }
    Hold(version, *number);
    return Result(held_[version]);
  }

  // The number an upload defines for version; nullopt when message is no
  // upload of either file.
  std::optional<std::string_view> NumberOf(std::string_view message, int version) const {
    if (!message.starts_with(kUploadHead) || !message.ends_with(kUploadTail) ||
        message.size() < kUploadHead.size() + kUploadTail.size()) {
      return std::nullopt;
    }
    std::string_view body = message.substr(
        kUploadHead.size(), message.size() - kUploadHead.size() - kUploadTail.size());
    std::optional<std::string_view> number;
    if (IsFile(body, pi1_)) {
      number = kOddNumber;
    } else if (IsFile(body, pi0_)) {
      number = kEvenNumber;
    }
    if (number && fault_ == Fault::kParityValue) {
      number = version % 2 != 0 ? kOddNumber : kEvenNumber;
    }
    return number;
  }

  void Hold(int version, std::string_view number) {
    if (fault_ == Fault::kLastVersionOnly) {
      held_.clear();
    }
    held_[version] = std::string(number);
  }

  std::string VersionText(int version) const {
    std::string text = std::to_string(version);
    return fault_ == Fault::kShortVersion ? text.substr(0, kShortDigits) : text;
  }

  pitest::FakeActions Result(const std::string& number) const {
    if (fault_ == Fault::kExtraBlanks) {
      return Reply("#@#RESULT  " + number + "  #@#ENDRESULT");
    }
    if (fault_ == Fault::kPaddedResult) {
      std::string tail = " " + number + " #@#ENDRESULT";
      std::string text = "#@#RESULT";
      text.resize(kReplyRoom - tail.size(), ' ');
      return Reply(text + tail);
    }
    const std::string shown = fault_ == Fault::kWrongResult ? "3.15"
                              : fault_ == Fault::kNanResult ? "nan"
                                                            : number;
    pitest::FakeActions actions = Reply("#@#RESULT " + shown + " #@#ENDRESULT");
    if (fault_ == Fault::kClosesAfterLast) {
      actions.push_back(pitest::Close());
    }
    return actions;
  }

  pitest::FakeActions Error(const std::string& text) const {
    if (fault_ == Fault::kOversizeError) {
      // The text less its end tag, padded with blanks to the whole room.
      std::string padded = text.substr(0, text.rfind(' '));
      padded.resize(kReplyRoom, ' ');
      return {pitest::Send(padded)};
    }
    pitest::FakeActions actions = Reply(text);
    if (fault_ == Fault::kClosesAfterLast) {
      actions.push_back(pitest::Close());
    }
    if (fault_ == Fault::kStrayAfterError) {
      actions.push_back(pitest::Pause(kStrayDelay));
      actions.push_back(pitest::Send("BYE\r\n"));
    }
    return actions;
  }

  pitest::FakeActions Reply(std::string text) const {
    if (fault_ == Fault::kNewlineAfter) {
      text += '\n';
    }
    if (fault_ == Fault::kRepliesInPieces) {
      return pitest::Pieces(text, {1, text.size() / 2}, kPieceGap);
    }
    return {pitest::Send(std::move(text))};
  }

  const Fault fault_;
  std::string pi0_, pi1_;
  std::map<int, std::string> held_;  // version -> its result's number
  std::map<int, Dialogue> dialogues_;
};

}  // namespace

std::string PisuitePath() {
  return PISUITE_PATH;
}
std::string PiclientPath() {
  return PICLIENT_PATH;
}
std::string FunctionsDir() {
  return PI_FUNCTIONS_DIR;
}

pitest::FakeScript PiServerScript(Fault fault) {
  // The fake serves one connection at a time on its thread: no lock needed.
  auto fake = std::make_shared<PiFake>(fault);
  pitest::FakeScript script;
  script.on_connect = [fake](pitest::FakeConnection& c) { return fake->Connected(c); };
  script.on_read = [fake](pitest::FakeConnection& c, std::string_view) { return fake->Read(c); };
  script.on_end = [fake](pitest::FakeConnection& c, pitest::FakeEnd) { fake->Ended(c); };
  return script;
}

}  // namespace pisuite::testing
