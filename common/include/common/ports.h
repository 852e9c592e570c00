// What a TCP port number may be, for every program that reads one.
#pragma once

namespace pi {

// The largest TCP port number; 0 asks the system to choose one.
inline constexpr long kLargestPort = 65535;

}  // namespace pi
