#include "suite_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "common/write_all.h"
#include "support/deadline.h"
#include "support/net.h"

namespace pisuite::testing {
namespace {

// How often the fake server looks whether it is to stop.
constexpr std::chrono::milliseconds kFakePoll{50};

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ResultOf(int version, Fault fault) {
  const char* value = fault == Fault::kWrongResult ? "3.15"
                      : version % 2 != 0           ? "3.141593"
                                                   : "3.14";
  return std::string("#@#RESULT ") + value + " #@#ENDRESULT";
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

FakeServer::FakeServer(Fault fault) : fault_(fault) {
  listener_ = pitest::ListenLoopback(&port_, 16);
  if (fault == Fault::kHoldsVersion1) {
    held_.insert(1);
  }
  thread_ = std::thread([this] {
    while (!stop_) {
      pi::UniqueFd fd = pitest::AcceptWithin(listener_.get(), pitest::After(kFakePoll));
      if (fd) {
        Serve(fd.get());
      }
    }
  });
}

FakeServer::~FakeServer() {
  stop_ = true;
  thread_.join();
}

// One connection at a time, as piclient makes them: reads each message to
// its end tag and answers it, until the client closes.
void FakeServer::Serve(int fd) {
  std::string message;
  int pending = 0;  // version whose definition was requested
  bool stall = false;
  while (!stop_) {
    if (!pitest::WaitReadable(fd, pitest::After(kFakePoll))) {
      continue;
    }
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      return;
    }
    if (stall) {
      continue;
    }
    message.append(buffer, static_cast<size_t>(got));
    if (!EndsWith(message, "#@#ENDCOMPUTE") && !EndsWith(message, "#@#ENDFUNCTIONDEFINITION")) {
      continue;
    }
    bool close = false;
    std::string reply = Answer(message, &pending, &close, &stall);
    message.clear();
    if (close) {
      return;
    }
    if (!reply.empty()) {
      pi::WriteAll(fd, reply);
    }
  }
}

std::string FakeServer::Answer(const std::string& message, int* pending, bool* close, bool* stall) {
  const std::string invalid_request = "#@#ERROR Invalid request #@#ENDERROR";
  const std::string invalid_definition = "#@#ERROR Invalid definition #@#ENDERROR";
  int version = 0;
  int argument = 0;
  char tail[32] = "";
  if (std::sscanf(message.c_str(), "#@#COMPUTE pi %d %d %31s", &version, &argument, tail) == 3 &&
      std::string(tail) == "#@#ENDCOMPUTE") {
    if (held_.count(version) != 0) {
      return ResultOf(version, fault_);
    }
    *pending = version;
    return "#@#DEFINEFUNCTION pi " + std::to_string(version) + " #@#ENDDEFINEFUNCTION";
  }
  if (message.rfind("#@#FUNCTIONDEFINITION pi ", 0) == 0 && fault_ == Fault::kStall) {
    *stall = true;
    return "";
  }
  if (std::sscanf(message.c_str(), "#@#COMPUTE pi %d %31s", &version, tail) == 2) {
    if (std::string(tail) == "#@#ENDCOMPUTE") {
      return fault_ == Fault::kWrongErrorText ? "#@#ERROR Bad request #@#ENDERROR"
                                              : invalid_request;
    }
    if (std::string(tail) == "abc" && fault_ == Fault::kCloseBeforeReply) {
      *close = true;
      return "";
    }
    return invalid_request;
  }
  if (*pending != 0) {
    const std::string head = "#@#FUNCTIONDEFINITION ";
    int version_defined = std::exchange(*pending, 0);
    if (message.rfind(head, 0) == 0 && message.find("double pi") != std::string::npos) {
      held_.insert(version_defined);
      return ResultOf(version_defined, fault_);
    }
    return invalid_definition;
  }
  return invalid_request;
}

}  // namespace pisuite::testing
