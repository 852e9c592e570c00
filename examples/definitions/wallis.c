/* pi by the Wallis product: 2 * prod 4k^2 / (4k^2 - 1), N factors. */
double pi(int N) {
  double product = 1.0;
  for (long k = 1; k <= N; ++k) {
    double four_k2 = 4.0 * k * k;
    product *= four_k2 / (four_k2 - 1.0);
  }
  return 2.0 * product;
}
