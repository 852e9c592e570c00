// The definition language through its interface: what definitions compute,
// which texts are refused and where, how evaluations fail, and the limits.
#include "lang/definition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "definitions.h"
#include "support/files.h"

namespace {

using pilang::Compile;
using pilang::Evaluate;
using pilang::Outcome;
using pilang::Program;
using pilang::testing::Fn;
using pilang::testing::MustCompile;
using pilang::testing::Repeat;

constexpr uint64_t kSteps = pilang::testing::kDefaultSteps;

std::string CompileError(const std::string& text) {
  std::shared_ptr<const Program> program;
  std::string error;
  if (Compile(text, &program, &error)) {
    return "(compiled)";
  }
  return error;
}

// Runs fn on a std::thread with the default stack, as the server's threads
// are, and returns its result.
template <typename F>
auto OnThread(F fn) {
  decltype(fn()) result;
  std::thread worker([&] { result = fn(); });
  worker.join();
  return result;
}

struct ResultCase {
  std::string text;
  int32_t argument;
  double expected;
};

TEST(LangEvaluate, EveryConstructComputesAsInC) {
  const ResultCase cases[] = {
      // literals and their types
      {Fn("return 7;"), 0, 7.0},
      // functions: before and after pi, prototypes, recursion, void, every scalar type
      {"double sq(double x) { return x * x; }\ndouble pi(int N) { return sq(N) + sq(0.5); }", 3,
       9.25},
      {"long f(int n);\ndouble pi(int N) { return f(N); }\n"
       "long f(int n) { return n <= 1 ? 1 : n * f(n - 1); }",
       20, 2432902008176640000.0},
      {"int even(int n);\nint odd(int n) { return n == 0 ? 0 : even(n - 1); }\n"
       "int even(int n) { return n == 0 ? 1 : odd(n - 1); }\n"
       "double pi(int N) { return even(N) * 10 + odd(N); }",
       7, 1.0},
      {"void nothing(int x) { (void)x; return; }\n"
       "double pi(int N) { nothing(N); nothing(1); return N; }",
       4, 4.0},
      {"unsigned h(unsigned x) { return x * 2654435761u; }\n"
       "float half(float x) { return x / 2; }\n"
       "short wrap(int x) { return x; }\n"
       "double pi(int N) { return h(N) + half(3) + wrap(65537); }",
       1, static_cast<double>(2654435761.0f + 1.5f + 1.0f)},  // unsigned + float is a float
      {"double mean(double a, double b, double c) { return (a + b + c) / 3; }\n"
       "double pi(int N) { return mean(N, 2 * N, 3 * N); }",
       2, 4.0},
      {"#include <stdio.h>\ndouble pi(int N) { return 1; }\nint main(void) { printf(\"%f\\n\", "
       "pi(1000)); "
       "puts(\"x\"); putchar(10); return 0; }",
       0, 1.0},
      {"#include <stdio.h>\ndouble pi(int N) { return N; }\nint main(int argc, char *argv[]) {"
       " (void)argc; printf(\"%f\\n\", pi(1000)); return 0; }",
       2, 2.0},
      {"double pi(int N) { return N; }\nint main(int argc, char **argv) { return argc > 1; }", 3,
       3.0},
      // bit operators, shifts and their compound forms
      {Fn("return (N & 6) * 100 + (N | 8) * 10 + (N ^ 3);"), 5, 4 * 100 + 13 * 10 + 6},
      {Fn("return ~N;"), 5, -6.0},
      {Fn("int x = N; x <<= 3; x >>= 1; x |= 1; x &= 7; x ^= 2; return x;"), 3, 7.0},
      {Fn("return 1 << 31;"), 0, -2147483648.0},
      {Fn("return -16 >> 2;"), 0, -4.0},
      {Fn("long b = 1; return (b << 40) + (N >> 1L);"), 9, 1099511627776.0 + 4},
      // the comma operator
      {Fn("int i, j; for (i = 0, j = 10; i < j; i++, j--); return i * 100 + j;"), 0, 505.0},
      {Fn("int a = (N, 7); return a;"), 1, 7.0},
      // unsigned arithmetic wraps; the usual conversions with unsigned
      {Fn("unsigned u = 0; u--; return u;"), 0, 4294967295.0},
      {Fn("unsigned u = 7; return u / 2 + (-1 < u) + (u > -1L);"), 0, 3.0 + 0 + 1},
      {Fn("unsigned long long x = 0; x -= 1; return x >> 60;"), 0, 15.0},
      {Fn("unsigned int x = 4000000000u; return x % 7u;"), 0, 4000000000.0 - 571428571.0 * 7},
      {Fn("unsigned x = 3; return x - 5 > 0;"), 0, 1.0},
      {Fn("signed long long int a = -5; long int b = 2; int const c = 1; const long d = 3;"
          " return a / b + c + d;"),
       0, 2.0},
      {Fn("short s = 32767; s++; unsigned short t = 0; t--; return s * 100000.0 + t;"), 0,
       -32768 * 100000.0 + 65535},
      {Fn("_Bool b = 5; _Bool z = 0.0; b++; return b * 10 + z;"), 0, 10.0},
      {Fn("return (unsigned long)-1 == 18446744073709551615ul;"), 0, 1.0},
      {Fn("return (double)(unsigned long)-1;"), 0, 18446744073709551615.0},
      // float in single precision, and C's conversions
      {Fn("float x = 0.1f; return x;"), 0, static_cast<double>(0.1f)},
      {Fn("float s = 0; for (int i = 1; i <= 10; i++) s += 1.0f / i; return s;"), 0,
       [] {
         float s = 0;
         for (int i = 1; i <= 10; i++) {
           s += 1.0f / static_cast<float>(i);
         }
         return static_cast<double>(s);
       }()},
      {Fn("float f = 16777216; f = f + 1; return f;"), 0, 16777216.0},
      {Fn("return (float)1 / 3 * 3 == 1;"), 0, 1.0},
      {Fn("double d = 1e300; float f = d; return f > 1e38 ? 1 : 0;"), 0, 1.0},
      // arrays: initialisers, the rest zero, every scalar type, indexing and updates
      {Fn("int a[5] = {1, 2}; return a[0] * 100 + a[1] * 10 + a[4];"), 0, 120.0},
      {Fn("long f[40] = {0, 1}; for (int i = 2; i < 40; i++) f[i] = f[i - 1] + f[i - 2];"
          " return f[N];"),
       39, 63245986.0},
      {Fn("double t[] = {0.5, 0.25, 0.125}; double s = 0; for (int i = 0; i < 3; i++) s += t[i];"
          " return s;"),
       0, 0.875},
      {Fn("int a[4]; a[1] += 5; a[2]++; ++a[3]; a[N] <<= 2; int x = a[2]--; return a[1] * 1000 +"
          " a[2] * 100 + a[3] * 10 + x;"),
       1, 20000 + 0 + 10 + 1},
      {Fn("unsigned short u[2] = {65535}; float g[2]; u[0]++; g[1] = 0.5f; g[0] += g[1];"
          " return u[0] + g[0];"),
       0, 0.5},
      {Fn("for (int k = 0; k < 3; k++) { int a[2]; a[k % 2] += k; if (k == 2) return a[0]; }"
          " return -1;"),
       0, 2.0},
      // arrays of arrays: rows in braces, brace elision, a size from the initialisers
      {Fn("int m[2][3] = {{1, 2, 3}, {4}}; int f[][2] = {1, 2, 3}; m[1][2] += 10;"
          " return m[0][2] * 1000 + m[1][0] * 100 + m[1][2] + f[1][0] * 10000 +"
          " sizeof f / sizeof f[0] * 100000;"),
       0, 3000 + 400 + 10 + 30000 + 200000},
      // sizeof of types, variables, arrays and unevaluated expressions
      {Fn("double t[] = {1, 2, 3}; double s = 0; for (int i = 0; i < sizeof t / sizeof t[0];"
          " i++) s += t[i]; return s;"),
       0, 6.0},
      {Fn("int x = 1; return sizeof(int) + sizeof(short) * 10 + sizeof(_Bool) * 100 +"
          " sizeof x++ * 1000 + x * 10000 + (sizeof(long) - 9 > 0);"),
       0, 4 + 20 + 100 + 4000 + 10000 + 1},
      // switch with fall-through, default and break; goto and labels
      {Fn("int r = 0; switch (N % 4) { case 0: r = 1; case 1: r += 10; break; case -1:"
          " case 2: r = 100; break; default: r = -1; } return r;"),
       4, 11.0},
      {Fn("int r = 0; switch (N) { case 1: r = 1; break; default: r = 7; case 2: r += 2; }"
          " return r;"),
       9, 9.0},
      {Fn("int r = 0; switch (N) { case 1 + 2 * 3: r = 5; } return r;"), 7, 5.0},
      {Fn("int i = 0; double s = 0; again: s += i; if (++i < N) goto again; return s;"), 5, 10.0},
      {Fn("for (int i = 0; i < 10; i++) for (int j = 0; j < 10; j++) if (i * j == N) goto"
          " found; return -1; found: return 1;"),
       42, 1.0},
      {Fn("return 2147483648 / 2;"), 0, 1073741824.0},
      {Fn("return 3L / 2 + 5l % 3;"), 0, 3.0},
      {Fn("return .5 + 2. + 1e-3 + 4E2 + 1.5e+1;"), 0, 0.5 + 2.0 + 1e-3 + 4e2 + 15.0},
      // too small a literal is 0 or a subnormal, as in C
      {Fn("return 1e-400;"), 0, 0.0},
      {Fn("return 5e-324 / 4.9406564584124654e-324;"), 0, 1.0},
      {Fn("return -2147483648 == -2147483647 - 1;"), 0, 1.0},
      // integer division truncates toward zero; % follows it
      {Fn("return -7 / 2 * 10 + -7 % 2;"), 0, -31.0},
      {Fn("return 7 / -2 * 10 + 7 % -2;"), 0, -29.0},
      // wrapping + - * ++ -- and unary minus
      {Fn("int x = 2147483647; x++; return x;"), 0, -2147483648.0},
      {Fn("int x = 2147483647; return x + 1;"), 0, -2147483648.0},
      {Fn("int x = -2147483647 - 1; x--; return x;"), 0, 2147483647.0},
      {Fn("int m = -2147483647 - 1; return -m;"), 0, -2147483648.0},
      {Fn("int x = 65536; return x * x;"), 0, 0.0},
      {Fn("long y = 9223372036854775807; y = y + 1; return y == -9223372036854775807L - 1;"), 0,
       1.0},
      {Fn("long y = 4294967296; return y * y;"), 0, 0.0},
      // usual arithmetic conversions
      {Fn("return 1 / 2 * 2.0;"), 0, 0.0},
      {Fn("return 1 / 2.0 * 2;"), 0, 1.0},
      {Fn("return 2147483647 + 1L;"), 0, 2147483648.0},
      {Fn("int a = 7; long b = 2; double c = 4; return a / b + a / c;"), 0, 3.0 + 1.75},
      {Fn("return N / 2;"), 5, 2.0},
      // variables start at zero each time their declaration runs
      {Fn("int s; for (int i = 0; i < 3; i++) { int x; x += i; s += x; } return s;"), 0, 3.0},
      {Fn("double d; long l; return d + l;"), 0, 0.0},
      {Fn("int x = 5; { int x = x + 1; return x; }"), 0, 1.0},
      // scopes: blocks, shadowing, the loop's own scope
      {Fn("int x = 1; { int x = 2; x++; } return x;"), 0, 1.0},
      {Fn("int i = 10; for (int i = 0; i < 3; i++) {} return i;"), 0, 10.0},
      {Fn("int s = 0; for (int i = 0; i < 2; i++) { int i = 5; s += i; } return s;"), 0, 10.0},
      {Fn("{ int N = 3; } return N;"), 8, 8.0},
      {Fn("int a = 1, b = a + 1, c; return a * 100 + b * 10 + c;"), 0, 120.0},
      {Fn("const double h = 0.5; return h * N;"), 3, 1.5},
      // if / else, with the else taken by the nearest if
      {Fn("if (N > 0) if (N > 5) return 1; else return 2; return 3;"), 3, 2.0},
      {Fn("if (N > 0) if (N > 5) return 1; else return 2; return 3;"), -1, 3.0},
      {Fn("if (N > 0) return 1; else if (N + 1) return 2; else return 3;"), -1, 3.0},
      {Fn("if (N > 0) return 1; else if (N + 1) return 2; else return 3;"), 0, 2.0},
      // loops, break, continue
      {Fn("int s = 0; int i = 0; while (i < N) { s += i; i++; } return s;"), 10, 45.0},
      {Fn("int s = 0; do s++; while (s < N); return s;"), -5, 1.0},
      {Fn("int s = 0; for (int i = 0; ; i++) { if (i == 3) continue; if (i > 5) break; s += i; }"
          " return s;"),
       0, 12.0},
      {Fn("int s = 0; for (int i = 0; i < 4; i++) for (int j = 0; j < 4; j++) { if (j > i) break;"
          " s++; } return s;"),
       0, 10.0},
      {Fn("int i = 0; while (1) { if (++i >= N) break; } return i;"), 7, 7.0},
      {Fn("int i = 0; do { i++; if (i < 5) continue; break; } while (1); return i;"), 0, 5.0},
      {Fn("int i; for (i = 0; i < N; i += 3); return i;"), 10, 12.0},
      {Fn("while (0) return 1; for (; 0;) return 2; ; {} return 3;"), 0, 3.0},
      // comparisons and logic give int 0 or 1; && and || short-circuit
      {Fn("return (1 < 2) + (2 <= 2) + (3 > 4) + (5 >= 5) + (1 == 1.0) + (1 != 2);"), 0, 5.0},
      {Fn("return (N && 0) + (N || 0) * 10 + !N * 100 + !0 * 1000 + !2.5 * 10000;"), 5, 1010.0},
      {Fn("int c = 0; if (N > 0 || (c = 1)) {} if (N < 0 && (c = 2)) {} return c;"), 1, 0.0},
      {Fn("int c = 0; if (N < 0 || (c = 1)) {} if (N > 0 && (c = c + 2)) {} return c;"), 1, 3.0},
      {Fn("double z = 0.0 / 0.0; return (z < 1) + (z >= 1) + (z == z) + (z != z) * 10;"), 0, 10.0},
      {Fn("double z = 0.0 / 0.0; if (!(z < 1)) return 1; return 2;"), 0, 1.0},
      {Fn("double z = 0.0 / 0.0; if (z < 1 || z > 1 || z == 1) return 1; return 2;"), 0, 2.0},
      {Fn("double z = 0.0 / 0.0; while (z <= 1) return 1; return 2;"), 0, 2.0},
      {Fn("long a = 5; if (a) if (!a) return 1; else return 2; return 3;"), 0, 2.0},
      {Fn("double d = 0.25; int r = 0; if (d) r += 1; if (!d) r += 10; return r + (d && 1);"), 0,
       2.0},
      // the conditional operator, with the usual conversions of its branches
      {Fn("return N > 2 ? 1 : 0.5;"), 1, 0.5},
      {Fn("return N > 2 ? N : 0.5;"), 3, 3.0},
      {Fn("return N ? N > 1 ? 1 : 2 : 3;"), 1, 2.0},
      {Fn("if (N ? 0 : 1) return 1; return 2;"), 0, 1.0},
      // assignment, compound assignment with its conversions, ++ and --
      {Fn("int a; int b; a = b = 3; return a + b;"), 0, 6.0},
      {Fn("int a; (a) = 4; return a;"), 0, 4.0},
      {Fn("int i = 10; i += 2.7; return i;"), 0, 12.0},
      {Fn("int i = 10; i -= 1; i *= 3; i /= 2; i %= 5; return i;"), 0, 3.0},
      {Fn("double d = 1; d /= 4; d += 1; d *= 2; d -= 0.5; return d;"), 0, 2.0},
      {Fn("long l = 3; l *= 1.5; l += N; return l;"), 1, 5.0},
      {Fn("int i = 5; int a = i++; int b = ++i; return a * 100 + b * 10 + i;"), 0, 577.0},
      {Fn("int i = 5; int a = i--; int b = --i; return a * 100 + b * 10 + i;"), 0, 533.0},
      {Fn("double d = 0.5; d++; --d; d--; return d;"), 0, -0.5},
      {Fn("int x; return (x = 3) * 3;"), 0, 9.0},
      // casts and parenthesised expressions
      {Fn("return (int)3.9 * 10 + (int)-3.9;"), 0, 27.0},
      {Fn("return (double)1 / 2;"), 0, 0.5},
      {Fn("return (int)(long)4294967297;"), 0, 1.0},
      {Fn("return (long)1e18 + (const int)2.5;"), 0, 1e18 + 2.0},
      {Fn("return (int)2147483647.9 + (int)-2147483648.9;"), 0, -1.0},
      {Fn("int x = 3; return (double)(x) / (2);"), 0, 1.5},
      {Fn("return -N + +N - -N;"), 3, 3.0},
      {Fn("return - - N;"), 3, 3.0},
      // math calls: the C library's results, integers converted
      {Fn("return sqrt(16) + fabs(-2) + pow(2, 10) + floor(2.5) + ceil(2.5) + fmod(7, 3);"), 0,
       1036.0},
      {Fn("return sin(N) + cos(N) + tan(N) + exp(N) + log(N) + log10(N);"), 2,
       std::sin(2.0) + std::cos(2.0) + std::tan(2.0) + std::exp(2.0) + std::log(2.0) +
           std::log10(2.0)},
      {Fn("double x = N / 10.0; return asin(x) + acos(x) + atan(x) + sinh(x) + cosh(x) + tanh(x)"
          " + atan2(x, 0.3);"),
       3,
       std::asin(0.3) + std::acos(0.3) + std::atan(0.3) + std::sinh(0.3) + std::cosh(0.3) +
           std::tanh(0.3) + std::atan2(0.3, 0.3)},
      {Fn("double sqrt = 2; return sqrt * 2;"), 0, 4.0},
      // literals: bases, suffixes and C's rule for their types
      {Fn("return 0x10 + 010 + 0 + 0XfF;"), 0, 16.0 + 8.0 + 0.0 + 255.0},
      {Fn("return 0xFFFFFFFF > 0;"), 0, 1.0},  // unsigned int, not -1
      {Fn("return 4294967295 > 0 && -1 < 0x7FFFFFFF;"), 0, 1.0},
      {Fn("return -1 < 0xFFFFFFFFu;"), 0, 0.0},  // -1 converted to unsigned
      {Fn("return -1 < 2147483648;"), 0, 1.0},   // a decimal is long, not unsigned
      {Fn("return 0xFFFFFFFFFFFFFFFF / 2;"), 0, 9223372036854775807.0},
      {Fn("return 1ull + 2LL + 3Lu + 4uL + 5lu + 6U + 7l;"), 0, 28.0},
      {Fn("return 0x1p-2 + 0x1.8p1 + 0X.8P0 + 0x10p+0;"), 0, 0.25 + 3.0 + 0.5 + 16.0},
      {Fn("return 0.1f;"), 0, static_cast<double>(0.1f)},
      {Fn("return 0x1.fffffep127f > 1e38;"), 0, 1.0},
      {Fn("return 1e-50f;"), 0, 0.0},  // too small a float is 0, as in C
      // the preprocessor: macros, conditional groups, the built-in headers
      {"#define N2 (N * N)\n#define TWICE(x) ((x) + (x))\n#define ADD(a, b) ((a) + (b))\n"
       "double pi(int N) { return ADD(TWICE(N2), 1); }",
       3, 19.0},
      {"#define f(x) x * 2\n#define g f\ndouble pi(int N) { return g(N + 1); }", 3, 5.0},
      {"#define EMPTY\n#define ID(a) a\ndouble pi(int N) { EMPTY return ID(N) ID(); }", 5, 5.0},
      {"#define A B\n#define B 7\n#undef B\n#define B 8\ndouble pi(int N) { return A; }", 0, 8.0},
      {"#define F (1)\n#define F (1)\ndouble pi(int N) { return F; }", 0, 1.0},  // the same again
      {"#define K 3\n#if K > 2 && defined(K) && !defined UNDEFINED\ndouble pi(int N) { return 1; "
       "}\n"
       "#elif 1\ndouble pi(int N) { return 2; }\n#else\nstray \"text\" 'x' @\n#endif",
       0, 1.0},
      {"#if 0\n#if 1\nnot C at all @\n#endif\n#elif UNDEFINED_NAME + 0 == 0\n"
       "double pi(int N) { return 2; }\n#endif",
       0, 2.0},
      {"#ifdef M_PI\nbad\n#endif\n#include <math.h>\n#ifndef M_PI\nbad\n#else\n"
       "double pi(int N) { return M_PI; }\n#endif",
       0, 3.14159265358979323846},
      {"#if 0x10 == 16 && 010 == 8 && (1 ? 2 : 3) == 2 && -1 < 0 && !(-1 < 0u) && 7 / 2 == 3\n"
       "double pi(int N) { return 1; }\n#endif",
       0, 1.0},
      {"#if 0 && 1 / 0\n#else\ndouble pi(int N) { return 1; }\n#endif", 0, 1.0},
      {"#include <math.h>\n#include <math.h>\ndouble pi(int N) { return M_E + M_SQRT1_2 + M_1_PI; "
       "}",
       0, 2.7182818284590452354 + 0.70710678118654752440 + 0.31830988618379067154},
      {"#ifndef M_PI\n#define M_PI 3.0\n#endif\ndouble pi(int N) { return M_PI; }", 0, 3.0},
      {"#include <limits.h>\ndouble pi(int N) { return INT_MAX + 0.0 + INT_MIN + LONG_MAX * 0.0"
       " + (LLONG_MIN < 0) + (ULONG_MAX > 0) + CHAR_BIT; }",
       0, 2147483647.0 - 2147483648.0 + 1.0 + 1.0 + 8.0},
      {"#include <float.h>\ndouble pi(int N) { return (1.0 + DBL_EPSILON > 1.0) + DBL_MAX / 2 * 0"
       " + (DBL_MIN > 0) + DBL_MANT_DIG + FLT_EPSILON * 0; }",
       0, 1.0 + 1.0 + 53.0},
      {"#include <stdint.h>\ndouble pi(int N) { int64_t a = INT64_MAX; uint32_t b = UINT32_MAX;"
       " return (a > 0) + (b > 0) + (INT32_MIN < 0) + INT8_C(3); }",
       0, 6.0},
      {"#include <stdbool.h>\ndouble pi(int N) { bool b = true; return b + false; }", 0, 1.0},
      {"#include <math.h>\ndouble pi(int N) { double n = NAN; return (n != n) + (INFINITY > 1e308)"
       " + (HUGE_VAL > 1e308); }",
       0, 3.0},
      // fma rounds once: 0.1 * 10 - 1 is 0 in two roundings.
      {"#include <math.h>\ndouble pi(int N) { return fma(0.1, N, -1) + fmaf(0.1f, N, -1); }", 10,
       0x1p-54 + 0x1p-26},
      {"#include <assert.h>\ndouble pi(int N) { assert(N > 0); assert(1); return N; }", 2, 2.0},
      {"#define NDEBUG\n#include <assert.h>\ndouble pi(int N) { assert(N > 0); return N; }", -2,
       -2.0},
      {"#include <stdlib.h>\ndouble pi(int N) { return EXIT_SUCCESS + RAND_MAX * 0.0; }", 0, 0.0},
      // the sequencing C defines through a sequence point inside the value
      {Fn("int x = 5; x = (x++ ? 1 : 2); return x;"), 0, 1.0},
      {Fn("int x = 0; x = (x++ && 1); return x;"), 0, 0.0},
      {Fn("int x = 0; x = (x = 1) ? 2 : 3; return x;"), 0, 2.0},
      {Fn("int x = 5; x = (x += 1) > 0 ? x : 0; return x;"), 0, 6.0},
      // the parameter as long, the other return types, the surroundings
      {"double pi(long n) { return n * 2; }", 21, 42.0},
      {"double pi(const int N) { return N; }", 4, 4.0},
      {"int pi(int N) { return N / 2; }", 5, 2.0},
      {"int pi(int N) { return 2.9; }", 0, 2.0},
      {"long pi(int N) { return N * 3000000000L; }", 3, 9e9},
      {"#include <math.h>\n#include <stdio.h>   // a comment\n// line\n/* block\n */ "
       "double pi(int N) { return 1; } // end\n/* end */\n\n",
       0, 1.0},
      {"  #  include <math.h>\r\n\tdouble\npi\n(\nint\nN\n)\n{\nreturn\n1\n;\n}", 0, 1.0},
      {"double pi(int N) { return 1; /* é in a comment */ } // ü", 0, 1.0},
      {"double pi(int N) { return 1; }", 0, 1.0},
      // more registers than the evaluator keeps on its stack
      {Fn([] {
         std::string s, sum = "0";
         for (int i = 0; i < 300; ++i) {
           s += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";";
           sum += " + v" + std::to_string(i);
         }
         return s + " return " + sum + ";";
       }()),
       0, 44850.0},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto program = MustCompile(c.text);
    if (!program) {
      continue;
    }
    Outcome out = Evaluate(*program, c.argument, kSteps);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, c.expected);
  }
}

// functions/pi0.c and pi1.c themselves, read as the server receives them,
// give for N = 1000 exactly what the server answers with.
TEST(LangEvaluate, DefinitionFilesComputePi) {
  struct Row {
    const char* file;
    double expected;
  } rows[] = {
      {"pi0.c", 3.14},
      {"pi1.c", 3.1415927369231227},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string text = pitest::ReadFile(std::string(PI_FUNCTIONS_DIR) + "/" + row.file);
    EXPECT_FALSE(text.empty());
    auto program = MustCompile(text);
    if (!program) {
      continue;
    }
    Outcome out = Evaluate(*program, 1000, kSteps);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, row.expected);
  }
}

struct RefusalCase {
  std::string text;
  std::string error;
};

TEST(LangCompile, RefusesWithTheFirstFault) {
  const RefusalCase cases[] = {
      {"", "1:1: empty definition near end of text"},
      {"  // only a comment\n", "2:1: empty definition near end of text"},
      {"#include <math.h>\n", "2:1: expected the function 'pi' near end of text"},
      {"double x = 1;",
       "1:8: variables outside a function keep their values between evaluations: declare it in "
       "the function, or make it const near 'x'"},
      {"static double x;",
       "1:15: 'static' variables keep values between evaluations: use a local "
       "near 'x'"},
      {"const double x = sqrt(2);",
       "1:18: a constant outside a function needs a constant initialiser near 'sqrt'"},
      {Fn("static int k = 0; return k;"),
       "2:1: 'static' variables keep values between evaluations: use a local near 'static'"},
      {"const int kSize = 8;\ndouble pi(int N) { double a[kSize] = {0}; return a[0]; }",
       "2:29: an array's size must be an integer constant near 'kSize'"},
      {"const int kOne = 1;\nconst int kTwo = kOne + 1;\ndouble pi(int N) { return kTwo; }",
       "2:18: a constant outside a function needs a constant initialiser near 'kOne'"},
      {"const int kOne = 1;\ndouble pi(int N) { switch (N) { case kOne: return 1; } return 0; }",
       "2:38: a case needs an integer constant near 'kOne'"},
      {Fn("static const int k = N; return k;"),
       "2:22: a static constant needs a constant initialiser near 'N'"},
      {"double f(int N) { return 1; }", "1:30: the file defines no function 'pi' near end of text"},
      {"double pi(int N, int M) { return 1; }", "1:16: pi takes exactly one parameter near ','"},
      {"void pi(int N) { }", "1:6: pi must return 'double', 'int' or 'long' near 'pi'"},
      {"double g(double); double pi(int N) { return g(N); }",
       "1:8: 'g' is called but never defined near 'g'"},
      {"double g(double x) { return x; } double pi(int N) { return g(N, 1); }",
       "1:65: too many arguments to 'g' near '1'"},
      {"double g(double x) { return x; } double pi(int N) { return g(); }",
       "1:62: too few arguments to 'g' near ')'"},
      {"long g(long x);\nlong g(long long x) { return x; }\ndouble pi(int N) { return 1; }",
       "2:6: conflicting types for 'g' near 'g'"},
      {"int g(int x); double g(int x) { return x; } double pi(int N) { return 1; }",
       "1:22: conflicting types for 'g' near 'g'"},
      {"int g(int x) { return x; } int g(int x) { return x; } double pi(int N) { return 1; }",
       "1:32: 'g' is defined twice near 'g'"},
      {"double sqrt(double x) { return x; } double pi(int N) { return 1; }",
       "1:8: 'sqrt' is a function of the C library: choose another name near 'sqrt'"},
      {"void v(void) { } double pi(int N) { return v(); }",
       "1:44: a void function's call has no value to use near 'v'"},
      {"void v(void) { return 1; } double pi(int N) { return 1; }",
       "1:23: a void function returns no value near '1'"},
      {"double pi(int N) { return pi(N); }",
       "1:27: pi is where an evaluation starts: it cannot be called (but from main) near 'pi'"},
      {"double pi(int N) { return 1; } int main(void) { return main(); }",
       "1:56: main is never run, so it cannot be called near 'main'"},
      {"double pi(int N) { return 1; }\nint main(void) { puts(\"x\"); return 0; }",
       "2:18: 'puts' needs #include <stdio.h> near 'puts'"},
      {"double pi(int N) { return 1; } int main(int argc) { return 0; }",
       "1:45: main takes no parameters here: write 'int main(void)' near 'argc'"},
      {"double pi(double x) { return 1; }",
       "1:11: the parameter must be of type 'int' or 'long' near 'double'"},
      {"double pi(int a, int b) { return 1; }", "1:16: pi takes exactly one parameter near ','"},
      {"double pi() { return 1; }", "1:11: pi takes exactly one parameter near ')'"},
      {"double pi(int) { return 1; }", "1:14: expected the parameter's name near ')'"},
      {"double pi(void) { return 1; }", "1:15: pi takes exactly one parameter near ')'"},
      {"float pi(int N) { return 1; }", "1:7: pi must return 'double', 'int' or 'long' near 'pi'"},
      {"double pi(unsigned N) { return 1; }",
       "1:11: the parameter must be of type 'int' or 'long' near 'unsigned'"},
      {"double pi(int N);", "1:18: pi is declared but never defined near end of text"},
      {"double pi(int N) { return 1; } x",
       "1:32: only functions and comments may stand here near 'x'"},
      {"#include math.h\ndouble pi(int N) { return 1; }",
       "1:10: expected <header> after #include near 'math'"},
      {"#pragma once\ndouble pi(int N) { return 1; }",
       "1:2: '#pragma' is not in the language near 'pragma'"},
      {"#include <math.h> int\ndouble pi(int N) { return 1; }",
       "1:19: unexpected text after #include near 'int'"},
      {"double pi(int N) { # return 1; }",
       "1:20: '#' is not in the language outside a directive near '#'"},
      {Fn("int x = 1;"), "3:1: pi has no return statement near '}'"},
      {Fn("return y;"), "2:8: undeclared variable near 'y'"},
      {Fn("int x; int x; return 1;"), "2:12: variable declared twice in the same scope near 'x'"},
      {Fn("double N = 2; return N;"), "2:8: variable declared twice in the same scope near 'N'"},
      {Fn("for (int i = 0; i < 1; i++) int j; return 1;"),
       "2:29: a declaration cannot stand here; put it in a block near 'int'"},
      {Fn("double d = 1; return d % 2;"), "2:24: '%' needs integer operands near '%'"},
      {Fn("double d = 1; d %= 2; return d;"), "2:17: '%' needs integer operands near '%='"},
      {Fn("int i = 1; i %= 2.0; return i;"), "2:14: '%' needs integer operands near '%='"},
      {Fn("const int c = 1; c = 2; return c;"), "2:18: cannot change a const variable near 'c'"},
      {Fn("const int c = 1; c++; return c;"), "2:18: cannot change a const variable near 'c'"},
      {Fn("const double c = 1; --c; return c;"), "2:23: cannot change a const variable near 'c'"},
      {Fn("const int c = 1; c += 1; return c;"), "2:18: cannot change a const variable near 'c'"},
      {Fn("int *p; return 1;"),
       "2:5: pointers are not in the language: declare the variable itself, or an array near '*'"},
      {Fn("return &N;"),
       "2:8: addresses are not in the language: a definition reaches only its own values, so "
       "pass the value itself near '&'"},
      {Fn("return *N;"), "2:8: pointers are not in the language: use the variable itself near '*'"},
      {"double f(double *p) { return 1; }\ndouble pi(int N) { return 1; }",
       "1:17: pointers and arrays as parameters are not in the language: pass the values near "
       "'*'"},
      {"double f(double t[]) { return 1; }\ndouble pi(int N) { return 1; }",
       "1:18: pointers and arrays as parameters are not in the language: pass the values near "
       "'['"},
      {Fn("int a[3][3][3]; return 1;"),
       "2:12: arrays of more than two dimensions are not in the language near '['"},
      {Fn("int m[2][3]; return m[1];"),
       "2:25: a row of an array of arrays is not a value: index it again, as in 'm[i][j]' near "
       "';'"},
      {Fn("int m[2][2] = {{1, 2, 3}}; return 1;"),
       "2:23: more initialisers than a row has elements near '3'"},
      {Fn("int a[3]; return a;"),
       "2:18: an array can only be indexed, as in 'a[i]': there are no pointers in the language "
       "near 'a'"},
      {Fn("int a[N]; return 1;"), "2:7: an array's size must be an integer constant near 'N'"},
      {Fn("int a[0]; return 1;"), "2:7: an array's size must be positive near '0'"},
      {Fn("int a[40000]; return 1;"),
       "2:7: the arrays of a function may hold 16384 elements at most near '40000'"},
      {Fn("int a[2] = {1, 2, 3}; return 1;"),
       "2:19: more initialisers than the array has elements near '3'"},
      {Fn("int a[]; return 1;"),
       "2:5: an array without a size needs a list of initialisers near 'a'"},
      {Fn("const int a[2] = {1}; a[0] = 2; return 1;"),
       "2:23: cannot change a const array near 'a'"},
      {Fn("int a[3]; int i = 0; a[i] = i++; return 1;"),
       "2:27: 'i' is modified and also read with no sequence point between near '='"},
      {Fn("int i = 0; int a[2] = {i++, i}; return 1;"),
       "2:25: an array's initialisers may not change variables: C leaves their order open near "
       "'++'"},
      {Fn("return \"x\";"),
       "2:8: strings are not in the language (only main may print them) near '\"x\"'"},
      {Fn("return 'a';"), "2:8: characters are not in the language near '\\x27a\\x27'"},
      {Fn("char c; return 1;"), "2:1: keyword not in the language near 'char'"},
      {Fn("long double x; return 1;"),
       "2:6: 'long double' is not in the language: its precision differs from machine to "
       "machine; use double near 'double'"},
      {Fn("unsigned signed u; return 1;"), "2:10: two types in one declaration near 'signed'"},
      {Fn("long short u; return 1;"), "2:6: two types in one declaration near 'short'"},
      {Fn("long long long u; return 1;"), "2:11: two types in one declaration near 'long'"},
      {Fn("float double u; return 1;"), "2:7: two types in one declaration near 'double'"},
      {Fn("void v; return 1;"), "2:1: only functions can be 'void' near 'void'"},
      {Fn("struct s; return 1;"), "2:1: keyword not in the language near 'struct'"},
      {Fn("goto end; return 1;"), "2:6: label 'end' is not defined in this function near 'end'"},
      {Fn("goto L; int x = 1; L: return x;"),
       "2:6: this jump skips the declaration of 'x' into its scope, which would leave it without "
       "a value near 'L'"},
      {Fn("{ int z = 1; L: z++; } goto L; return 0;"),
       "2:29: this jump enters the scope of 'z' without its declaration, which would leave it "
       "without a value near 'L'"},
      {Fn("switch (N) { int y; case 1: return y; } return 0;"),
       "2:21: this jump skips the declaration of 'y' into its scope, which would leave it without "
       "a value near 'case'"},
      {Fn("L: L: return 1;"), "2:4: label 'L' defined twice near 'L'"},
      {Fn("{ L: } return 1;"),
       "2:6: a label must be followed by a statement (write ';' for none) near '}'"},
      {Fn("case 1: return 1;"), "2:1: 'case' must stand inside a switch near 'case'"},
      {Fn("switch (N) { case 1: case 1: ; } return 0;"), "2:27: duplicate case value near '1'"},
      {Fn("switch (N) { case N: ; } return 0;"), "2:19: a case needs an integer constant near 'N'"},
      {Fn("switch (1.5) { } return 0;"), "2:9: 'switch' needs an integer value near '1.5'"},
      {Fn("switch (N) { default: ; default: ; } return 1;"),
       "2:25: a switch has one 'default' at most near 'default'"},
      {Fn("printf(1); return 1;"),
       "2:1: 'printf' writes output, which an evaluation has no place for: take the call out (it "
       "may stand in main, which is never run) near 'printf'"},
      {Fn("return pi(N);"),
       "2:8: pi is where an evaluation starts: it cannot be called (but from main) near 'pi'"},
      {Fn("return sqrt(1, 2);"), "2:14: this function takes one argument near ','"},
      {Fn("return pow(2);"), "2:13: this function takes two arguments near ')'"},
      {Fn("return sin();"), "2:12: this function takes one argument near ')'"},
      {"#include <math.h>\n" + Fn("return fma(1, 2);"),
       "3:16: this function takes three arguments near ')'"},
      {"#include <math.h>\n" + Fn("return fmaf(1, 2, 3, 4);"),
       "3:20: this function takes three arguments near ','"},
      {Fn("return fma(1, 2, 3);"), "2:8: 'fma' needs #include <math.h> near 'fma'"},
      {Fn("return sqrt;"),
       "2:8: a math function can only be called by its name, as in 'sqrt(x)' near 'sqrt'"},
      {Fn("return 9223372036854775807 + 9223372036854775808;"),
       "2:30: integer literal too large for 'long' near '9223372036854775808'"},
      {Fn("return 99999999999999999999;"),
       "2:8: integer literal too large for 'long' near '99999999999999999999'"},
      {Fn("return 08;"), "2:8: invalid digit in an octal literal near '08'"},
      {Fn("return 0x;"), "2:8: invalid number near '0x'"},
      {Fn("return 0x1.8;"),
       "2:8: a hexadecimal floating literal needs an exponent ('p') near '0x1.8'"},
      {Fn("return 1.0L;"),
       "2:8: an 'l' or 'L' suffix makes a floating literal 'long double', which is not in the "
       "language near '1.0L'"},
      {Fn("return 0x1p0l;"),
       "2:8: an 'l' or 'L' suffix makes a floating literal 'long double', which is not in the "
       "language near '0x1p0l'"},
      {Fn("return 1f;"), "2:8: an 'f' suffix needs a floating literal, as in '1.0f' near '1f'"},
      {Fn("return 1lL;"), "2:8: invalid suffix on an integer literal near '1lL'"},
      {Fn("return 1uu;"), "2:8: invalid suffix on an integer literal near '1uu'"},
      {Fn("return 1.0ff;"), "2:8: invalid suffix on a floating literal near '1.0ff'"},
      {Fn("return 18446744073709551616u;"),
       "2:8: integer literal too large for 'unsigned long long' near '18446744073709551616u'"},
      {Fn("return 0x10000000000000000;"),
       "2:8: integer literal too large for 'unsigned long long' near '0x10000000000000000'"},
      {Fn("return 0x1p99999;"), "2:8: floating literal out of range near '0x1p99999'"},
      {Fn("return 1e;"), "2:8: invalid number near '1e'"},
      {Fn("return 1e999;"), "2:8: floating literal out of range near '1e999'"},
      // a backslash that joins lines, which C honours even inside comments
      {Fn("double r = 3.14; // x \\\nr = 0; return r;"),
       "2:23: a backslash at the end of a line is not in the language near '\\x5c'"},
      {Fn("return 1; /* x *\\\r\n/ */"),
       "2:17: a backslash at the end of a line is not in the language near '\\x5c'"},
      {Fn("return 1..2;"), "2:8: invalid number near '1..2'"},
      {Fn("return s.x;"), "2:9: operator not in the language near '.'"},
      {Fn(std::string("return 1;\0", 10)),
       "2:10: a zero byte is not allowed in a definition near '\\x00'"},
      {std::string("double pi(int N) { return 1; } //\0", 34),
       "1:34: a zero byte is not allowed in a definition near '\\x00'"},
      {Fn("return 1; \xC3\xA9"), "2:11: non-ASCII byte outside a comment near '\\xc3'"},
      {Fn("return 1; /* unterminated"), "2:11: unterminated comment near '/*'"},
      {Fn("break;"), "2:1: 'break' must stand inside a loop or a switch near 'break'"},
      {Fn("if (N) continue; return 1;"),
       "2:8: 'continue' must stand inside a loop near 'continue'"},
      {Fn("switch (N) { case 1: continue; } return 1;"),
       "2:22: 'continue' must stand inside a loop near 'continue'"},
      {Fn("return;"), "2:7: 'return' needs a value near ';'"},
      {Fn("if (N) int x = 1; return 1;"),
       "2:8: a declaration cannot stand here; put it in a block near 'int'"},
      {Fn("1 = N; return 1;"), "2:1: the left side of an assignment must be a variable near '1'"},
      {Fn("N + 1 = 2; return 1;"),
       "2:1: the left side of an assignment must be a variable near 'N'"},
      {Fn("(N + 1)++; return 1;"), "2:1: '++' and '--' need a variable near '('"},
      {Fn("N++ ++; return 1;"), "2:1: '++' and '--' need a variable near 'N'"},
      {Fn("++(N + 1); return 1;"), "2:3: '++' and '--' need a variable near '('"},
      {Fn("+N = 1; return 1;"), "2:1: the left side of an assignment must be a variable near '+'"},
      {Fn("(int)N = 1; return 1;"),
       "2:1: the left side of an assignment must be a variable near '('"},
      {"double pi(int N) { return 1; ", "1:30: expected '}' to close the block near end of text"},
      {Fn("return (1;"), "2:10: expected ')' near ';'"},
      {Fn("return 1"), "3:1: expected ';' after the return value near '}'"},
      {Fn("else return 1;"), "2:1: 'else' without 'if' near 'else'"},
      {Fn("return N ? 1;"), "2:13: expected ':' in '?:' near ';'"},
      {Fn("return (int 1);"), "2:13: expected ')' after the type of the cast near '1'"},
      {Fn("int f(int x); return 1;"), "2:6: functions cannot be declared here near '('"},
      {Fn("return 1 +;"), "2:11: expected an expression near ';'"},
      {Fn("return abcdefghijklmnopqrstuvwxyz0123;"),
       "2:8: undeclared variable near 'abcdefghijklmnopqrstuvwx...'"},
      {Fn("return @;"), "2:8: unexpected character near '@'"},
      // the preprocessor
      {"#define F(x) x\ndouble pi(int N) { return F(1, 2); }",
       "2:27: the macro 'F' takes 1 argument, not 2 near 'F'"},
      {"#define F(x) x\ndouble pi(int N) { return F(1; }",
       "2:27: unterminated call of the macro 'F' near 'F'"},
      {"#define S(x) #x\ndouble pi(int N) { return 1; }",
       "1:14: '#' in a macro is not in the language near '#'"},
      {"#define C(a, b) a ## b\ndouble pi(int N) { return 1; }",
       "1:19: '##' is not in the language near '##'"},
      {"#define F 1\n#define F 2\ndouble pi(int N) { return F; }",
       "2:9: 'F' redefined with another replacement list (#undef it first) near 'F'"},
      {"#include <math.h>\n#define M_PI 3\ndouble pi(int N) { return 1; }",
       "2:9: 'M_PI' redefined with another replacement list (#undef it first) near 'M_PI'"},
      {"#define int long\ndouble pi(int N) { return 1; }",
       "1:9: a keyword cannot be defined as a macro here near 'int'"},
      {"#define __X 1\ndouble pi(int N) { return 1; }",
       "1:9: reserved name in C (a keyword, or a macro of the compiler or of a header) near '__X'"},
      {"#if 1\ndouble pi(int N) { return 1; }", "1:2: #if without #endif near 'if'"},
      {"#endif\ndouble pi(int N) { return 1; }", "1:2: #endif without #if near 'endif'"},
      {"#if 1\n#else\n#else\n#endif\ndouble pi(int N) { return 1; }",
       "3:2: #else after #else near 'else'"},
      {"#if 1 / 0\n#endif\ndouble pi(int N) { return 1; }",
       "1:9: division by zero in #if near '0'"},
      {"#define F(x) x\n#if F(1\n#endif\ndouble pi(int N) { return 1; }",
       "2:5: unterminated call of the macro 'F' near 'F'"},
      {"#if 1.0\n#endif\ndouble pi(int N) { return 1; }",
       "1:5: a floating literal cannot stand in #if near '1.0'"},
      {"#if\n#endif\ndouble pi(int N) { return 1; }",
       "1:2: expected an expression after #if near 'if'"},
      {"#ifdef\n#endif\ndouble pi(int N) { return 1; }", "1:2: expected a macro name near 'ifdef'"},
      {"#error stop\ndouble pi(int N) { return 1; }",
       "1:2: '#error' is not in the language near 'error'"},
      {"#include <float.h>\ndouble pi(int N) { return LDBL_MAX > 0; }",
       "2:27: an 'l' or 'L' suffix makes a floating literal 'long double', which is not in the "
       "language near 'LDBL_MAX'"},
      {"#include <math.h>\ndouble pi(int N) { return HUGE_VALL; }",
       "2:27: 'HUGE_VALL' of <math.h> is not in the language (a 'long double' value) near "
       "'HUGE_VALL'"},
      {"#include <assert.h>\ndouble pi(int N) { return assert; }",
       "2:33: expected '(' after 'assert' near ';'"},
      {Fn("return M_PI;"), "2:8: 'M_PI' needs #include <math.h> near 'M_PI'"},
      {Fn("static int calls; return 1;"),
       "2:1: 'static' variables keep values between evaluations: use a local near 'static'"},
      {"#include <math.h>\ndouble pi(int N) { return sqr(2.0); }",
       "2:27: unknown function: declare or define it before its call; did you mean 'sqrt'? near "
       "'sqr'"},
      {Fn("double total = 0; return totl;"),
       "2:26: undeclared variable; did you mean 'total'? near 'totl'"},
      {Fn("double sum = 0; return sun;"),
       "2:24: undeclared variable; did you mean 'sum'? near 'sun'"},
      {Fn("return N; }"), "3:1: only functions and comments may stand here near '}'"},
      {Fn("return 1.5 & 1;"), "2:12: '&' needs integer operands near '&'"},
      {Fn("return ~1.5;"), "2:8: '~' needs an integer operand near '~'"},
      {Fn("double x = 1; x <<= 1; return x;"), "2:17: '<<' needs integer operands near '<<='"},
      {Fn("return rand();"),
       "2:8: the C library's random numbers keep hidden state between calls, so a result would "
       "depend on earlier requests: use a generator of your own in local variables (e.g. x = x * "
       "1103515245 + 12345) near 'rand'"},
      {Fn("return foo(1);"),
       "2:8: unknown function: declare or define it before its call near 'foo'"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CompileError(c.text), c.error);
  }
}

// After a fault the parse goes on at the next statement, block end or
// function, so that one run reports every fault, in text order, up to 20.
TEST(LangCompile, ReportsEveryFaultInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> faults;  // "LINE:COLUMN: message"
  };
  const Case cases[] = {
      {Fn("int a = 1\nfor (;;) { b = 2; }\nreturn c @ 1;"),
       {"3:1: expected ';' after the declaration", "3:12: undeclared variable",
        "4:10: unexpected character"}},
      {"double f(int x) { return y; }\ndouble pi(int N) { return z; }",
       {"1:26: undeclared variable", "2:27: undeclared variable"}},
      {"#include <nope.h>\n#define\ndouble pi(int N) { return M_PI; }",
       {"1:10: only <math.h>, <stdio.h>, <stdlib.h>, <stdint.h>, <stdbool.h>, <float.h>, "
        "<limits.h> and <assert.h> may be included",
        "2:2: expected a macro name after #define", "3:27: 'M_PI' needs #include <math.h>"}},
      // A name is reported once, at its first use.
      {"#include <stdio.h>\ndouble pi(int N) { return M_PI + y + M_PI + y; }",
       {"2:27: 'M_PI' needs #include <math.h>"}},
      {Fn("int total = 0; totl++; totl--; retrun total;"),
       {"2:16: undeclared variable; did you mean 'total'?",
        "2:32: undeclared variable; did you mean 'return'?"}},
      {Fn("if (N) { int x = ; } else { return 1 +; }\nreturn 2;"),
       {"2:18: expected an expression", "2:39: expected an expression"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::shared_ptr<const Program> program;
    std::vector<pilang::Diagnostic> faults;
    EXPECT_FALSE(Compile(c.text, &program, &faults));
    std::vector<std::string> got;
    for (const pilang::Diagnostic& d : faults) {
      got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message);
    }
    EXPECT_EQ(got, c.faults);
  }
  std::shared_ptr<const Program> program;
  std::vector<pilang::Diagnostic> faults;
  std::string thirty;
  for (int i = 0; i < 30; ++i) {
    thirty += "undeclared" + std::to_string(i) + ";\n";
  }
  EXPECT_FALSE(Compile(Fn(thirty + "return 1;"), &program, &faults));
  ASSERT_EQ(faults.size(), 20u);
  EXPECT_EQ(faults.back().line, 21u);
}

// An assert that fails ends the evaluation with its condition and line.
TEST(LangEvaluate, AssertFailsWithItsLine) {
  auto program = MustCompile(
      "#include <assert.h>\n#define CHECK(e) assert(e)\ndouble pi(int N) {\n"
      "  assert(N   >=\t0);\n  CHECK(N != 7);\n  return N;\n}");
  ASSERT_TRUE(program);
  EXPECT_EQ(Evaluate(*program, 3, kSteps).value, 3.0);
  EXPECT_EQ(Evaluate(*program, -1, kSteps).error, "assertion 'N >= 0' failed at line 4");
  EXPECT_EQ(Evaluate(*program, 7, kSteps).error, "assertion 'N != 7' failed at line 5");
  auto long_one = MustCompile(
      "#include <assert.h>\ndouble pi(int N) { assert(N == 1234567 + "
      "1234567 + 1234567 + 1234567 + 1234567); return 1; }");
  ASSERT_TRUE(long_one);
  Outcome out = Evaluate(*long_one, 0, kSteps);
  EXPECT_EQ(out.error, "assertion 'N == 1234567 + 1234567 + 1234567 + 12345...' failed at line 2");
  EXPECT_LE(out.error.size(), 80u);
}

struct FailureCase {
  std::string text;
  int32_t argument;
  std::string reason;
};

TEST(LangEvaluate, FailsWithAShortReason) {
  const FailureCase cases[] = {
      {Fn("return N / 0;"), 1, "division by zero"},
      {Fn("return N % N;"), 0, "division by zero"},
      {Fn("long z = 0; return 1L / z;"), 0, "division by zero"},
      {Fn("int i = 4; i /= N; return i;"), 0, "division by zero"},
      {Fn("int i = 4; i %= N; return i;"), 0, "division by zero"},
      {Fn("int m = -2147483647 - 1; return m / N;"), -1, "integer division overflow"},
      {Fn("int m = -2147483647 - 1; return m % N;"), -1, "integer division overflow"},
      {Fn("long m = -9223372036854775807L - 1; return m / N;"), -1, "integer division overflow"},
      {Fn("long m = -9223372036854775807L - 1; m %= N; return m;"), -1,
       "integer division overflow"},
      // The remainder of a product fails as the remainder does.
      {Fn("return N * 3 % (N - 1);"), 1, "division by zero"},
      {Fn("int m = -2147483647 - 1; return m * N % N;"), -1, "integer division overflow"},
      {Fn("long m = -9223372036854775807L - 1; long n = N; return m * n % n;"), -1,
       "integer division overflow"},
      // Euclid's loop, one instruction, fails on the turn that divides.
      {Fn("int p = -2147483647 - 1, q = N, t; do { t = p % q; p = q; q = t; } while (q != 0);"
          " return p;"),
       -1, "integer division overflow"},
      {Fn("long p = 5, q = N, t; do { t = p % q; p = q; q = t; } while (q != 0); return p;"), 0,
       "division by zero"},
      // Constant divisors of 0 and -1 keep their faults where they run.
      {Fn("if (N > 1) return 2; return N % 0;"), 1, "division by zero"},
      {Fn("long l = N; l /= 0L; return l;"), 1, "division by zero"},
      {Fn("long l = N; return l % 0;"), 1, "division by zero"},
      {Fn("int m = -2147483647 - N; return m / -1;"), 1, "integer division overflow"},
      {Fn("int m = -2147483647 - N; m %= -1; return m;"), 1, "integer division overflow"},
      {Fn("long m = -9223372036854775807L - N; return m / -1;"), 1, "integer division overflow"},
      {Fn("long m = -9223372036854775807L - N; return m % -1L;"), 1, "integer division overflow"},
      {Fn("int x = 1e10; return x;"), 0, "conversion out of range"},
      {Fn("int x; x = 3e9 * N; return x;"), 1, "conversion out of range"},
      {Fn("int x = 1; x += 3e9; return x;"), 0, "conversion out of range"},
      {Fn("return (int)(0.0 / 0.0);"), 0, "conversion out of range"},
      {Fn("return (int)2147483648.0;"), 0, "conversion out of range"},
      {Fn("return (long)-9.3e18;"), 0, "conversion out of range"},
      {Fn("long x = 1e19; return x;"), 0, "conversion out of range"},
      {"int pi(int N) { return 1e10; }", 0, "conversion out of range"},
      {"long pi(int N) { return N * 1e300; }", 1, "conversion out of range"},
      {Fn("if (N > 5) return 1;"), 1, "reached the end of pi without return"},
      {Fn("for (int i = 0; i < N; i++) return i;"), 0, "reached the end of pi without return"},
      {Fn("return 1.0 / N;"), 0, "result is not finite"},
      {Fn("return 0.0 / N;"), 0, "result is not finite"},
      {Fn("return log(N);"), 0, "result is not finite"},
      {Fn("return sqrt(-N);"), 1, "result is not finite"},
      {Fn("return N << 1;"), -1, "left shift of a negative value"},
      {Fn("return 1 << N;"), -1, "shift by a negative count"},
      {Fn("return 1 << N;"), 32, "shift count of the width of the type or more"},
      {Fn("long x = 1; return x >> N;"), 64, "shift count of the width of the type or more"},
      {Fn("unsigned x = 1; return x << N;"), 32, "shift count of the width of the type or more"},
      {Fn("unsigned x = N; return 1u / x;"), 0, "division by zero"},
      {Fn("unsigned long x = N; return 1ul % x;"), 0, "division by zero"},
      {Fn("unsigned x = -1.0 * N; return x;"), 1, "conversion out of range"},
      {Fn("float f = 1e30f; int x = f; return x;"), 0, "conversion out of range"},
      {"int f(int n) { if (n > 0) return 1; }\ndouble pi(int N) { return f(N); }", 0,
       "reached the end of a function without return"},
      {"int f(int n) { return f(n + 1); }\ndouble pi(int N) { return f(N); }", 0,
       "calls nested more than 100000 deep"},
      {"int f(int n) { return n > 0 ? 1 + f(n - 1) : 0; }\ndouble pi(int N) { return f(N); }",
       200000, "calls nested more than 100000 deep"},
      {"#include <math.h>\n" + Fn("return lround(N * 1e300);"), 1, "conversion out of range"},
      {"#include <stdlib.h>\n" + Fn("int m = -2147483647 - N; return abs(m);"), 1,
       "absolute value of the most negative integer"},
      {Fn("int a[3]; return a[N];"), 3, "array index out of bounds"},
      {Fn("int a[3]; a[N] = 1; return 0;"), -1, "array index out of bounds"},
      {Fn("int m[2][3]; return m[0][N];"), 3, "array index out of bounds"},
      {Fn("int m[2][3]; m[N][0] = 1; return 0;"), 2, "array index out of bounds"},
      {Fn("long a[3]; long i = 4000000000L * N; a[i]++; return 0;"), 1,
       "array index out of bounds"},
      {Fn("while (1) {} return 0;"), 0, "step limit exceeded"},
      {Fn("for (;;); return 0;"), 0, "step limit exceeded"},
      {Fn("do ; while (N == N); return 0;"), 0, "step limit exceeded"},
      {Fn("int i = 0; while (i < 10) { if (i > 5) continue; i++; } return i;"), 0,
       "step limit exceeded"},
      {Fn("double s = 0; for (long i = 0; i < 2000000000L; i++) s += i; return s;"), 0,
       "step limit exceeded"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto program = MustCompile(c.text);
    if (!program) {
      continue;
    }
    Outcome out = Evaluate(*program, c.argument, kSteps);
    EXPECT_FALSE(out.ok) << out.value;
    EXPECT_EQ(out.error, c.reason);
    EXPECT_LE(out.error.size(), 80u);
  }
}

// A loop of N passes runs within a budget proportional to N and fails
// beyond it; a budget of a few thousand steps stops a long loop at once.
TEST(LangEvaluate, StepBudgetCountsLoopPasses) {
  auto program = MustCompile(Fn("int s = 0; for (int i = 0; i < N; i++) s += i; return s;"));
  ASSERT_TRUE(program);
  EXPECT_TRUE(Evaluate(*program, 100, 5000).ok);
  Outcome out = Evaluate(*program, 1'000'000, 5000);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "step limit exceeded");
  // Each pass costs the same: the budget needed grows linearly with N.
  auto needed = [&](int32_t n) {
    uint64_t lo = 0, hi = 1'000'000'000;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (Evaluate(*program, n, mid).ok) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  uint64_t pass = needed(11) - needed(10);
  EXPECT_GE(pass, 2u);
  EXPECT_EQ(needed(1010) - needed(10), 1000 * pass);
  EXPECT_GT(needed(1000), 1000 * pass);
  // Even code outside any loop is charged.
  EXPECT_FALSE(Evaluate(*MustCompile(Fn("return 1;")), 0, 0).ok);
}

struct HostileCase {
  const char* what;
  std::string text;
  std::string error;  // empty: must compile and evaluate
};

// Deep or huge texts up to the message size are refused (or run) without
// exhausting the stack of a default thread.
TEST(LangCompile, HostileTextsStayWithinTheLimits) {
  const size_t kDeep = 100'000;
  const HostileCase cases[] = {
      {"parentheses", Fn("return " + Repeat("(", kDeep) + "1" + Repeat(")", kDeep) + ";"),
       "2:207: nesting deeper than 200 levels near '('"},
      {"blocks", Fn(Repeat("{", kDeep) + Repeat("}", kDeep) + " return 1;"),
       "2:201: nesting deeper than 200 levels near '{'"},
      {"if chain", Fn(Repeat("if (N) ", kDeep) + "return 1; return 2;"),
       "2:1398: nesting deeper than 200 levels near 'N'"},
      {"unary minus", Fn("return " + Repeat("- ", kDeep) + "1;"),
       "2:404: nesting deeper than 200 levels near '-'"},
      {"casts", Fn("return " + Repeat("(int)", kDeep) + "1;"),
       "2:998: nesting deeper than 200 levels near '('"},
      {"assignments", Fn("int a; return " + Repeat("a = ", kDeep) + "1;"),
       "2:811: nesting deeper than 200 levels near 'a'"},
      {"conditionals", Fn("return " + Repeat("N ? 1 : ", kDeep) + "2;"),
       "2:1588: nesting deeper than 200 levels near '1'"},
      {"operator chain", Fn("return 1" + Repeat("+1", 500'000) + ";"),
       "2:2007: expression deeper than 1000 operations near '+'"},
      {"many variables",
       Fn(Repeat("{ int a; ", 1) +
          [] {
            std::string s;
            for (int i = 0; i < 20000; ++i) {
              s += "int v" + std::to_string(i) + ";";
            }
            return s;
          }() +
          " } return 1;"),
       "2:169106: too many variables alive at once near 'v16382'"},
      {"many constants",
       Fn("double x = 0;" +
          [] {
            std::string s;
            for (int i = 0; i < 70000; ++i) {
              s += " x += " + std::to_string(i) + ";";
            }
            return s;
          }() +
          " return x;"),
       "1:8: definition too large: more than 65536 registers near 'pi'"},
      // The check of side effects merges what each operand reads and
      // changes; the smaller set into the larger, so this stays quick.
      {"many variables changed in one expression", Fn([] {
         std::string s;
         for (int i = 0; i < 16000; ++i) {
           s += "int v" + std::to_string(i) + ";";
         }
         // A balanced tree of sums of v0++ ... v15999++.
         std::vector<std::string> parts;
         for (int i = 0; i < 16000; ++i) {
           parts.push_back("v" + std::to_string(i) + "++");
         }
         while (parts.size() > 1) {
           std::vector<std::string> next;
           for (size_t i = 0; i + 1 < parts.size(); i += 2) {
             next.push_back("(" + parts[i] + " + " + parts[i + 1] + ")");
           }
           if (parts.size() % 2 == 1) {
             next.push_back(parts.back());
           }
           parts = next;
         }
         return s + " return " + parts[0] + ";";
       }()),
       ""},
      {"long chain within the bound", Fn("return 1" + Repeat(" + 1", 900) + ";"), ""},
      {"deep within the bound", Fn("return " + Repeat("(", 150) + "1" + Repeat(")", 150) + ";"),
       ""},
      {"many statements", Fn("int x = 0;" + Repeat(" x = x + 1;", 80'000) + " return x;"), ""},
      {"many loops",
       Fn("int x = 0;" + Repeat(" for (int i = 0; i < 2; i++) x++;", 20'000) + " return x;"), ""},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(c.text.size(), 1u << 20) << "a case larger than the longest message";
    std::string error = OnThread([&] { return CompileError(c.text); });
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(error, "(compiled)");
    Outcome out = OnThread([&] { return Evaluate(*MustCompile(c.text), 0, kSteps); });
    EXPECT_TRUE(out.ok) << out.error;
  }
}

// Many threads evaluate one program at once and all get the single-thread
// results.
TEST(LangEvaluate, OneProgramEvaluatesOnManyThreads) {
  auto program = MustCompile(
      Fn("double h = 1.0 / N, sum = 0.0;\nfor (int i = 0; i < N; i++) {\n"
         "  double x = (i + 0.5) * h;\n  sum += 4.0 / (1.0 + x * x);\n}\nreturn sum * h;"));
  ASSERT_TRUE(program);
  std::vector<double> expected;
  for (int32_t n = 1; n <= 64; ++n) {
    expected.push_back(Evaluate(*program, n * 1000, kSteps).value);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int32_t n = 1; n <= 64; ++n) {
        int32_t k = (n + t * 7) % 64 + 1;
        Outcome out = Evaluate(*program, k * 1000, kSteps);
        if (!out.ok || out.value != expected[k - 1]) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(LangEvaluate, CancelFlagStopsAnEvaluation) {
  auto endless = MustCompile(Fn("double s = 0; while (1) s += 1; return s;"));
  ASSERT_TRUE(endless);
  std::atomic<bool> cancel{true};
  EXPECT_EQ(Evaluate(*endless, 0, kSteps, &cancel).error, "stopped");

  // Raised while the loop runs: the evaluation stops long before its budget
  // (some seconds of work) is used up. Were the flag ignored, the budget
  // would still end it, with another reason.
  cancel = false;
  Outcome out;
  std::thread worker([&] { out = Evaluate(*endless, 0, 20'000'000'000ull, &cancel); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel = true;
  worker.join();
  EXPECT_EQ(out.error, "stopped");

  std::atomic<bool> quiet{false};
  auto quick = MustCompile(Fn("return N + 0.5;"));
  EXPECT_EQ(Evaluate(*quick, 1, kSteps, &quiet).value, 1.5);
}

}  // namespace
