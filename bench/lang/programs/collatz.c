/* The Collatz walk from every start below N: a while (1) loop left by break
   at 1, with if/else on the parity and continue after a halving. Returns the
   mean length of a walk. */
double pi(int N)
{
    long total = 0;
    for (int start = 1; start < N; start++) {
        long x = start;
        while (1) {
            if (x == 1)
                break;
            total++;
            if (x % 2 == 0) {
                x = x / 2;
                continue;
            } else {
                x = 3 * x + 1;
            }
        }
    }
    return (double)total / N;
}
