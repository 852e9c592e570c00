/* pi from the Basel problem: sum 1/k^2 = pi^2 / 6, N terms, summed from
 * the smallest term up to lose less to rounding. */
#include <math.h>

double pi(int N) {
  double sum = 0;
  for (unsigned long long k = N; k >= 1; k--)
    sum += 1.0 / (double)(k * k);
  return sqrt(6 * sum);
}
