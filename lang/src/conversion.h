// Conversions of a double to an integer type, shared by the code generator's
// constant folding and the evaluator, so that both draw the line in one place.
#pragma once

#include <cstdint>
#include <type_traits>

namespace pilang {

// Whether the double x converts to the integer type T (int32_t or int64_t):
// C leaves the conversion of a value outside T's range, or of NaN, undefined,
// and the language refuses it. Both bounds are exact doubles (-2^31 - 1 and
// 2^31, -2^63 and 2^63); NaN fails both tests.
template <typename T>
constexpr bool DoubleFits(double x) {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>);
  if constexpr (std::is_same_v<T, int32_t>) {
    return x > -2147483649.0 && x < 2147483648.0;
  } else {
    return x >= -0x1p63 && x < 0x1p63;
  }
}

}  // namespace pilang
