/*
 * Exercises partial initialisers, sizeof-derived bounds and two-dimensional indexing.
 */
#include <stdio.h>
double pi(int N) {
  double R[4][4] = {{1, 2}, {3}};
  /* Fills rows in order, {1, 2} then {3, 0}, so flat[1][0] is 3. */
  int flat[][2] = {1, 2, 3};
  const double w[] = {0.5, 0.25};
  double s = 0;
  for (int i = 0; i < sizeof w / sizeof w[0]; i++) s += w[i] * R[i][N & 3];
  return s + flat[1][0] + sizeof(short) + R[N % 4][1];
}
int main(int argc, char *argv[]) { (void)argc; printf("%f\n", pi(10)); return 0; }
