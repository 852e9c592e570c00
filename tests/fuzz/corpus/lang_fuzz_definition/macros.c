/*
 * Sums Leibniz terms through function-like macros and conditional definitions.
 */
#include <math.h>
#include <limits.h>
#define SQ(x) ((x) * (x))
#define TERMS 100
#if defined(TERMS) && TERMS > 10
#define SIGN(k) ((k) % 2 ? -1.0 : 1.0)
#else
#define SIGN(k) 1.0
#endif
#undef TERMS
/* SIGN was already chosen with TERMS at 100; the loop runs 50 terms. */
#define TERMS 50
double pi(int N) {
  double s = 0;
  for (int k = 0; k < TERMS && k < INT_MAX; k++) s += SIGN(k) * 4.0 / (2 * k + 1) + SQ(0);
  return s + M_PI * 0;
}
