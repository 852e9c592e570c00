// libFuzzer harness: the server's parsers of a client's messages over any
// bytes. A compute request that parses must be written exactly as the client
// writes one, a number exactly as printf's %d writes it, and an upload's text
// must lie between its head and tail; none may crash or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol.h"

namespace protocol = piserver::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto number = protocol::ParseDecimalInt(text)) {
    if (std::to_string(*number) != text) {
      abort();
    }
  }
  if (auto request = protocol::ParseComputeRequest(text)) {
    std::string written =
        std::string(protocol::kComputeTag) + " pi " + std::to_string(request->version) + " " +
        std::to_string(request->argument) + " " + std::string(protocol::kComputeEndTag);
    if (written != text || request->version < 0) {
      abort();
    }
  }
  if (auto body = protocol::ParseDefinitionUpload(text)) {
    if (body->size() + protocol::kDefinitionHead.size() + protocol::kDefinitionTail.size() !=
            text.size() ||
        text.substr(protocol::kDefinitionHead.size(), body->size()) != *body) {
      abort();
    }
  }
  (void)protocol::EvaluationFailedReply(text);
  return 0;
}
