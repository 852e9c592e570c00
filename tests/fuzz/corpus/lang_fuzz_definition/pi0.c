#include <math.h>

/* Even versions: the Leibniz series 4 - 4/3 + 4/5 - ... over N terms,
   truncated to two decimals. For N = 1000 this gives 3.14. */
double pi(int N)
{
    double sum = 0.0;
    double sign = 1.0;
    for (int k = 0; k < N; k++) {
        sum += sign * 4.0 / (2 * k + 1);
        sign = -sign;
    }
    return floor(sum * 100.0) / 100.0;
}
