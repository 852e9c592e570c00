/* pi by Simpson's rule on the integral of 4 / (1 + x^2) over [0, 1],
 * with 2N strips. */
double f(double x) {
  return 4.0 / (1.0 + x * x);
}

double pi(int N) {
  if (N < 1)
    N = 1;
  const int n = 2 * N;
  const double h = 1.0 / n;
  double sum = f(0.0) + f(1.0);
  for (int i = 1; i < n; i++)
    sum += (i % 2 ? 4 : 2) * f(i * h);
  return sum * h / 3;
}
