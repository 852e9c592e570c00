/* pi by Machin's formula: pi/4 = 4 arctan(1/5) - arctan(1/239), each
 * arctangent by its series, N terms. */
#include <math.h>

double arctan_inverse(int x, int terms);

double pi(int N) {
  int terms = N < 1 ? 1 : (N > 30 ? 30 : N);
  return 4.0 * (4.0 * arctan_inverse(5, terms) - arctan_inverse(239, terms));
}

/* arctan(1/x) = 1/x - 1/(3 x^3) + 1/(5 x^5) - ... */
double arctan_inverse(int x, int terms) {
  double power = 1.0 / x, sum = 0.0;
  const double x2 = (double)x * x;
  for (int k = 0; k < terms; k++) {
    double term = power / (2 * k + 1);
    sum += (k % 2 == 0) ? term : -term;
    power /= x2;
  }
  return sum;
}
