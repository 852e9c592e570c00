#include "suite_test_support.h"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace pisuite::testing {
namespace {

const std::string kInvalidRequest = "#@#ERROR Invalid request #@#ENDERROR";
const std::string kInvalidDefinition = "#@#ERROR Invalid definition #@#ENDERROR";

std::string ResultOf(int version, Fault fault) {
  const char* value = fault == Fault::kWrongResult ? "3.15"
                      : version % 2 != 0           ? "3.141593"
                                                   : "3.14";
  return std::string("#@#RESULT ") + value + " #@#ENDRESULT";
}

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

// What a server that holds the versions in *held answers to message, on a
// connection that was last asked for the definition of *pending (0: none).
pitest::FakeActions Answer(const std::string& message, Fault fault, std::set<int>* held,
                           int* pending) {
  std::vector<std::string_view> words = WordsOf(message);
  bool compute = words.size() >= 4 && words[0] == "#@#COMPUTE" && words[1] == "pi" &&
                 IntegerOf(words[2]).has_value();
  if (compute && words.size() == 5 && IntegerOf(words[3]) && words[4] == "#@#ENDCOMPUTE") {
    int version = *IntegerOf(words[2]);
    if (held->count(version) != 0) {
      return {pitest::Send(ResultOf(version, fault))};
    }
    *pending = version;
    return {
        pitest::Send("#@#DEFINEFUNCTION pi " + std::to_string(version) + " #@#ENDDEFINEFUNCTION")};
  }
  if (message.starts_with("#@#FUNCTIONDEFINITION pi ") && fault == Fault::kStall) {
    return {pitest::Ignore()};
  }
  if (compute) {
    if (words[3] == "#@#ENDCOMPUTE") {
      return {pitest::Send(fault == Fault::kWrongErrorText ? "#@#ERROR Bad request #@#ENDERROR"
                                                           : kInvalidRequest)};
    }
    if (words[3] == "abc" && fault == Fault::kCloseBeforeReply) {
      return {pitest::Close()};
    }
    return {pitest::Send(kInvalidRequest)};
  }
  if (*pending != 0) {
    int version = std::exchange(*pending, 0);
    if (message.starts_with("#@#FUNCTIONDEFINITION ") &&
        message.find("double pi") != std::string::npos) {
      held->insert(version);
      return {pitest::Send(ResultOf(version, fault))};
    }
    return {pitest::Send(kInvalidDefinition)};
  }
  return {pitest::Send(kInvalidRequest)};
}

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
  auto held = std::make_shared<std::set<int>>();  // across connections
  if (fault == Fault::kHoldsVersion1) {
    held->insert(1);
  }
  auto pending = std::make_shared<std::map<int, int>>();  // by connection
  pitest::FakeScript script;
  script.on_message = [=](pitest::FakeConnection& c, const std::string& message) {
    pitest::FakeActions actions = Answer(message, fault, held.get(), &(*pending)[c.number]);
    for (pitest::FakeAction& action : actions) {
      if (fault == Fault::kNewlineAfter && action.kind == pitest::FakeAction::Kind::kSend) {
        action.bytes += "\n";
      }
    }
    return actions;
  };
  return script;
}

}  // namespace pisuite::testing
