/* pi by Viete's formula: 2/pi = sqrt(1/2) * sqrt(1/2 + sqrt(1/2)/2) * ...,
 * N factors. */
#include <math.h>

double pi(int N) {
  double product = 1.0, radical = 0.0;
  for (int i = 0; i < N; i++) {
    radical = sqrt(2.0 + radical);
    product *= radical / 2.0;
  }
  return 2.0 / product;
}
