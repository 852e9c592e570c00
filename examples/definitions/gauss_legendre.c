/* pi by the Gauss-Legendre algorithm, which doubles the correct digits at
 * each of its N iterations (three suffice for a double). */
#include <assert.h>
#include <math.h>

double pi(int N) {
  double a = 1.0, b = 1.0 / sqrt(2.0), t = 0.25, p = 1.0;
  int iterations = N > 4 ? 4 : N;
  assert(iterations >= 0);
  for (int i = 0; i < iterations; i++) {
    double next_a = (a + b) / 2;
    b = sqrt(a * b);
    t -= p * (a - next_a) * (a - next_a);
    a = next_a;
    p *= 2;
  }
  return (a + b) * (a + b) / (4 * t);
}
