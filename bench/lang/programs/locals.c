/* Five series for pi advanced together in one loop, a dozen locals live
   across it: Leibniz, Nilakantha, the sums of 1/k^2 and 1/k^4, and the
   Wallis product. Returns the mean of the five estimates. */
#include <math.h>

double pi(int N)
{
    double leibniz = 0.0, nilakantha = 3.0, basel = 0.0, quartic = 0.0;
    double wallis = 1.0, sign = 1.0, odd = 1.0, even = 2.0;
    long squares = 0, k = 1;
    int half = 0, terms = 0;
    while (k <= N) {
        leibniz += sign / odd;
        nilakantha += sign * 4.0 / (even * (even + 1.0) * (even + 2.0));
        squares = k * k;
        double inverse = 1.0 / squares;
        basel += inverse;
        quartic += inverse * inverse;
        wallis *= 4.0 * squares / (4.0 * squares - 1.0);
        sign = -sign;
        odd += 2.0;
        even += 2.0;
        half += (int)(k % 2);
        terms++;
        k++;
    }
    double estimates = 4.0 * leibniz + nilakantha + sqrt(6.0 * basel) +
                       sqrt(sqrt(90.0 * quartic)) + 2.0 * wallis;
    return estimates / 5.0 + (half - (terms + 1) / 2);
}
