/*
 * Mixes a float series, whose sqrtf(6 * f) nears pi, with library calls.
 */
#include <math.h>
#include <stdlib.h>
double pi(int N) {
  float f = 0.0f;
  for (int k = 1; k <= N % 1000; k++) f += 1.0f / ((float)k * k);
  return sqrtf(6 * f) + round(N * 0.5) + lround(-2.5) + hypot(3, 4) + abs(-N) + lgamma(2.5);
}
