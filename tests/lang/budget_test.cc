// The step budget and the size cap of the definition language: every
// operation that runs is charged, whatever shape of loop it sits in; math
// calls are charged by their weight; a cancel stops any shape at once; a
// program too large to store is refused with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "definitions.h"
#include "lang/definition.h"

namespace {

using pilang::Compile;
using pilang::Evaluate;
using pilang::Outcome;
using pilang::Program;
using pilang::testing::Fn;
using pilang::testing::MustCompile;
using pilang::testing::Repeat;

constexpr uint64_t kSteps = pilang::testing::kDefaultSteps;

// Seconds an evaluation took, as a bound against hangs only.
template <typename F>
double Seconds(F fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A hundred additions to s: a body that the loop shapes below wrap.
const std::string kBody = Repeat(" s = s + 1;", 100);

struct ShapeCase {
  const char* what;
  std::string text;  // adds at least N to s before it returns s
};

// Loops that are left without a jump back to their head, or whose test folds
// away, ran their bodies uncharged once; each of these must be charged for
// every addition it makes, so that N additions never fit in N / 2 steps.
TEST(LangBudget, EveryLoopShapeIsChargedForWhatRuns) {
  const std::string done = " if (s >= N) return s;";
  const ShapeCase cases[] = {
      {"do while (0)",
       Fn("double s = 0; while (1) { do {" + kBody + " } while (0);" + done + " }")},
      {"while (1) with break",
       Fn("double s = 0; while (1) { while (1) {" + kBody + " break; }" + done + " }")},
      {"for (;;) with break",
       Fn("double s = 0; for (;;) { for (;;) {" + kBody + " break; }" + done + " }")},
      {"while (N) with break",
       Fn("double s = 0; while (1) { while (N) {" + kBody + " break; }" + done + " }")},
      {"folded && condition",
       Fn("double s = 0; while (1) { do {" + kBody + " } while (1 && 0);" + done + " }")},
      {"nested do while (0)", Fn("double s = 0; while (1) { do { do { do {" + kBody +
                                 " } while (0); } while (0); } while (0);" + done + " }")},
      {"break deep inside", Fn("double s = 0; while (1) { for (;;) { while (1) {" + kBody +
                               " break; } break; }" + done + " }")},
      {"continue",
       Fn("double s = 0; for (int i = 0; ; i++) {" + kBody + " if (s < N) continue; return s; }")},
      {"if and else",
       Fn("double s = 0; while (1) { if (s < 0) { s = 0; } else {" + kBody + " }" + done + " }")},
      {"return inside the body",
       Fn("double s = 0; while (1) { do {" + kBody + done + " } while (0); }")},
      {"plain loop", Fn("double s = 0; while (1) {" + kBody + done + " }")},
      {"goto back", Fn("double s = 0; again:" + kBody + " if (s < N) goto again; return s;")},
      {"switch fall-through", Fn("double s = 0; while (1) { switch ((int)s % 2) { case 0:" + kBody +
                                 " default: break; }" + done + " }")},
      {"a call per pass", "double add(double s) {" + kBody + " return s; }\n" +
                              Fn("double s = 0; while (1) { s = add(s);" + done + " }")},
      {"recursion", "double add(double s, int n) {" + kBody +
                        " return n > 0 ? add(s, n - 1) : s; }\n" +
                        Fn("double s = 0; while (1) { s = add(s, 49);" + done + " }")},
      {"array elements", Fn("double a[2]; while (1) {" + Repeat(" a[N & 1] += 1;", 100) +
                            " if (a[N & 1] >= N) return a[N & 1]; }")},
  };
  const int32_t n = 200'000;
  for (const ShapeCase& c : cases) {
    auto program = MustCompile(c.text);
    if (!program) {
      ADD_FAILURE() << c.what;
      continue;
    }
    Outcome tight = Evaluate(*program, n, n / 2);
    EXPECT_EQ(tight.error, "step limit exceeded") << c.what << ": " << tight.value;
    Outcome ample = Evaluate(*program, n, 10ull * n);
    EXPECT_TRUE(ample.ok) << c.what << ": " << ample.error;
    EXPECT_EQ(ample.value, n) << c.what;
  }
}

// The hostile definitions of the attack, at the default budget: each one is
// stopped by the budget. Before every block was charged, the first held a
// thread for about ten minutes; the bound here is only against a hang.
TEST(LangBudget, HostileShapesStopWithinTheDefaultBudget) {
  const ShapeCase cases[] = {
      {"do while (0) of 1000 statements",
       Fn("double s = 0; while (1) { do {" + Repeat(" s = s + 1;", 1000) +
          " } while (0); } return s;")},
      {"while (1) with break of 1000 statements",
       Fn("double s = 0; while (1) { while (1) {" + Repeat(" s = s + 1;", 1000) +
          " break; } } return s;")},
      {"subnormal chain",
       Fn("double s = 1e-310; double t = 0.9999999; while (1) { s = s * t; } return s;")},
      {"fmod of the widest quotient",
       Fn("double s = 0; while (1) { s = s + fmod(1e308, 4.9e-324); } return s;")},
      {"calls of a function of the largest frame",
       "double big(int n) { double a[16000]; a[n] = n; return a[0]; }\n" +
           Fn("double s = 0; while (1) { s = s + big(1); } return s;")},
      {"a loop of the largest array's declaration",
       Fn("double s = 0; while (1) { double a[16000]; s = s + a[1]; } return s;")},
      {"mutual recursion, wide",
       "int f(int n);\nint g(int n) { return n > 0 ? f(n - 1) + f(n - 1) : 0; }\n"
       "int f(int n) { return n > 0 ? g(n - 1) + g(n - 1) : 1; }\n" +
           Fn("return f(60);")},
  };
  for (const ShapeCase& c : cases) {
    auto program = MustCompile(c.text);
    if (!program) {
      ADD_FAILURE() << c.what;
      continue;
    }
    Outcome out;
    double seconds = Seconds([&] { out = Evaluate(*program, 0, kSteps); });
    EXPECT_EQ(out.error, "step limit exceeded") << c.what;
    EXPECT_LT(seconds, 60.0) << c.what;
  }
}

// A math call is charged by its weight, not as one step: fmod, whose time
// grows with the quotient of its arguments, costs hundreds of additions.
TEST(LangBudget, MathCallsAreChargedByTheirWeight) {
  auto adds = MustCompile(Fn("double s = 0; for (int i = 0; i < N; i++) s = s + 1.5; return s;"));
  auto fmods = MustCompile(
      Fn("double s = 0; for (int i = 0; i < N; i++) s = s + fmod(1e308, 1.1); return s;"));
  auto sines =
      MustCompile(Fn("double s = 0; for (int i = 0; i < N; i++) s = s + sin(i); return s;"));
  ASSERT_TRUE(adds && fmods && sines);
  const int32_t n = 10'000;
  EXPECT_TRUE(Evaluate(*adds, n, 10ull * n).ok);
  EXPECT_EQ(Evaluate(*fmods, n, 100ull * n).error, "step limit exceeded");
  EXPECT_TRUE(Evaluate(*fmods, n, 1000ull * n).ok);
  EXPECT_EQ(Evaluate(*sines, n, 10ull * n).error, "step limit exceeded");
  EXPECT_TRUE(Evaluate(*sines, n, 100ull * n).ok);
}

// Operations that the processor does far slower than an addition cost more:
// a division of longs three steps, and every step of a stretch that meets
// subnormal numbers (where the processor flags them) sixteen.
TEST(LangBudget, SlowOperationsCostMore) {
  auto divisions = MustCompile(Fn(
      "long s = 0; for (int i = 0; i < N; i++) s = s + 9000000000000000000L / (i + 1); return 1;"));
  ASSERT_TRUE(divisions);
  const int32_t n = 100'000;
  EXPECT_TRUE(Evaluate(*divisions, n, 10ull * n).ok);
  EXPECT_EQ(Evaluate(*divisions, n, 5ull * n).error, "step limit exceeded");
#if defined(__SSE2__)
  const std::string chain = "for (int i = 0; i < N; i++) s = s * 1.0; return s * 1e300;";
  auto normal = MustCompile(Fn("double s = 1e-300;" + chain));
  auto subnormal = MustCompile(Fn("double s = 1e-310;" + chain));
  ASSERT_TRUE(normal && subnormal);
  EXPECT_TRUE(Evaluate(*normal, n, 10ull * n).ok);
  EXPECT_EQ(Evaluate(*subnormal, n, 10ull * n).error, "step limit exceeded");
  EXPECT_TRUE(Evaluate(*subnormal, n, 100ull * n).ok);
#endif
}

// Straight code outside any loop is charged too, and exactly: a budget one
// step short of a definition fails it, whichever way control goes.
TEST(LangBudget, StraightCodeIsChargedExactly) {
  const std::string texts[] = {
      Fn("double s = 0;" + Repeat(" s = s + 1;", 5000) + " return s;"),
      Fn("double s = 0; if (N) {" + Repeat(" s = s + 1;", 5000) + " } return s;"),
      Fn("double s = 0; do {" + Repeat(" s = s + 1;", 5000) + " } while (0); return s;"),
  };
  for (const std::string& text : texts) {
    auto program = MustCompile(text);
    ASSERT_TRUE(program);
    uint64_t lo = 0, hi = 1'000'000;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (Evaluate(*program, 1, mid).ok) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    EXPECT_GE(lo, 5000u) << text.substr(0, 60);
    EXPECT_LE(lo, 5010u) << text.substr(0, 60);
    EXPECT_EQ(Evaluate(*program, 1, lo - 1).error, "step limit exceeded");
  }
}

struct CountCase {
  const char* what;
  std::string text;
  int32_t argument;
  uint64_t steps;  // as counted when every division divided and every jump ran on its own
};

// The steps of a definition do not hang on how its code is laid out: a
// division by a constant done by multiplying or shifting costs what the
// division did, a superinstruction what the instructions it stands for did
// (Euclid's loop, a test of a remainder's low bits), and a jump that runs a
// copy of the jump or return it lands on costs what the two did. Each count
// is exact: one step less fails.
TEST(LangBudget, StepCountsStayAsTheOperationsCount) {
  const std::string collatz =
      Fn("long total = 0; for (int start = 1; start < N; start++) { long x = start; while (1) {"
         " if (x == 1) break; total++; if (x % 2 == 0) { x = x / 2; continue; } else {"
         " x = 3 * x + 1; } } } return total;");
  const std::string lcg =
      Fn("long x = 12345; int inside = 0, h = 0; for (int i = 0; i < N; i++) {"
         " x = x * 16807 % 2147483647; long u = x % 32768; long v = x / 65536 % 32768;"
         " if (u * u + v * v < 1073741824) inside++; h += i / 3 - i % -7; } return inside + h;");
  const std::string signflip =
      Fn("double sum = 0; int negative = 0; for (int k = 0; k < N; k++) {"
         " double term = 1.0 / (2 * k + 1); if (negative) { sum -= term; negative = 0; } else {"
         " sum += term; negative = 1; } } return sum;");
  const std::string walk =
      Fn("double s = 0; int k = 0; while (1) { k++; if (k > N) break; if (k % 5 == 0) continue;"
         " if (k % 2) { s += 1.0 / k; continue; } s -= 1.0 / k; } return s;");
  const std::string exits =
      Fn("int e = N; do { e += 3; if (e > 40) break; } while (e < 2 * N);"
         " for (;;) { if (e > 1000) return e; e = e * 2; }");
  const std::string euclid =
      Fn("long s = 0; for (int a = 1; a <= N; a++) for (int b = 1; b <= N; b++) {"
         " int p = a, q = b; while (q != 0) { int t = p % q; p = q; q = t; } s += p; } return s;");
  const std::string powers =
      Fn("long s = 0; for (long x = -N; x <= N; x++) { if (x % 2 == 0) s += x / 4;"
         " else s -= x % 8; if (x % 4 != 0) s += x / -2; long p = x, q = 12;"
         " while (q) { long t = p % q; p = q; q = t; } s += p; } return s;");
  // A call's cost counts the callee's frame, in which each constant divisor
  // counts as two registers whatever form its division takes.
  const std::string callees =
      "long part(long x) { return x % 2 + x / 8 + x % 10 + x / 7; }\n"
      "int half(int k) { return k % 2 ? k / 4 : k % 16; }\n"
      "double pi(int N) { long s = 0; for (int k = 0; k < N; k++) s += part(k) + half(k);"
      " return s; }";
  const CountCase cases[] = {
      {"divisors in callees", callees, 7, 337}, {"divisors in callees", callees, 40, 1905},
      {"Euclid's loop", euclid, 7, 776},        {"Euclid's loop", euclid, 40, 32181},
      {"powers of two", powers, 7, 593},        {"powers of two", powers, 40, 3141},
      {"collatz walk", collatz, 7, 278},        {"collatz walk", collatz, 40, 7493},
      {"constant divisors", lcg, 7, 174},       {"constant divisors", lcg, 40, 954},
      {"if and else", signflip, 7, 71},         {"if and else", signflip, 40, 385},
      {"break and continue", walk, 7, 75},      {"break and continue", walk, 40, 390},
      {"break, then return", exits, 0, 35},     {"break, then return", exits, 40, 22},
  };
  for (const CountCase& c : cases) {
    auto program = MustCompile(c.text);
    if (!program) {
      ADD_FAILURE() << c.what;
      continue;
    }
    EXPECT_TRUE(Evaluate(*program, c.argument, c.steps).ok) << c.what << " N = " << c.argument;
    EXPECT_EQ(Evaluate(*program, c.argument, c.steps - 1).error, "step limit exceeded")
        << c.what << " N = " << c.argument;
  }
}

// A cancel raised while a loop that once escaped the budget runs stops it
// promptly; a hang would show here as the bound passing.
TEST(LangBudget, CancelStopsEveryShape) {
  const std::string texts[] = {
      Fn("double s = 0; while (1) { do {" + Repeat(" s = s + 1;", 5000) +
         " } while (0); } return s;"),
      Fn("double s = 0; while (1) { s = s + fmod(1e308, 1.1); } return s;"),
  };
  for (const std::string& text : texts) {
    auto program = MustCompile(text);
    ASSERT_TRUE(program);
    std::atomic<bool> cancel{false};
    Outcome out;
    std::thread worker([&] { out = Evaluate(*program, 0, 1ull << 50, &cancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double seconds = Seconds([&] {
      cancel = true;
      worker.join();
    });
    EXPECT_EQ(out.error, "stopped");
    EXPECT_LT(seconds, 10.0);
  }
}

struct SizeCase {
  const char* what;
  std::string text;
  std::string error;  // empty: compiles
};

// Each text, at most 1 MiB as an upload, compiles or is refused with its error.
template <std::size_t N>
void ExpectSizeCases(const SizeCase (&cases)[N]) {
  for (const SizeCase& c : cases) {
    ASSERT_LE(c.text.size(), 1u << 20) << c.what;
    std::shared_ptr<const Program> program;
    std::string error;
    bool ok = Compile(c.text, &program, &error);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << c.what << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
}

// A program that would take more than the cap of one stored program is
// refused, and the refusal says why; a text of ordinary statements of the
// largest message size still fits.
TEST(LangBudget, ProgramSizeIsCapped) {
  const std::string bangs = " i = " + Repeat("!", 190) + "i;";
  const SizeCase cases[] = {
      {"1 MiB of negations", Fn("int i = 0;" + Repeat(bangs, 5300) + " return i;"),
       "1:8: definition too large: its program would take more than 4 MiB near 'pi'"},
      {"1 MiB of additions", Fn("double s = 0;" + Repeat(" s = s + 1;", 95'000) + " return s;"),
       ""},
      {"1 MiB of empty statements", Fn(Repeat(";", 1'000'000) + " return 1;"), ""},
  };
  ExpectSizeCases(cases);
}

// Macros that double at each level would make 2^40 tokens: every token an
// expansion makes is charged to the tree's budget, so the text is refused
// soon after the floor of the budget is used up, at the macro's use; a
// ladder of arguments within arguments stops at the nesting limit.
TEST(LangBudget, MacroExpansionIsCharged) {
  std::string doubling = "#define A0 1\n";
  for (int i = 1; i <= 40; ++i) {
    doubling += "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + " + A" +
                std::to_string(i - 1) + ")\n";
  }
  std::string nested = Repeat("F(", 300) + "1" + Repeat(")", 300);
  const SizeCase cases[] = {
      {"macros doubling 40 times", doubling + "double pi(int N) { return A40; }",
       "42:27: definition too large: its tree would take more than 32 bytes per byte of text "
       "near '+'"},
      {"macros doubling 6 times", doubling + "double pi(int N) { return A6; }", ""},
      {"arguments nested 300 deep", "#define F(x) x\ndouble pi(int N) { return " + nested + "; }",
       "2:429: macro arguments nested deeper than 200 levels near 'F'"},
  };
  ExpectSizeCases(cases);
}

// The hostile shapes of one node or statement per byte or two compile within
// the tree's budget of bytes per byte of text, or are refused by the program's
// cap as before; a shape that makes more nodes per byte than the budget allows
// (two conversions' worth per '+1') is refused at the place where the tree
// outgrew it, once it is large enough to pass the budget's floor.
TEST(LangBudget, TreeSizeIsCapped) {
  const std::string long_sum = " d = d" + Repeat("+1", 900) + ";";
  const SizeCase cases[] = {
      {"1 MiB of empty blocks", Fn(Repeat("{}", 500'000) + " return 1;"), ""},
      {"1 MiB of reads", Fn("int i = 0;" + Repeat("i;", 500'000) + " return i;"), ""},
      {"1 MiB of dense additions", Fn("double s = 0;" + Repeat("s=s+1;", 170'000) + " return s;"),
       ""},
      {"small sums of conversions", Fn("double d = 0;" + Repeat(long_sum, 30) + " return d;"), ""},
  };
  ExpectSizeCases(cases);
  // Where the tree outgrows its budget follows from the size of its nodes;
  // what is pinned is that it is refused at a '+' of the sums, well inside
  // them: neither at their first statements, which are within the budget's
  // floor, nor only at their end.
  const std::string large = Fn("double d = 0;" + Repeat(long_sum, 200) + " return d;");
  std::shared_ptr<const Program> program;
  std::string error;
  ASSERT_FALSE(Compile(large, &program, &error));
  const std::string message =
      ": definition too large: its tree would take more than 32 bytes per byte of text near '+'";
  ASSERT_GT(error.size(), message.size());
  EXPECT_EQ(error.substr(error.size() - message.size()), message);
  ASSERT_EQ(error.rfind("2:", 0), 0u) << error;
  const std::size_t column = std::stoul(error.substr(2));
  const std::size_t line_start = large.find('\n') + 1;
  ASSERT_LT(line_start + column - 1, large.size());
  EXPECT_EQ(large[line_start + column - 1], '+') << error;
  EXPECT_GT(column, 30 * long_sum.size()) << error;
  EXPECT_LT(column, 199 * long_sum.size()) << error;
}

}  // namespace
