/*
 * Exercises a prototype, a file-level constant, a void call and recursion.
 */
#include <stdio.h>
long fact(int n);
static const double kScale = 4.0;
void ignore(int x) { (void)x; }
/* N = 10 gives fact(0) = 1, hence 4e-6. */
double pi(int N) { ignore(N); return kScale * fact(N % 10) / 1e6; }
long fact(int n) { return n <= 1 ? 1 : n * fact(n - 1); }
int main(void) { printf("%f\n", pi(10)); return 0; }
