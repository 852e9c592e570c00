#include "session.h"

#include <new>
#include <string>
#include <utility>

#include "protocol.h"

namespace piserver {
namespace {

// How much of an unreadable message the log shows.
constexpr std::size_t kExcerptBytes = 48;
// How much of the interpreter's complaint about a definition the log shows.
constexpr std::size_t kFaultBytes = 160;

void AppendPrintable(std::string& out, std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  if (text.size() > limit) {
    out += "...";
  }
}

std::string RequestText(const protocol::ComputeRequest& request) {
  return "compute pi " + std::to_string(request.version) + " " + std::to_string(request.argument);
}

}  // namespace

std::string Excerpt(std::string_view message) {
  std::string out = std::to_string(message.size()) + " bytes \"";
  AppendPrintable(out, message, kExcerptBytes);
  out += '"';
  return out;
}

Session::Session(DefinitionStore& store, uint64_t step_limit, const std::atomic<bool>* cancel)
    : store_(store), step_limit_(step_limit), cancel_(cancel) {}

Exchange Session::Handle(std::string_view message) {
  return awaiting_definition_ ? HandleDefinition(message) : HandleRequest(message);
}

Exchange Session::HandleRequest(std::string_view message) {
  auto request = protocol::ParseComputeRequest(message);
  if (!request) {
    return {std::string(protocol::kInvalidRequestReply),
            "invalid request (" + Excerpt(message) + ") -> Invalid request"};
  }
  if (auto program = store_.Find(request->version)) {
    return Answer(*program, request->argument, RequestText(*request));
  }
  awaiting_definition_ = true;
  pending_version_ = request->version;
  pending_argument_ = request->argument;
  return {
      protocol::DefinitionRequestReply(request->version),
      RequestText(*request) + " -> definition request for pi " + std::to_string(request->version)};
}

Exchange Session::HandleDefinition(std::string_view message) {
  // Whatever arrives answers the definition request; after it the
  // connection waits for a request again.
  awaiting_definition_ = false;
  const std::string version = std::to_string(pending_version_);
  auto text = protocol::ParseDefinitionUpload(message);
  if (!text || text->empty()) {
    return {std::string(protocol::kInvalidDefinitionReply), "malformed definition of pi " +
                                                                version + " (" + Excerpt(message) +
                                                                ") -> Invalid definition"};
  }
  std::shared_ptr<const pilang::Program> program;
  std::string error;
  bool compiled = false;
  bool out_of_memory = false;
  try {
    compiled = pilang::Compile(*text, &program, &error) && program;
  } catch (const std::bad_alloc&) {
    // A huge definition while memory is short: refused like any other, and
    // the server goes on serving.
    program.reset();
    error = "not enough memory to compile it";
    out_of_memory = true;
  }
  if (!compiled) {
    // The language's faults carry their line and column.
    std::string log = "definition of pi " + version + " (" + std::to_string(text->size()) +
                      " bytes) refused" + (out_of_memory ? ": " : " at ");
    AppendPrintable(log, error, kFaultBytes);
    log += " -> Invalid definition";
    return {std::string(protocol::kInvalidDefinitionReply), std::move(log)};
  }
  const bool stored = store_.Insert(pending_version_, program);
  std::string arrived = "definition of pi " + version + " (" + std::to_string(text->size()) +
                        " bytes) " +
                        (stored ? "stored" : "not stored, another connection stored it first") +
                        ", compute pi " + version + " " + std::to_string(pending_argument_);
  return Answer(*program, pending_argument_, std::move(arrived));
}

Exchange Session::Answer(const pilang::Program& program, int32_t argument, std::string arrived) {
  // The language answers a result that is not finite as a failure.
  pilang::Outcome outcome = pilang::Evaluate(program, argument, step_limit_, cancel_);
  if (outcome.ok) {
    std::string reply = protocol::ResultReply(outcome.value);
    return {std::move(reply),
            std::move(arrived) + " -> result " + protocol::FormatNumber(outcome.value)};
  }
  std::string reply = protocol::EvaluationFailedReply(outcome.error);
  std::string log = std::move(arrived) + " -> evaluation failed: ";
  AppendPrintable(log, outcome.error, kFaultBytes);
  return {std::move(reply), std::move(log)};
}

}  // namespace piserver
