/*
 * Sums the low bytes of a 32-bit xorshift sequence.
 */
#include <stdint.h>
double pi(int N) {
  uint32_t x = 2463534242u;
  unsigned long long s = 0;
  for (int i = 0; i < N; i++, s += x & 0xff) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
  }
  /* -1 converts to unsigned, so the comparison adds 0. */
  return (double)(s >> 3) + (~x & 7) + (-1 < 1u);
}
