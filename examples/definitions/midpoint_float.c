/* pi by the midpoint rule in single precision: what float arithmetic gives,
 * converted to double at the end. */
float pi_float(int n) {
  const float h = 1.0f / (float)n;
  float sum = 0.0f;
  for (int i = 0; i < n; i++) {
    float x = ((float)i + 0.5f) * h;
    sum += 4.0f / (1.0f + x * x);
  }
  return sum * h;
}

double pi(int N) {
  return N > 0 ? pi_float(N) : 0.0;
}
