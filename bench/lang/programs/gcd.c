/* Two integers are coprime with probability 6 / pi^2: count the coprime
   pairs among 1..N by Euclid's algorithm in nested loops. */
#include <math.h>

double pi(int N)
{
    long coprime = 0;
    for (int a = 1; a <= N; a++) {
        for (int b = 1; b <= N; b++) {
            int p = a;
            int q = b;
            while (q != 0) {
                int r = p % q;
                p = q;
                q = r;
            }
            if (p == 1)
                coprime++;
        }
    }
    return sqrt(6.0 * N * N / coprime);
}
