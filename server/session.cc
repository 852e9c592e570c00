#include "session.h"

#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "common/escape.h"
#include "memory.h"
#include "protocol.h"

namespace piserver {
namespace {

// How much of an unreadable message the log shows.
constexpr std::size_t kExcerptBytes = 48;
// How much of the interpreter's complaint about a definition the log shows.
constexpr std::size_t kFaultBytes = 160;

// The first limit bytes of text, escaped as the log shows them between
// double quotes, and "..." when there were more.
void AppendPrintable(std::string& out, std::string_view text, std::size_t limit) {
  pi::AppendEscaped(out, text.substr(0, limit), {.name_tab_and_return = false, .quote = true});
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

Session::Session(DefinitionStore& store, uint64_t step_limit, const std::atomic<bool>* cancel,
                 CompileGate* gate, std::chrono::milliseconds gate_wait, bool describe)
    : store_(store),
      step_limit_(step_limit),
      cancel_(cancel),
      gate_(gate),
      gate_wait_(gate_wait),
      describe_(describe) {}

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
    return Answer(*program, request->argument, describe_ ? RequestText(*request) : std::string());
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
  const std::string size = " (" + std::to_string(text->size()) + " bytes)";
  // Once a large text's compilation is over and its program stored or
  // dropped (the locals below go first), what it freed goes back to the
  // system; it would otherwise stay with this thread's pool, and a flood of
  // uploads would leave the server holding many times what it stores.
  struct ReturnAfter {
    bool compiled_large = false;
    ~ReturnAfter() {
      if (compiled_large) {
        ReturnFreedMemory();
      }
    }
  } return_after;
  std::shared_ptr<const pilang::Program> program;
  {
    CompileGate::Ticket ticket;
    if (gate_) {
      ticket = gate_->Enter(std::chrono::steady_clock::now() + gate_wait_, cancel_);
      if (!ticket) {
        return {std::string(protocol::kServerBusyReply),
                "definition of pi " + version + size +
                    " not compiled: no compilation slot free in time -> Server busy"};
      }
    }
    return_after.compiled_large = text->size() >= kReturnAfterTextBytes;
    // std::bad_alloc goes to the connection's caller, which ends the
    // connection with Server busy.
    std::vector<pilang::Diagnostic> faults;
    if (!pilang::Compile(*text, &program, &faults) || !program) {
      // The first of the language's faults, as a compiler prints it, with
      // "definition" for the file.
      std::string log = "definition of pi " + version + size + " refused at ";
      AppendPrintable(log,
                      faults.empty() ? std::string("definition: error")
                                     : pilang::DiagnosticLine("definition", faults.front(), true),
                      kFaultBytes);
      log += " -> Invalid definition";
      return {std::string(protocol::kInvalidDefinitionReply), std::move(log)};
    }
  }
  const std::size_t footprint = DefinitionStore::Charge(*program);
  DefinitionStore::Insertion insertion = store_.Insert(pending_version_, program);
  const std::string request = ", compute pi " + version + " " + std::to_string(pending_argument_);
  switch (insertion.outcome) {
    case DefinitionStore::Outcome::kStored:
      return Answer(*insertion.program, pending_argument_,
                    "definition of pi " + version + size + " stored" + request);
    case DefinitionStore::Outcome::kHeld:
      // Answered as every later request for the version will be.
      return Answer(*insertion.program, pending_argument_,
                    "definition of pi " + version + size +
                        " not stored, another connection stored it first; answered with the "
                        "stored definition" +
                        request);
    case DefinitionStore::Outcome::kFull:
      break;
  }
  return {std::string(protocol::kServerFullReply),
          "definition of pi " + version + size + " not stored: it takes " +
              std::to_string(footprint) + " bytes and the store holds " +
              std::to_string(store_.bytes()) + " of its budget -> Server full"};
}

Exchange Session::Answer(const pilang::Program& program, int32_t argument, std::string arrived) {
  // The language answers a result that is not finite as a failure.
  pilang::Outcome outcome = pilang::Evaluate(program, argument, step_limit_, cancel_);
  if (outcome.ok) {
    std::string reply = protocol::ResultReply(outcome.value);
    if (!describe_) {
      return {std::move(reply), std::string()};
    }
    return {std::move(reply),
            std::move(arrived) + " -> result " + protocol::FormatNumber(outcome.value)};
  }
  std::string reply = protocol::EvaluationFailedReply(outcome.error);
  std::string log = std::move(arrived) + " -> evaluation failed: ";
  AppendPrintable(log, outcome.error, kFaultBytes);
  return {std::move(reply), std::move(log)};
}

}  // namespace piserver
