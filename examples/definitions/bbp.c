/* pi by the Bailey-Borwein-Plouffe formula:
 * sum 16^-k (4/(8k+1) - 2/(8k+4) - 1/(8k+5) - 1/(8k+6)). */
#include <stdint.h>

static double bbp_term(int64_t k) {
  int64_t k8 = 8 * k;
  return 4.0 / (k8 + 1) - 2.0 / (k8 + 4) - 1.0 / (k8 + 5) - 1.0 / (k8 + 6);
}

double pi(int N) {
  double sum = 0, scale = 1;
  int terms = N > 12 ? 12 : N;
  for (int64_t k = 0; k < terms; ++k) {
    sum += scale * bbp_term(k);
    scale /= 16;
  }
  return sum;
}
