/*
 * Combines octal, hexadecimal, hex-float and suffixed literals; h >> 63 adds 1.
 */
#include <stdint.h>
#include <float.h>
double pi(int N) {
  uint64_t h = 0xFFFFFFFFFFFFFFFFull;
  long long d = 017 + 0x1F + 10LL;
  float f = 0x1.8p1f + 1.5f;
  double x = 0x1.921fb54442d18p+1 + DBL_EPSILON;
  return x + (h >> 63) + d * 0 + f * 0 + 1e-3 + .5e1 * 0;
}
