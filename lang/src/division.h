// Division and remainder of an int or a long by a constant: by a shift when
// the divisor is a power of two, else with a multiply and a shift in place of
// the processor's divide, which takes several times as long as any other
// integer operation. Shared by the code generator, which works out the shift
// or the multiplier once, and the evaluator, which applies it.
//
// For a divisor of magnitude d (2 <= d <= 2^(N-1), N the width of the type)
// let l = ceil(log2 d) and m = floor(2^(N+l-1) / d) + 1, so that
// 2^(N-1) <= m < 2^N. Then for every dividend n of the type,
// floor(n * m / 2^(N+l-1)), plus one when n is negative, is n / d truncated
// toward zero, as C divides (Granlund and Montgomery, "Division by invariant
// integers using multiplication", 1994). A negative divisor negates the
// quotient; the remainder is n - q * divisor, which has the sign of n as in C.
// Divisors 0, 1 and -1 keep the divide instruction, so that division by zero
// and the smallest value over -1 still fail where they run; so do longs
// where kLongDivisionByMultiply is false.
#pragma once

#include <cstdint>

namespace pilang {

// Which form a long takes is decided by measuring. On x86-64 the
// processor's divide of longs is the faster: bench_lang's lcg.c, whose
// x * 16807 % 2147483647 is the one division left on its path, ran in 0.83
// of the multiply's time, collatz.c in 0.90 (paired runs, before powers of
// two took shifts). The 128-bit product is three multiplies and a variable
// double shift there. Ints keep the multiply everywhere: a 64-bit product
// and one shift, which measured the same as the divide (0.98 to 1.00).
// Elsewhere longs keep the multiply where the compiler has 128 bits.
#if defined(__SIZEOF_INT128__)
// The product of a long and a 64-bit multiplier takes 128 bits.
__extension__ typedef __int128 Wide;
#endif
#if defined(__SIZEOF_INT128__) && !defined(__x86_64__)
inline constexpr bool kLongDivisionByMultiply = true;
#else
inline constexpr bool kLongDivisionByMultiply = false;
#endif

// What the evaluator needs for one divisor: the multiplier, and in the D
// field of the instruction the shift N + l - 1 with kNegativeDivisor added
// when the divisor is below zero.
struct DivisionMagic {
  uint64_t multiplier;
  int32_t shift_and_sign;
};

inline constexpr int32_t kNegativeDivisor = 256;
inline constexpr int32_t kShiftMask = kNegativeDivisor - 1;

// Whether a division by the constant `divisor` is done by multiplying.
constexpr bool DividesByMultiply(int64_t divisor) {
  return divisor != 0 && divisor != 1 && divisor != -1;
}

// k when the magnitude of `divisor` is 2^k with k >= 1, else 0. A division by
// such a constant is a shift (DIVP_<T>, MODP_<T> in opcodes.h), in every
// width and on every processor.
constexpr int PowerOfTwoShift(int64_t divisor) {
  uint64_t d = divisor < 0 ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
  if (d < 2 || (d & (d - 1)) != 0) {
    return 0;
  }
  int k = 0;
  while ((uint64_t{1} << k) != d) {
    ++k;
  }
  return k;
}

// n / divisor and n % divisor for a divisor of magnitude 2^k (1 <= k < the
// width of T): a negative n is first moved toward zero by 2^k - 1 (its
// `bias`), so that the arithmetic shift truncates as C's division does.
template <typename T, typename U>
constexpr U PowerOfTwoBias(T n, int k) {
  constexpr int kBits = sizeof(T) * 8;
  return static_cast<U>(n >> (kBits - 1)) >> (kBits - k);
}

template <typename T, typename U>
constexpr T DividePowerOfTwo(T n, int32_t shift_and_sign) {
  int k = shift_and_sign & kShiftMask;
  T q = static_cast<T>(static_cast<U>(n) + PowerOfTwoBias<T, U>(n, k)) >> k;
  return (shift_and_sign & kNegativeDivisor) != 0 ? static_cast<T>(0 - static_cast<U>(q)) : q;
}

template <typename T, typename U>
constexpr T RemainderPowerOfTwo(T n, int k) {
  U bias = PowerOfTwoBias<T, U>(n, k);
  U mask = (U{1} << k) - 1;
  return static_cast<T>(((static_cast<U>(n) + bias) & mask) - bias);
}

// The multiplier and shift for `divisor` in a type of `bits` (32 or 64)
// bits; the divisor passes DividesByMultiply and fits the type.
constexpr DivisionMagic MagicFor(int64_t divisor, int bits) {
  uint64_t d = divisor < 0 ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
  int l = 0;
  while (l < 64 && (uint64_t{1} << l) < d) {
    ++l;
  }
  // floor(2^(bits+l-1) / d) by long division one bit at a time: the
  // remainder stays below d <= 2^63, so doubling it never overflows.
  int k = bits + l - 1;
  uint64_t quotient = 0;
  uint64_t remainder = 0;
  for (int bit = k; bit >= 0; --bit) {
    remainder = remainder * 2 + (bit == k ? 1 : 0);
    quotient *= 2;
    if (remainder >= d) {
      remainder -= d;
      quotient += 1;
    }
  }
  return {quotient + 1, k + (divisor < 0 ? kNegativeDivisor : 0)};
}

// n / divisor for an int, with m and the D field from MagicFor(divisor, 32).
// The product fits 64 bits: |n| <= 2^31 and m < 2^32.
inline int32_t DivideInt(int32_t n, int64_t m, int32_t shift_and_sign) {
  int64_t product = static_cast<int64_t>(n) * m;
  int32_t q = static_cast<int32_t>(product >> (shift_and_sign & kShiftMask)) + (n < 0 ? 1 : 0);
  return (shift_and_sign & kNegativeDivisor) != 0 ? -q : q;
}

#if defined(__SIZEOF_INT128__)
// n / divisor for a long, with m and the D field from MagicFor(divisor, 64).
// The product fits 128 bits: |n| <= 2^63 and m < 2^64.
inline int64_t DivideLong(int64_t n, uint64_t m, int32_t shift_and_sign) {
  Wide product = static_cast<Wide>(n) * static_cast<Wide>(m);
  int64_t q = static_cast<int64_t>(product >> (shift_and_sign & kShiftMask)) + (n < 0 ? 1 : 0);
  return (shift_and_sign & kNegativeDivisor) != 0 ? -q : q;
}
#endif

}  // namespace pilang
