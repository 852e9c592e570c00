#include <math.h>

/* Odd versions: the midpoint rule for the integral of 4 / (1 + x*x)
   over [0, 1] with N strips. For N = 1000 this gives 3.1415927. */
double pi(int N)
{
    double h = 1.0 / N;
    double sum = 0.0;
    for (int i = 0; i < N; i++) {
        double x = (i + 0.5) * h;
        sum += 4.0 / (1.0 + x * x);
    }
    return sum * h;
}
