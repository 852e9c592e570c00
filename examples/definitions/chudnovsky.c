/* pi by the Chudnovsky series in double precision: each term gives about
 * 14 digits, so two are all a double holds. */
#include <math.h>

#define C3_OVER_24 10939058860032000.0 /* 640320^3 / 24 */

double pi(int N) {
  int terms = N < 1 ? 1 : (N > 3 ? 3 : N);
  double sum = 0.0, a = 1.0;
  long long k;
  for (k = 0; k < terms; k++) {
    if (k > 0) {
      /* a_k = a_{k-1} * -(6k-5)(2k-1)(6k-1) / (k^3 * 640320^3 / 24) */
      a *= -(6.0 * k - 5) * (2.0 * k - 1) * (6.0 * k - 1);
      a /= (double)k * k * k * C3_OVER_24;
    }
    sum += a * (13591409.0 + 545140134.0 * k);
  }
  return 426880.0 * sqrt(10005.0) / sum;
}
