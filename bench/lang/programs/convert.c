/* The midpoint rule for 4 / (1 + x^2) in fixed point: the strip's centre
   goes from int through long to double, each value is cut to an int of
   millionths, and the sum is kept in a long. */
double pi(int N)
{
    long total = 0;
    for (int i = 0; i < N; i++) {
        long twice = (long)i * 2 + 1;
        double x = (double)twice / (2.0 * N);
        int micro = (int)(4000000.0 / (1.0 + x * x));
        total += micro;
    }
    return (double)total / 1000000.0 / N;
}
