// libFuzzer harness: the server's framer fed any bytes in pieces whose size
// the first byte chooses, so that every split of a message is tried. Every
// message it gives must be a piece of what was fed, in order, within the size
// limit; it must never crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framer.h"

namespace {

// A small limit, so that overlong messages are reached by short inputs.
constexpr std::size_t kMaxMessage = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::size_t piece = data[0] % 64 + 1;  // 1 to 64 bytes per feed
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  piserver::Framer framer(kMaxMessage);
  std::size_t framed = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    framer.Feed(bytes.substr(at, piece));
    while (auto message = framer.Next()) {
      // Messages are taken from the bytes in order, tags included.
      std::size_t found = bytes.find(*message, framed);
      if (message->size() > kMaxMessage || found == std::string_view::npos) {
        abort();
      }
      framed = found + message->size();
    }
    if (framer.Overlong()) {
      break;
    }
  }
  return 0;
}
