/*
 * Exercises standard headers, a guarded macro and assignments within conditions.
 */
#include <assert.h>
#include <stdbool.h>
#include <stdlib.h>
#include <stdio.h>
#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif
double pi(int N) {
  bool ok = true;
  int x = 0;
  assert(N >= 0 || ok);
  /* The condition's increment completes before the assignment, leaving 2. */
  x = (x++ ? 1 : 2);
  x = (x = 1) ? 2 : 3;
  return M_PI + x * 0 + EXIT_SUCCESS;
}
