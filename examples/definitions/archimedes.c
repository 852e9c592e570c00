/* pi by Archimedes' polygons: the half perimeter of a regular polygon
 * inscribed in the unit circle, its sides doubled N times from a hexagon,
 * in the stable form s' = s / sqrt(2 + sqrt(4 - s^2)). */
#include <float.h>
#include <math.h>

double pi(int N) {
  double side = 1.0, sides = 6.0;
  for (int i = 0; i < N && side > DBL_EPSILON; i++) {
    side = side / sqrt(2.0 + sqrt(4.0 - side * side));
    sides *= 2;
  }
  return sides * side / 2;
}
