// The dialogue of one connection as a state machine: a complete message in,
// the reply to send and a line for the log out. It knows nothing of sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "compile_gate.h"
#include "definition_store.h"

namespace piserver {

struct Exchange {
  std::string reply;  // what to send back, one message
  std::string log;    // what arrived and what was answered, in short
};

class Session {
 public:
  // Evaluations run with step_limit steps at most and stop early once
  // *cancel turns true. With a gate, a definition is compiled only with one
  // of its slots, waited for at most gate_wait (then the upload is answered
  // Server busy). Without describe, a result for a compute request of a
  // held version (the usual dialogue) comes with an empty log line, since
  // nothing would read it.
  Session(DefinitionStore& store, uint64_t step_limit, const std::atomic<bool>* cancel,
          CompileGate* gate = nullptr, std::chrono::milliseconds gate_wait = {},
          bool describe = true);

  // Answers one complete message, tags included.
  Exchange Handle(std::string_view message);

 private:
  Exchange HandleRequest(std::string_view message);
  Exchange HandleDefinition(std::string_view message);
  // Evaluates program for the request and builds the reply; the log line is
  // what arrived, then " -> " and the answer.
  Exchange Answer(const pilang::Program& program, int32_t argument, std::string arrived);

  DefinitionStore& store_;
  uint64_t step_limit_;
  const std::atomic<bool>* cancel_;
  CompileGate* gate_;
  std::chrono::milliseconds gate_wait_;
  bool describe_;
  bool awaiting_definition_ = false;
  int32_t pending_version_ = 0;
  int32_t pending_argument_ = 0;
};

// A short, printable rendering of a message for the log: its size and its
// first bytes, with anything unprintable escaped.
std::string Excerpt(std::string_view message);

}  // namespace piserver
