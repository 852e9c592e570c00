/* pi by the Leibniz series: 4 * (1 - 1/3 + 1/5 - ...), N terms. */
#include <stdio.h>

#define TERM(k) (4.0 / (2 * (k) + 1))

double pi(int N) {
  double sum = 0.0;
  for (int k = 0; k < N; k++) {
    if (k & 1)
      sum -= TERM(k);
    else
      sum += TERM(k);
  }
  return sum;
}

int main(void) {
  printf("%.15f\n", pi(1000000));
  return 0;
}
