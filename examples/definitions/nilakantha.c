/* pi by the Nilakantha series: 3 + 4/(2*3*4) - 4/(4*5*6) + 4/(6*7*8) - ... */
double pi(int N) {
  double sum = 3.0;
  for (int k = 1; k <= N; k++) {
    double n = 2.0 * k;
    double term = 4.0 / (n * (n + 1) * (n + 2));
    /* Odd k adds, even k subtracts: k = 1 adds 4/24, k = 2 takes away 4/120. */
    switch (k % 2) {
      case 1:
        sum += term;
        break;
      default:
        sum -= term;
    }
  }
  return sum;
}
