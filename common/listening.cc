/*
 * Reads the port number out of an announced listening line, giving nothing unless the prefix, an
 * address of digits and dots, a colon and a plain decimal port are all there.
 */
#include "common/listening.h"

#include <charconv>

#include "common/ports.h"

namespace pi {

std::optional<uint16_t> ParseListeningLine(std::string_view line) {
  if (!line.starts_with(kListeningPrefix)) {
    return std::nullopt;
  }
  line.remove_prefix(kListeningPrefix.size());
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      line.substr(0, colon).find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view digits = line.substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  // Held as a long so that 65536 fails the range check; narrowed first, it would become port 0.
  long port = 0;
  auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (fault != std::errc() || port > kLargestPort) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace pi
