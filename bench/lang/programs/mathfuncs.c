/* Three estimates by the midpoint rule with N strips, each through a math
   function in the loop: the quarter circle (sqrt), the Gaussian integral
   over [0, 6] (exp) and the integral of atan over [0, 1]; returns their
   mean. */
#include <math.h>

double pi(int N)
{
    double h = 1.0 / N;
    double circle = 0.0, gauss = 0.0, arctan = 0.0;
    for (int i = 0; i < N; i++) {
        double x = (i + 0.5) * h;
        double y = 6.0 * x;
        circle += sqrt(1.0 - x * x);
        gauss += exp(-y * y);
        arctan += atan(x);
    }
    double g = 12.0 * h * gauss;
    return (4.0 * h * circle + g * g + 4.0 * (h * arctan + log(2.0) / 2.0)) / 3.0;
}
