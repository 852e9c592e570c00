// The line piserver writes on standard output once it listens, and the one
// reader of it in C++ (pisuite's reference server and the test harness read
// the port with it). tools/listening-port.sh, the reader of the shell
// scripts, follows the same rule; tests/common holds the two together.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pi {

// The line is "listening on HOST:PORT": HOST the IPv4 address in dotted
// form (digits and dots), PORT the port in decimal from 0 to kLargestPort
// without a leading zero. Only the first line of the output counts.
inline constexpr std::string_view kListeningPrefix = "listening on ";

// The port of a listening line (its line end may be there or not); nullopt
// when the line is not of that form.
std::optional<uint16_t> ParseListeningLine(std::string_view line);

}  // namespace pi
