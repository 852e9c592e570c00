/* Monte Carlo: points of the unit square from the minimal standard
   generator x = 16807 x mod (2^31 - 1), the low and high bits of each draw as
   the two coordinates; pi is four times the share inside the quarter circle.
   Integer arithmetic with % and / by constants. */
double pi(int N)
{
    long x = 12345;
    int inside = 0;
    for (int i = 0; i < N; i++) {
        x = x * 16807 % 2147483647;
        long u = x % 32768;
        long v = x / 65536 % 32768;
        if (u * u + v * v < 1073741824)
            inside++;
    }
    return 4.0 * inside / N;
}
