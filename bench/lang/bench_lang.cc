// Speed of the definition language's evaluator on a set of programs of
// different shapes: functions/pi1.c and the definitions in bench/lang/programs,
// each run side by side with the same function compiled natively (cc -O2) and,
// where installed, with its Lua 5.4 version beside it (NAME.lua). Prints the
// best of five runs of each, the ratios to Lua and to native code (medians
// over runs paired by turn), their geometric means over the set, and whether the evaluator's aims
// are met.
//
//   bench_lang [NAME...]   only the programs named (e.g. gcd collatz)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../aim.h"
#include "lang/definition.h"
#include "support/files.h"

namespace {

constexpr int kRuns = 5;
// Far above what any program of the set needs (a few hundred million steps):
// the bench measures speed, and a program that runs out is a fault of the set.
constexpr uint64_t kStepLimit = 1'000'000'000'000ull;

// The evaluator's aims, as fractions of Lua 5.4's time.
constexpr double kAimGeometricMean = 0.35;
constexpr double kAimEachProgram = 0.5;

struct Case {
  const char* name;   // NAME.c (the definition) and NAME.lua (its Lua version)
  bool in_functions;  // NAME.c lies in functions/ rather than bench/lang/programs/
  int32_t argument;   // N, chosen so that the evaluator takes about 0.1-0.3 s
  const char* shape;  // what the program exercises
};

const Case kCases[] = {
    {"pi1", true, 10'000'000, "midpoint rule, double arithmetic"},
    {"lcg", false, 2'000'000, "integer %, / by constants, if"},
    {"gcd", false, 900, "nested loops, gcd while"},
    {"collatz", false, 30'000, "while (1), if/else, break, continue"},
    {"signflip", false, 6'000'000, "series, sign through if"},
    {"mathfuncs", false, 2'500'000, "sqrt, exp, atan in the loop"},
    {"wallis", false, 10'000'000, "do/while product"},
    {"locals", false, 3'000'000, "a dozen live locals"},
    {"convert", false, 4'000'000, "int, long, double conversions"},
};

bool OnPath(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a command and returns its first line of output, or "" on failure.
std::string FirstLine(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "";
  }
  char line[256] = {0};
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = pclose(pipe);
  if (!got || status != 0) {
    return "";
  }
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// The best of the runs of one contender on one program.
struct Timing {
  bool ran = false;          // every run so far succeeded, and there was one
  double seconds = 0.0;      // the best run
  std::vector<double> runs;  // every run's seconds, in turn order
  double value = 0.0;
  std::string note;  // why it did not run, when it did not

  void Take(double run_seconds, double run_value) {
    if (!ran || run_seconds < seconds) {
      seconds = run_seconds;
    }
    runs.push_back(run_seconds);
    value = run_value;
    ran = true;
  }
  void Fail(std::string why) {
    ran = false;
    note = std::move(why);
  }
};

void RunInterpreter(const pilang::Program& program, int32_t argument, Timing* t) {
  auto start = std::chrono::steady_clock::now();
  pilang::Outcome out = pilang::Evaluate(program, argument, kStepLimit);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (out.ok) {
    t->Take(seconds, out.value);
  } else {
    t->Fail("failed: " + out.error);
  }
}

// Runs a harness that times one call of pi inside its own process, so that
// start-up does not count, and prints "SECONDS VALUE".
void RunHarness(const std::string& command, const char* failure, Timing* t) {
  std::string line = FirstLine(command);
  double seconds = 0.0, value = 0.0;
  if (std::sscanf(line.c_str(), "%lf %lf", &seconds, &value) == 2) {
    t->Take(seconds, value);
  } else {
    t->Fail(failure);
  }
}

// The native harness. The definition is a translation unit of its own, so
// that the compiler cannot move the call across the clock.
void WriteNativeHarness(const std::string& path) {
  std::ofstream(path) << "#include <stdio.h>\n#include <stdlib.h>\n#include <time.h>\n"
                         "double pi(int N);\n"
                         "int main(int argc, char** argv) {\n"
                         "  if (argc != 2) return 2;\n"
                         "  int n = atoi(argv[1]);\n"
                         "  struct timespec a, b;\n"
                         "  clock_gettime(CLOCK_MONOTONIC, &a);\n"
                         "  double v = pi(n);\n"
                         "  clock_gettime(CLOCK_MONOTONIC, &b);\n"
                         "  double s = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;\n"
                         "  printf(\"%.6f %.17g\\n\", s, v);\n"
                         "  return 0;\n"
                         "}\n";
}

// Compiles the definition with the harness; returns the program's path, or ""
// when cc fails.
std::string BuildNative(const std::string& name, const std::string& definition,
                        const std::string& dir, const std::string& harness) {
  std::string program = dir + "/" + name + "_native";
  std::string compile =
      "cc -O2 -o '" + program + "' '" + harness + "' '" + definition + "' -lm 2>/dev/null";
  return std::system(compile.c_str()) == 0 ? program : "";
}

// The Lua runner loads a Lua version (a chunk that returns the function pi)
// and times one call. os.clock is the process's processor time, which for
// one single-threaded call is its running time.
void WriteLuaRunner(const std::string& path) {
  std::ofstream(path) << "local pi = dofile(arg[1])\n"
                         "local n = math.tointeger(tonumber(arg[2]))\n"
                         "local a = os.clock()\n"
                         "local v = pi(n)\n"
                         "local s = os.clock() - a\n"
                         "print(string.format('%.6f %.17g', s, v))\n";
}

struct Row {
  const Case* c;
  Timing ours, native, lua;
};

// "0.123 s" or the width of it in dashes when the run did not happen.
void PrintSeconds(const Timing& t) {
  if (t.ran) {
    std::printf(" %8.3f s", t.seconds);
  } else {
    std::printf(" %10s", "-");
  }
}

// Ours over the other's time: the median over the turns of the two runs made
// in the same turn, which cancels most of a change in the machine's load.
// 0 when either did not run.
double Ratio(const Timing& ours, const Timing& other) {
  if (!ours.ran || !other.ran || ours.runs.size() != other.runs.size()) {
    return 0.0;
  }
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.runs.size(); ++i) {
    if (other.runs[i] <= 0) {
      return 0.0;
    }
    ratios.push_back(ours.runs[i] / other.runs[i]);
  }
  std::sort(ratios.begin(), ratios.end());
  size_t n = ratios.size();
  return n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

void PrintRatio(const Timing& ours, const Timing& other) {
  double r = Ratio(ours, other);
  if (r > 0) {
    std::printf(" %8.2f", r);
  } else {
    std::printf(" %8s", "-");
  }
}

double GeometricMean(const std::vector<double>& ratios) {
  double log_sum = 0.0;
  for (double r : ratios) {
    log_sum += std::log(r);
  }
  return std::exp(log_sum / static_cast<double>(ratios.size()));
}

bool Wanted(const Case& c, int argc, char** argv) {
  if (argc < 2) {
    return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], c.name) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const Case& c : kCases) {
      known = known || std::strcmp(argv[i], c.name) == 0;
    }
    if (!known) {
      std::fprintf(stderr, "bench_lang: no program named '%s'; the set is:", argv[i]);
      for (const Case& c : kCases) {
        std::fprintf(stderr, " %s", c.name);
      }
      std::fprintf(stderr, "\n");
      return 2;
    }
  }

  std::string pattern = std::filesystem::temp_directory_path().string() + "/pilang-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("bench_lang: mkdtemp");
    return 1;
  }
  std::string dir = buffer.data();
  bool have_cc = OnPath("cc");
  bool have_lua = OnPath("lua5.4");
  std::string harness = dir + "/harness.c";
  if (have_cc) {
    WriteNativeHarness(harness);
  }
  std::string runner = dir + "/runner.lua";
  if (have_lua) {
    WriteLuaRunner(runner);
  }

  std::printf(
      "evaluator vs cc -O2 and lua5.4: times the best of %d runs, ratios the median of"
      " the runs paired by turn%s%s\n",
      kRuns, have_cc ? "" : " (no cc on PATH: native skipped)",
      have_lua ? "" : " (no lua5.4 on PATH: Lua skipped)");
  std::printf("  %-12s %10s %10s %10s %10s %8s %8s  %s\n", "program", "N", "ours", "cc -O2",
              "lua5.4", "ours/lua", "ours/cc", "shape");

  std::vector<Row> rows;
  std::vector<std::string> warnings;
  bool failed = false;
  for (const Case& c : kCases) {
    if (!Wanted(c, argc, argv)) {
      continue;
    }
    std::string file = std::string(c.name) + ".c";
    std::string path =
        std::string(c.in_functions ? PI_FUNCTIONS_DIR : PI_BENCH_PROGRAMS_DIR) + "/" + file;
    std::string text = pitest::ReadFile(path);
    Row row{&c, {}, {}, {}};
    std::shared_ptr<const pilang::Program> program;
    std::string error;
    std::string native;
    std::string lua_version = std::string(PI_BENCH_PROGRAMS_DIR) + "/" + c.name + ".lua";
    if (text.empty()) {
      row.ours.Fail("cannot read " + path);
    } else if (!pilang::Compile(text, &program, &error)) {
      row.ours.Fail("refused: " + error);
    }
    if (have_cc) {
      native = BuildNative(c.name, path, dir, harness);
      if (native.empty()) {
        row.native.Fail("cc failed");
      }
    }
    // The contenders take turns, so that a change in the machine's load
    // reaches all three alike.
    for (int run = 0; run < kRuns; ++run) {
      if (program != nullptr && (run == 0 || row.ours.ran)) {
        RunInterpreter(*program, c.argument, &row.ours);
      }
      if (!native.empty() && (run == 0 || row.native.ran)) {
        RunHarness("'" + native + "' " + std::to_string(c.argument), "native program failed",
                   &row.native);
      }
      if (have_lua && (run == 0 || row.lua.ran)) {
        RunHarness("lua5.4 '" + runner + "' '" + lua_version + "' " + std::to_string(c.argument),
                   "lua5.4 failed", &row.lua);
      }
    }
    std::printf("  %-12s %10d", file.c_str(), c.argument);
    PrintSeconds(row.ours);
    PrintSeconds(row.native);
    PrintSeconds(row.lua);
    PrintRatio(row.ours, row.lua);
    PrintRatio(row.ours, row.native);
    std::printf("  %s\n", c.shape);
    std::fflush(stdout);

    const char* what[] = {"evaluator", "cc -O2", "lua5.4"};
    const Timing* timings[] = {&row.ours, &row.native, &row.lua};
    for (int k = 0; k < 3; ++k) {
      if (!timings[k]->note.empty()) {
        warnings.push_back(file + ": " + what[k] + ": " + timings[k]->note);
      }
    }
    failed = failed || !row.ours.ran;
    // cc must give the very bits of ours; Lua, written with C's division,
    // should too, so any difference is worth a look.
    for (int k = 1; k < 3; ++k) {
      if (row.ours.ran && timings[k]->ran && timings[k]->value != row.ours.value) {
        char line[200];
        std::snprintf(line, sizeof line, "%s: results differ: evaluator %.17g, %s %.17g",
                      file.c_str(), row.ours.value, what[k], timings[k]->value);
        warnings.push_back(line);
      }
    }
    rows.push_back(row);
  }

  std::vector<double> to_lua, to_native;
  std::string above;
  for (const Row& row : rows) {
    if (double r = Ratio(row.ours, row.lua); r > 0) {
      to_lua.push_back(r);
      if (r > kAimEachProgram) {
        char item[80];
        std::snprintf(item, sizeof item, "%s%s.c %.2f", above.empty() ? "" : ", ", row.c->name, r);
        above += item;
      }
    }
    if (double r = Ratio(row.ours, row.native); r > 0) {
      to_native.push_back(r);
    }
  }
  std::printf("  %-12s %43s", "geomean", "");
  if (!to_lua.empty()) {
    std::printf(" %8.2f", GeometricMean(to_lua));
  } else {
    std::printf(" %8s", "-");
  }
  if (!to_native.empty()) {
    std::printf(" %8.2f", GeometricMean(to_native));
  } else {
    std::printf(" %8s", "-");
  }
  std::printf("  over %zu programs\n", rows.size());

  for (const Row& row : rows) {
    if (std::strcmp(row.c->name, "pi1") == 0 && Ratio(row.ours, row.lua) > 0) {
      std::printf("pi1.c: ours / lua5.4 = %.2f (set it beside the figure recorded before)\n",
                  Ratio(row.ours, row.lua));
    }
  }
  if (rows.size() != std::size(kCases)) {
    std::printf("aims not checked: they hold for the whole set\n");
  } else if (to_lua.size() == rows.size()) {
    double mean = GeometricMean(to_lua);
    std::printf("aim: geometric mean of ours / lua5.4 at most %.2f: %s (%.2f)\n", kAimGeometricMean,
                AimVerdict(mean <= kAimGeometricMean), mean);
    std::printf("aim: no program above %.2f of lua5.4's time: %s%s%s%s\n", kAimEachProgram,
                AimVerdict(above.empty()), above.empty() ? "" : " (", above.c_str(),
                above.empty() ? "" : ")");
  } else {
    std::printf("aims not checked: not every program ran under both the evaluator and lua5.4\n");
  }
  for (const std::string& w : warnings) {
    std::printf("warning: %s\n", w.c_str());
  }

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return failed ? 1 : 0;
}
