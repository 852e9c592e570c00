// Differential test: each definition is compiled by the system C compiler
// into a small program that prints pi(N) bit for bit, and the interpreter
// must give the very same bits. The definitions together use every construct
// of the language, and only behaviour that C defines (with -fwrapv for the
// wrapping integer arithmetic).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lang/definition.h"
#include "support/files.h"

namespace {

const int32_t kArguments[] = {1, 2, 3, 10, 97, 1000, 4096};

struct Definition {
  const char* name;
  const char* text;  // nullptr: the file `name`.c of `folder`
  const char* folder = PI_FUNCTIONS_DIR;
  int32_t max_argument = INT32_MAX;  // larger arguments of kArguments are left out
};

const Definition kDefinitions[] = {
    {"pi0", nullptr},
    {"pi1", nullptr},
    // Two of the benchmark's programs, whose loops Thread and Fuse rewrite:
    // the Collatz walk (while (1), break and continue) and Euclid's
    // algorithm (copies and remainders in nested loops; quadratic in N).
    {"collatz", nullptr, PI_BENCH_PROGRAMS_DIR},
    {"gcd", nullptr, PI_BENCH_PROGRAMS_DIR, 97},
    // Macros, conditional groups, the built-in headers, and literals of
    // every base and suffix with C's types.
    {"preprocessor_and_literals", R"(
#include <math.h>
#include <float.h>
#include <limits.h>
#include <stdint.h>
#include <stdbool.h>
#include <assert.h>
#define SQ(x) ((x) * (x))
#define MIX(a, b) ((a) ^ ((b) << 7))
#define STEPS 64
#if STEPS > 32 && defined(SQ) && !defined(NOTHING) && (0x10 == 020)
#define SCALE (1.0 / STEPS)
#elif 1
#define SCALE 0.0
#else
this group is skipped "whatever" it holds @
#endif
#ifndef M_PI
#define M_PI 3
#endif
double pi(int N) {
  uint64_t h = 0xcbf29ce484222325ULL;
  uint32_t u = 0xFFFFFFFFu;
  long long w = 0x7FFFFFFFFFFFFFFFLL;
  unsigned long o = 0777ul;
  bool flag = false;
  double s = 0x1.8p-3 + 1e-2 + .25 + 3.;
  float f = 0x1p-4f + 1.5F;
  assert(N >= 0);
  for (int k = 0; k < STEPS; k++) {
    h = MIX(h, (uint64_t)k + N) * 0x100000001b3ull;
    u = u * 1664525u + 1013904223U;
    s += SQ(k * SCALE) / (1 + (h >> 60)) + (u >> 28) * DBL_EPSILON;
    f += (float)k * 0.5f;
    flag = !flag;
  }
  w -= (long long)(h % 1000) + (o & 0xF) + (INT_MAX - INT_MIN / 2 > 0) + flag;
  return s + f * 1e-3 + (double)(w % 1000003) * 1e-9 + M_PI + (u > UINT32_MAX / 2) +
         (N > INT16_MAX) + FLT_EPSILON * (float)N;
})"},
    // The definitions of examples/definitions, as people write them.
    {"archimedes", nullptr, PI_EXAMPLES_DIR},
    {"basel", nullptr, PI_EXAMPLES_DIR},
    {"bbp", nullptr, PI_EXAMPLES_DIR},
    {"chudnovsky", nullptr, PI_EXAMPLES_DIR},
    {"gauss_legendre", nullptr, PI_EXAMPLES_DIR},
    {"leibniz", nullptr, PI_EXAMPLES_DIR},
    {"machin", nullptr, PI_EXAMPLES_DIR},
    {"midpoint_float", nullptr, PI_EXAMPLES_DIR},
    {"monte_carlo", nullptr, PI_EXAMPLES_DIR},
    {"nilakantha", nullptr, PI_EXAMPLES_DIR},
    {"simpson", nullptr, PI_EXAMPLES_DIR},
    {"viete", nullptr, PI_EXAMPLES_DIR},
    {"wallis", nullptr, PI_EXAMPLES_DIR},
    // Helper functions, recursion, prototypes and a leftover main.
    {"helper_functions", R"(
#include <math.h>
#include <stdio.h>
double term(int k);
static const double kFour = 4.0;
long gcd(long a, long b) { return b == 0 ? a : gcd(b, a % b); }
void ignore(double x) { (void)x; }
double pi(int N) {
  double s = 0;
  for (int k = 0; k < N; k++) {
    s += term(k);
  }
  ignore(s);
  return kFour * s + gcd(N * 6L, 84) * 1e-9;
}
double term(int k) { return (k % 2 ? -1.0 : 1.0) / (2 * k + 1); }
int main(void) { printf("%.15f\n", pi(1000)); return 0; }
)"},
    // Bit operators and shifts over unsigned and fixed-width integers: an
    // xorshift generator and a Monte Carlo count.
    {"xorshift_monte_carlo", R"(
#include <stdint.h>
static uint32_t next(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}
double pi(int N) {
  uint32_t state = 2463534242u;
  uint64_t inside = 0;
  for (int i = 0; i < N; i++) {
    state = next(state);
    double x = (state & 0xffffu) / 65536.0;
    double y = (state >> 16) / 65536.0;
    inside += x * x + y * y < 1.0;
  }
  unsigned long long mix = inside * 0x9E3779B97F4A7C15ull;
  return 4.0 * inside / N + (mix >> 63) * 1e-12 + (~state & 7u) * 1e-13;
}
)"},
    // Unsigned wrap-around, long long, short, _Bool and the usual conversions.
    {"integer_types", R"(
double pi(int N) {
  unsigned int u = 0;
  unsigned long long v = 1;
  long long int w = -3;
  short s = 0;
  unsigned short t = 0;
  _Bool b = 0;
  signed int const c = -7;
  for (int i = 0; i < N; i++) {
    u -= 2654435761u;
    v = v * 6364136223846793005ull + 1442695040888963407ull;
    w = w * 3 + (long long)(v >> 40);
    s += 1000;
    t -= 7;
    b = !b;
  }
  return u / 4294967296.0 + (v >> 11) * 0x1.0p-53 + (double)(w & 1023) + s + t + b +
         (c < u) + (unsigned)c % 10 + (c >> 1) + (-1L < 1u) + (1u > -1);
}
)"},
    // Single-precision arithmetic and the conversions between float, double
    // and the integers.
    {"float_series", R"(
#include <math.h>
double pi(int N) {
  float s = 0.0f;
  double d = 0.0;
  for (int k = 1; k <= N; k++) {
    float term = 1.0f / ((float)k * k);
    s += term;
    d += term;
  }
  float r = s * 6;
  long l = (long)(r * 1000000.0f);
  return sqrt(r) + d * 1e-3 + l % 7 + (float)(1.0 / 3.0) - (int)(-2.5f);
}
)"},
    // switch with fall-through and default, goto and the comma operator.
    {"switch_goto_comma", R"(
double pi(int N) {
  double s = 0;
  int i = 0, j;
  for (i = 0, j = N; i < j; i++, j--) {
    switch (i % 5) {
      case 0:
        s += 1;
      case 1:
        s += 0.5;
        break;
      case 3:
        continue;
      default:
        s -= 0.25;
    }
  }
  int k = 0;
loop:
  if (k < N % 13) {
    s += k, k++;
    goto loop;
  }
  return s;
}
)"},
    // The math functions beyond the first nineteen, their float forms, and
    // abs of <stdlib.h>, on arguments that reach their awkward corners.
    {"more_math_functions", R"(
#include <math.h>
#include <stdlib.h>
double pi(int N) {
  double s = 0;
  for (int i = 1; i <= 30; i++) {
    double x = (i - 15) * 0.37 + N * 1e-3;
    float f = (float)x;
    s += round(x) + trunc(x) + rint(x) + nearbyint(x) + lround(x) + llround(x) + lrint(x);
    s += hypot(x, N) + cbrt(x) + expm1(x / 8) + exp2(x) + fmin(x, 1) + fmax(x, 1) + fdim(x, 1);
    s += copysign(1.5, x) + remainder(x * 1e5, 3.7) + erf(x) + erfc(x) + nextafter(x, 0);
    s += tgamma(x / 2 + 0.25) + lgamma(x) + atan(x) + asinh(x) + logb(x + 40) + ilogb(x + 40);
    s += ldexp(x, i) + scalbn(x, -i);
    if (x > -1) {
      s += log1p(x) + log2(x + 1.5) + acosh(x + 2) + atanh(x / 10);
    }
    s += sqrtf(fabsf(f)) + sinf(f) + cosf(f) + tanf(f) + expf(f / 4) + powf(fabsf(f), 1.5f);
    s += roundf(f) + lroundf(f) + truncf(f) + fmodf(f, 0.7f) + hypotf(f, 2) + erff(f) + lgammaf(f);
    s += cbrtf(f) + log2f(fabsf(f) + 1) + atan2f(f, 2) + tgammaf(f / 4 + 0.5f) + ldexpf(f, 3);
    s += abs(i - 20) + labs(i * -1000000000L) + llabs(-i * 3LL);
  }
  return s;
}
)"},
    // fma and fmaf, one rounding of the exact x * y + z: the error of a
    // product, cancellation, a product below the subnormal range, and
    // arguments converted from int and float.
    {"fused_multiply_add", R"(
#include <math.h>
double pi(int N) {
  double s = 0;
  for (int i = 1; i <= 40; i++) {
    double x = 1.0 / (i + N % 7);
    double p = x * (i + 3);
    float f = (float)x;
    s += fma(x, i + 3, -p) * 1e17 + fma(x, x, 1) + fma(1e-160 * i, 1e-160, -1e-310) * 1e300;
    s += fma(-x, 3.0 - i, 0.25) + fma(i, N, i);
    s += fmaf(f, f, -f * f) * 1e9f + fmaf(f, 3.0f, 0.5f) + fmaf(i, N % 5, 1.0f / i);
  }
  return s;
}
)"},
    // Arrays of several types: a sieve, a table of terms with its initialiser,
    // element updates and a ring at computed indices.
    {"arrays", R"(
double pi(int N) {
  int composite[1000] = {0};
  long count = 0;
  int limit = N % 1000;
  for (int i = 2; i < limit; i++) {
    if (composite[i]) continue;
    count++;
    for (int j = 2 * i; j < limit; j += i) composite[j] = 1;
  }
  const double weights[] = {0.5, 0.25, 0.125, 0.0625};
  float ring[5] = {1.5f};
  unsigned short hist[8] = {0};
  double s = count;
  for (int k = 0; k < N; k++) {
    ring[k % 5] += weights[k & 3] * k;
    hist[k & 7]++;
    hist[(k * 7) & 7] <<= 1;
  }
  for (int k = 0; k < 5; k++) s += ring[k];
  for (int k = 0; k < 8; k++) s += hist[k] * (k + 1);
  // Romberg's table, an array of arrays.
  double R[8][8] = {{0}};
  double h = 1.0;
  R[0][0] = 0.5 * (4.0 + 2.0);
  for (int i = 1; i < 8; i++) {
    h /= 2;
    double t = 0;
    for (int k = 1; k < (1 << i); k += 2) t += 4.0 / (1.0 + k * h * k * h);
    R[i][0] = 0.5 * R[i - 1][0] + t * h;
    for (int j = 1; j <= i; j++) R[i][j] = R[i][j - 1] + (R[i][j - 1] - R[i - 1][j - 1]) / ((1 << 2 * j) - 1);
  }
  int m[][3] = {{1, 2}, {3, 4, 5}, 6};
  return s + R[7][7] + m[2][0] + m[1][2] * sizeof m / sizeof m[0];
}
)"},
    {"wrapping_integers", R"(
double pi(int N) {
  int h = 0;
  long g = 1;
  for (int i = 1; i <= N; i++) {
    h = h * 31 + i;
    h -= i % 7;
    g = g * 1103515245 + 12345;
    g %= 2147483647;
    if (g < 0) g = -g;
  }
  int big = 2147483647;
  int x = big + N;
  long z = 9223372036854775807L;
  z += N;
  int m = -2147483647 - 1;
  int neg = -m;
  return h + g / 3.0 + x / 1e3 + z / 1e18 + neg;
})"},
    {"math_library", R"(
#include <math.h>
double pi(int N) {
  double s = 0.0;
  for (int k = 1; k <= N; k++) {
    double x = k / (double)(N + 1);
    s += sqrt(x) + fabs(x - 0.5) + pow(x, 1.5) + exp(-x) + log(x) + log10(x + 1);
    s += sin(x) * cos(x) - tan(x / 2) + asin(x) + acos(x) + atan(x) + atan2(x, 1 - x);
    s += sinh(x) - cosh(x) + tanh(x) + floor(x * 10) + ceil(x * 10) + fmod(k * 1.7, 3);
    s += sqrt(k) + pow(2, -k % 5) + fmod(-k, 7);
  }
  return s / N;
})"},
    {"control_flow", R"(
int pi(int N) {
  int count = 0;
  int i = 0;
  while (i < N) {
    i++;
    if (i % 3 == 0) continue;
    int j = 0;
    do {
      j += 2;
      if (j > i) break;
      count += (j % 4 == 0) ? 1 : 2;
    } while (j < 20);
    count += (i > 10 && i < 20) || !(i - 5);
    if (i > 50) if (i % 2) count--; else count -= 2;
  }
  for (;;) {
    if (count > 1000000) break;
    count = count * 2 + 1;
  }
  ;
  {}
  return count;
})"},
    {"conversions_and_casts", R"(
double pi(long n) {
  double acc = 0.0;
  long t = n * 1000003L;
  int small = (int)t;
  acc += small;
  acc += (long)(n * 0.75);
  acc += (double)(int)(n / 3) / 7;
  int k = 5;
  k *= 2.5;
  k += n / 2.0;
  k -= 0.75;
  acc += k;
  long m = -n;
  acc += m / 4 + m % 4;
  acc -= -(-acc) * 0.5;
  acc += (int)-2.5 + (long)2.99 + (double)3 / 2 + 7 / 2;
  acc += 2147483647 + 1L + 4000000000 + 10l;
  int i = n;
  i /= 3;
  i %= 5;
  acc += i + .5 + 2. + 1e-3 + 4E2;
  return acc;
})"},
    {"increments_and_scopes", R"(
double pi(int N) {
  const double third = 1.0 / 3;
  double d = 0.25;
  long l = N;
  int i = N;
  double r = d++;
  r += ++d;
  r += l--;
  r += --l;
  r += i++ * 2;
  r += ++i;
  {
    int i = 7;
    r += i--;
    r -= --i;
    {
      double i = 0.5;
      r += i++;
      r += i;
    }
    r += i;
  }
  for (int N = 0; N < 3; N++) r += N * third;
  int a, b = 2, c = b * 3;
  a = b = c;
  r += a + b + c;
  return r + i + l + d;
})"},
    {"comparisons_and_logic", R"(
double pi(int N) {
  long y = 2147483647 + 1L * N;
  double w = N / 7.0;
  int score = 0;
  for (int k = -N; k <= N; k++) {
    score += (k < y) + (k <= w) * 2 + (k == 3.0) * 4 + (k != N) * 8;
    score += (w > k) * 16 + (y >= k * 1e9) * 32;
    if (k && w || !k) score++;
    if (!(k > 2) && !(w <= 1)) score += 3;
    score += k > 0 ? k : -k;
    score += (k % 2 == 0) ? (k % 3 ? 1 : 2) : 3;
  }
  return score + (N > 5 ? 0.5 : 1);
})"},
    {"long_loops", R"(
long pi(int N) {
  long s = 0;
  int i = -N;
  for (;;) {
    if (i > N) break;
    s += i / 3 + i % 3;
    s += (long)i * i / 7 - (long)i * i % 7;
    i += 1;
  }
  for (long a = 0; a < 5; a++)
    for (long b = a; b < 5; b++) s += a * b;
  long p = 1;
  int e = 0;
  while (e < 70) { p = p * 3 + N; e++; }
  return s + p % 1000;
})"},
    {"fused_double_pairs", R"(
double pi(int N) {
  double r = 0;
  for (int k = 1; k <= N; k++) {
    double a = k * 0.37, b = 1.5 - k / 7.0, c = 2.25 + k % 5;
    r += (a + b) + c + c + (b + a);
    r += (a + b) - c + c - (b + a);
    r += (a + b) * c + c * (b + a);
    r += (a + b) / c + c / (b + a);
    r += (a - b) + c + c + (b - a);
    r += (a - b) - c + c - (b - a);
    r += (a - b) * c + c * (b - a);
    r += (a - b) / c + c / (b - a);
    r += (a * b) + c + c + (b * a);
    r += (a * b) - c + c - (b * a);
    r += (a * b) * c + c * (b * a);
    r += (a * b) / c + c / (b * a);
    r += (a / b) + c + c + (b / a);
    r += (a / b) - c + c - (b / a);
    r += (a / b) * c + c * (b / a);
    r += (a / b) / c + c / (b / a);
    r += k + c + c + k;
    r += k - c + c - k;
    r += k * c + c * k;
    r += k / c + c / k;
    r += (k % 2 ? a * b : a / b) + c;
    r += (a < b) * c + (a && b) / 2.0 - !(c > a) * 3;
    int m = k;
    m += a * 2;
    m -= b;
    long g = k;
    g *= c;
    r += m + g;
    r -= -(a - b) * (c + a) / (b * c - a);
  }
  return r;
})"},
    // Lone CRs end lines as in C: were they blanks, the line comments would
    // hide the statements after them.
    {"lone_cr_line_ends",
     "#include <math.h> // the header\r/* two\r lines */\rdouble pi(int N) {\r"
     "  double r = 1; // r = 2;\r  r += N; // comment\r  r *= 2;\r  return r;\r}\r"},
    // Side effects that C orders: after && || ?:, in the operand of the
    // assignment that uses it, and in separate declarators.
    {"sequenced_side_effects", R"(
double pi(int N) {
  int i = 0, k = 0, s = 0;
  long x = N;
  for (int j = 0; j < N; j++) {
    s += i++ && i;
    s += i-- || i++;
    s += N % 3 ? i++ : i--;
    s += (k = j) && k;
    x = x + 1;
    x += x % 1000;
    x = -x * 3 + x % 7;
    int a = i++, b = i + a;
    s = s + b;
  }
  int p, q, r = N;
  p = q = r;
  return s + x + p + q + i;
})"},
    // Division and remainder by constants, done by multiplying: dividends
    // from a 64-bit generator, cut to every width and sign, the extremes
    // among them, over divisors of each kind (small, powers of two and their
    // neighbours, large, negative, the extremes of int). Each result is
    // folded into h, which stays below 2^53 so that the double returned
    // holds it exactly.
    {"division_by_constants", R"(
double pi(int N) {
  long h = 0;
  long x = 88172645463325252;
  for (int k = 0; k < 400 + N; k++) {
    x = x * 6364136223846793005 + 1442695040888963407;
    long n = x;
    if (k % 4 == 1) n = x / 4294967296;
    if (k % 4 == 2) n = x % 65536;
    if (k % 8 == 3) n = -(x % 1000);
    if (k == 0) n = -9223372036854775807L - 1;
    if (k == 1) n = 9223372036854775807L;
    if (k == 2) n = 0;
    if (k == 3) n = -1;
    if (k == 4) n = -9223372036854775807L;
    if (k == 5) n = 1;
    h = (h * 31 + n / 2 + n % 2 + n / -2 + n % -2) % 9007199254740881;
    h = (h * 31 + n / 3 + n % 3 + n / -3 + n % -3 + n / 7 - n % 7) % 9007199254740881;
    h = (h * 31 + n / 10 + n % 10 + n / 641 + n % 641) % 9007199254740881;
    h = (h * 31 + n / 65536 + n % 65536 + n / -65536 + n % 65535) % 9007199254740881;
    h = (h * 31 + n / 1000000007 + n % 2147483647 + n / 4294967296) % 9007199254740881;
    h = (h * 31 + n / 9223372036854775807L + n % -9223372036854775807L) % 9007199254740881;
    h = (h * 31 + n / 6148914691236517205 + n % 4611686018427387904) % 9007199254740881;
    h = (h * 31 + n / 1 + n % 1) % 9007199254740881;
    if (n != -9223372036854775807L - 1) h = (h * 31 + n / -1 + n % -1) % 9007199254740881;
    int i = (int)n;
    if (k == 6) i = -2147483647 - 1;
    if (k == 7) i = 2147483647;
    if (k == 8) i = -2147483647;
    h = (h * 31 + i / 2 + i % 2 + i / -2 + i % -2 + i / 3 - i % 3) % 9007199254740881;
    h = (h * 31 + i / -7 + i % -7 + i / 10 + i % 10 + i / 641) % 9007199254740881;
    h = (h * 31 + i / 32768 + i % 32768 + i / -1073741824 + i % 1073741825) % 9007199254740881;
    h = (h * 31 + i / 2147483647 + i % -2147483647) % 9007199254740881;
    h = (h * 31 + i / (int)2147483648L + i % (int)2147483648L) % 9007199254740881;
    h = (h * 31 + i / 1 + i % 1) % 9007199254740881;
    if (i != -2147483647 - 1) h = (h * 31 + i / -1 + i % -1) % 9007199254740881;
    int j = i;
    j /= 5;
    j %= 1000;
    long m = n;
    m /= 12345678901L;
    m %= 97;
    h = (h * 31 + j + m) % 9007199254740881;
  }
  if (h < 0) h = -h;
  return h;
})"},
    // Tests of a remainder by a power of two against zero, which look at the
    // low bits, on negative values too; the most negative long as a
    // divisor; Euclid's loop on ints and longs with negative operands, its
    // last remainder read after the loop; remainders of products, wrapping
    // ones among them; fields of bits by a division and a remainder by
    // powers of two; series terms of an int multiply-add, wrapping too;
    // longs converted for a double operation.
    {"low_bits_and_euclid", R"(
double pi(int N) {
  long h = 0;
  double d = 0;
  long x = 88172645463325252;
  for (int k = 0; k < 300 + N; k++) {
    x = x * 6364136223846793005 + 1442695040888963407;
    long n = x / 1024;
    d += 1.0 / (2 * (k - 150) + 1);
    d -= (2 * k + 1) * 0.25;
    d = d * 0.5 + (k * 1103515245 + 12345) / 4294967296.0;
    d += 1.0 / (double)(x / 1048576 % 1000 + 1001) - n * 1e-18 + (n - 7) / 3e18;
    int i = (int)(x % 1000003);
    if (n % 2 == 0) h += 1;
    if (n % 8 != 0) h += 3;
    if (i % 2) h += 5;
    if (0 == i % 4) h += 11;
    if (i % 2147483648L == 0) h += 13;
    h += n / (-9223372036854775807L - 1) + n % (-9223372036854775807L - 1);
    int p = i, q = k - 150, t = 0;
    while (q != 0) {
      t = p % q;
      p = q;
      q = t;
    }
    h = (h * 31 + p + t) % 9007199254740881;
    long lp = n, lq = x % 999983, lt = 7;
    while (lq) {
      lt = lp % lq;
      lp = lq;
      lq = lt;
    }
    h = (h * 31 + lp % 1000003 + lt) % 9007199254740881;
    long m = 1000000007 + k;
    h = h * 48271 % m + n * x % (m - 2000000000);
    int mi = 65521 - 7 * k;
    h += i * 1103515245 % mi;
    h += n / 65536 % 32768 + i / 16 % 8 + i / -4 % 2;
  }
  if (h < 0) h = -h;
  return h % 1000000 + d;
})"},
    // A divisor that is the first constant of the program: its register's
    // value must survive the growth of the constants that the multiplier
    // brings.
    {"division_by_the_first_constant", "long pi(int N) { long n = N; return n / 7 + n % 7; }"},
    // Jumps that land on a lone jump or return: break and continue in
    // while (1), the jump over an else to a loop's test, a block that runs
    // into a loop's test, a return reached by a break.
    {"threaded_jumps", R"(
double pi(int N) {
  long total = 0;
  for (int start = 1; start < N; start++) {
    long x = start;
    while (1) {
      if (x == 1) break;
      total++;
      if (x % 2 == 0) {
        x = x / 2;
        continue;
      } else {
        x = 3 * x + 1;
      }
    }
    if (start % 3) total += 2; else total--;
  }
  int k = 0;
  double s = 0;
  while (1) {
    k++;
    if (k > N) break;
    if (k % 5 == 0) continue;
    if (k % 2) { s += 1.0 / k; continue; }
    s -= 1.0 / k;
  }
  int e = 0;
  do {
    e += 3;
    if (e > 40) break;
  } while (e < N);
  while (k > 0) {
    k--;
    if (k == 7) break;
  }
  for (;;) {
    if (e > 1000) return total + s + e + k;
    e = e * 2;
  }
})"},
    {"copies_and_products", R"(
double pi(int N) {
  int wrapped = 0;
  long big = 0;
  for (int a = 1; a <= N % 60 + 1; a++) {
    int c = a, d = c, e = d;
    c = e;
    wrapped += 2 * a + 1;
    wrapped = 1 + 65537 * wrapped;
    wrapped = wrapped * wrapped + c * e;
    big = big * 6364136223846793005 + 1442695040888963407;
    big = (long)a * 2 + 1 + big;
    big += (big * big) + (long)wrapped * wrapped;
  }
  long x = N, y = 3 * x + 1, z = y * 2 + x * 5;
  return wrapped / 4096.0 + big / 1e15 + y + z;
})"},
    {"midpoint_long", R"(
double pi(long n) {
  double h = 1.0 / n, sum = 0;
  long i = 0;
  while (i < n) {
    double x = h * ((double)i + 0.5);
    sum += 4 / (1 + x * x);
    ++i;
  }
  return n > 0 ? sum * h : 0;
})"},
};

std::string DefinitionText(const Definition& d) {
  if (d.text != nullptr) {
    return d.text;
  }
  return pitest::ReadFile(std::string(d.folder) + "/" + d.name + ".c");
}

// The C compilers the definitions are compared with: gcc and clang where
// they are, else the system's cc.
std::vector<std::string> Compilers() {
  std::vector<std::string> found;
  for (const char* name : {"gcc", "clang"}) {
    if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0) {
      found.emplace_back(name);
    }
  }
  if (found.empty() && std::system("command -v cc >/dev/null 2>&1") == 0) {
    found.emplace_back("cc");
  }
  return found;
}

// The arguments of kArguments that a definition is evaluated on.
std::vector<int32_t> ArgumentsOf(const Definition& d) {
  std::vector<int32_t> out;
  for (int32_t n : kArguments) {
    if (n <= d.max_argument) {
      out.push_back(n);
    }
  }
  return out;
}

std::string Bits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// Compiles the definition natively and returns the bit patterns it prints
// for the arguments, one a line.
std::vector<std::string> NativeResults(const std::string& compiler, const std::string& definition,
                                       const std::vector<int32_t>& arguments,
                                       const pitest::TempDir& dir) {
  std::string source = dir.path() + "/definition.c";
  std::string program = dir.path() + "/definition";
  {
    std::ofstream out(source);
    // A main of the definition's own is renamed, so that the one below runs.
    out << "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
        << "#define main definition_main\n"
        << definition << "\n"
        << "#undef main\n"
        << "int main(int argc, char** argv) {\n"
           "  for (int i = 1; i < argc; i++) {\n"
           "    double v = pi(atoi(argv[i]));\n"
           "    unsigned long long b;\n"
           "    memcpy(&b, &v, sizeof b);\n"
           "    printf(\"%016llx\\n\", b);\n"
           "  }\n"
           "  return 0;\n"
           "}\n";
  }
  // -fno-builtin: the compilers would fold some math calls with results
  // that differ from the library's, and gcc folds 0.0 - N to -N.
  std::string command = compiler + " -O0 -fwrapv -ffp-contract=off -fno-builtin -w -o '" + program +
                        "' '" + source + "' -lm 2>'" + dir.path() + "/cc.log'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << compiler << " failed on:\n" << definition;
    return {};
  }
  std::string run = "'" + program + "'";
  for (int32_t n : arguments) {
    run += " " + std::to_string(n);
  }
  std::vector<std::string> lines;
  FILE* pipe = popen(run.c_str(), "r");
  if (pipe == nullptr) {
    return lines;
  }
  char line[64];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
      s.pop_back();
    }
    lines.push_back(s);
  }
  pclose(pipe);
  return lines;
}

// Names the definition in test output.
void PrintTo(const Definition& d, std::ostream* os) {
  *os << d.name;
}

class LangDifferential : public testing::TestWithParam<Definition> {};

TEST_P(LangDifferential, MatchesTheCCompilerBitForBit) {
  const std::vector<std::string> compilers = Compilers();
  if (compilers.empty()) {
    GTEST_SKIP() << "no C compiler on PATH";
  }
  const std::string text = DefinitionText(GetParam());
  ASSERT_FALSE(text.empty());
  std::shared_ptr<const pilang::Program> program;
  std::string error;
  ASSERT_TRUE(pilang::Compile(text, &program, &error)) << error;
  pitest::TempDir dir("pilang-diff");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<int32_t> arguments = ArgumentsOf(GetParam());
  for (const std::string& compiler : compilers) {
    SCOPED_TRACE(compiler);
    std::vector<std::string> native = NativeResults(compiler, text, arguments, dir);
    ASSERT_EQ(native.size(), arguments.size());
    for (size_t i = 0; i < native.size(); ++i) {
      pilang::Outcome out = pilang::Evaluate(*program, arguments[i], 100'000'000);
      ASSERT_TRUE(out.ok) << out.error << " for N = " << arguments[i];
      EXPECT_EQ(Bits(out.value), native[i]) << "N = " << arguments[i] << ": " << out.value;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Definitions, LangDifferential, testing::ValuesIn(kDefinitions),
                         [](const testing::TestParamInfo<Definition>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
