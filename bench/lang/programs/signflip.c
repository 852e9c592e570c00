/* The Leibniz series 1 - 1/3 + 1/5 - ..., its sign flipped through if on a
   flag rather than by a multiplication. */
double pi(int N)
{
    double sum = 0.0;
    int negative = 0;
    for (int k = 0; k < N; k++) {
        double term = 1.0 / (2 * k + 1);
        if (negative) {
            sum -= term;
            negative = 0;
        } else {
            sum += term;
            negative = 1;
        }
    }
    return 4.0 * sum;
}
