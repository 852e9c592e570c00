/* pi by Monte Carlo: the share of N random points of the unit square that
 * fall in the quarter circle, with a 64-bit linear congruential generator
 * (so that every run gives the same result). */
#include <stdbool.h>
#include <stdint.h>

static const uint64_t seed = 0x853c49e6748fea9bULL;

uint64_t next(uint64_t x) {
  return x * 6364136223846793005ULL + 1442695040888963407ULL;
}

double unit(uint64_t x) {
  return (double)(x >> 11) * 0x1.0p-53; /* the top 53 bits in [0, 1) */
}

double pi(int N) {
  uint64_t x = seed;
  long inside = 0;
  for (int i = 0; i < N; i++) {
    x = next(x);
    double px = unit(x);
    x = next(x);
    double py = unit(x);
    bool hit = px * px + py * py <= 1.0;
    inside += hit;
  }
  return N > 0 ? 4.0 * inside / N : 0.0;
}
