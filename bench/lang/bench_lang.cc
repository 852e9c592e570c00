// Speed of the definition language's evaluator on a set of programs of
// different shapes: functions/pi1.c and the definitions in bench/lang/programs,
// each run side by side with the same function compiled natively (cc -O2) and,
// where installed, with its Lua 5.4 version beside it (NAME.lua), the three
// taking turns. Prints each one's time and the ratios to Lua and to native
// code (over the runs paired by turn), each as its median with the spread of
// its runs, their geometric means over the set, the largest ratio to Lua, and
// whether the evaluator's aims are met.
//
//   bench_lang [NAME...]   only the programs named (e.g. gcd collatz)
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../figures.h"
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
  const char* name;    // NAME.c (the definition) and NAME.lua (its Lua version)
  bool in_functions;   // NAME.c lies in functions/ rather than bench/lang/programs/
  int32_t argument;    // N, chosen so that the evaluator takes about 0.1-0.3 s
  bool apart = false;  // reported apart from the nine, outside their means and aims
};

const Case kCases[] = {
    {"pi1", true, 10'000'000},           // midpoint rule, double arithmetic
    {"lcg", false, 2'000'000},           // integer %, / by constants, if
    {"gcd", false, 900},                 // nested loops, gcd while
    {"collatz", false, 30'000},          // while (1), if/else, break, continue
    {"signflip", false, 6'000'000},      // series, sign through if
    {"mathfuncs", false, 2'500'000},     // sqrt, exp, atan in the loop
    {"wallis", false, 10'000'000},       // do/while product
    {"locals", false, 3'000'000},        // a dozen live locals
    {"convert", false, 4'000'000},       // int, long, double conversions
    {"calls", false, 3'000'000, true},   // a helper called every pass, a recursion
    {"arrays", false, 4'000'000, true},  // array writes and reads at computed indices
};

// The programs the means and aims are taken over.
constexpr std::size_t kNine = 9;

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

// The runs of one contender on one program.
struct Timing {
  bool ran = false;          // every run so far succeeded, and there was one
  std::vector<double> runs;  // every run's seconds, in turn order
  double value = 0.0;
  std::string note;  // why it did not run, when it did not

  void Take(double run_seconds, double run_value) {
    runs.push_back(run_seconds);
    value = run_value;
    ran = true;
  }
  void Fail(std::string why) {
    ran = false;
    note = std::move(why);
  }
};

// The processor time this process has used, in seconds. Every contender is
// timed by its processor time, as Lua's os.clock times it, so that time spent
// waiting for a processor on a busy machine weighs on none of them.
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void RunInterpreter(const pilang::Program& program, int32_t argument, Timing* t) {
  const double start = ProcessorSeconds();
  pilang::Outcome out = pilang::Evaluate(program, argument, kStepLimit);
  const double seconds = ProcessorSeconds() - start;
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
                         "  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);\n"
                         "  double v = pi(n);\n"
                         "  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);\n"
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
// and times one call by os.clock, the process's processor time, as the
// evaluator and the native harness are timed.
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

// Its time in milliseconds, or a figure not taken when it did not run.
bench::Figure Milliseconds(const Timing& t) {
  return t.ran ? bench::Scaled(bench::Summarize(t.runs), 1e3) : bench::Figure();
}

// Ours over the other's time, run by run over the turns: the two runs of a
// turn are made one after the other, which cancels most of a change in the
// machine's load. Not taken when either did not run.
bench::Figure Ratio(const Timing& ours, const Timing& other) {
  if (!ours.ran || !other.ran) {
    return {};
  }
  return bench::PairedRatios(ours.runs, other.runs);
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
      "evaluator vs cc -O2 and lua5.4, %d runs of each in turn: times in ms, ratios over the"
      " runs paired by turn%s%s\n",
      kRuns, have_cc ? "" : " (no cc on PATH: native skipped)",
      have_lua ? "" : " (no lua5.4 on PATH: Lua skipped)");
  std::printf("  %-12s %9s %-16s %-16s %-16s %-18s %s\n", "program", "N", "ours", "cc -O2",
              "lua5.4", "ours/lua", "ours/cc");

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
    std::printf("  %-12s %9d %-16s %-16s %-16s %-18s %s\n", file.c_str(), c.argument,
                bench::Format(Milliseconds(row.ours), "%.0f").c_str(),
                bench::Format(Milliseconds(row.native), "%.0f").c_str(),
                bench::Format(Milliseconds(row.lua), "%.0f").c_str(),
                bench::Format(Ratio(row.ours, row.lua)).c_str(),
                bench::Format(Ratio(row.ours, row.native)).c_str());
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

  std::vector<bench::Figure> to_lua, to_native;
  std::string above;
  std::size_t nine = 0;
  for (const Row& row : rows) {
    if (row.c->apart) {
      continue;
    }
    ++nine;
    to_lua.push_back(Ratio(row.ours, row.lua));
    to_native.push_back(Ratio(row.ours, row.native));
    if (to_lua.back().taken() && to_lua.back().median > kAimEachProgram) {
      above += (above.empty() ? "" : ", ") + std::string(row.c->name) + ".c";
    }
  }
  const bool all_lua =
      std::all_of(to_lua.begin(), to_lua.end(), [](const bench::Figure& f) { return f.taken(); });
  const bool all_native = std::all_of(to_native.begin(), to_native.end(),
                                      [](const bench::Figure& f) { return f.taken(); });
  std::printf("  %-12s %9s %-16s %-16s %-16s %-18s %s  over %zu programs\n", "geomean", "", "", "",
              "", bench::Format(all_lua ? bench::GeometricMean(to_lua) : bench::Figure()).c_str(),
              bench::Format(all_native ? bench::GeometricMean(to_native) : bench::Figure()).c_str(),
              nine);
  std::printf(
      "ours / lua5.4 (a geometric mean's spread is the geometric means of the programs' lows and "
      "highs)\n");
  for (std::size_t i = 0; i < to_lua.size(); ++i) {
    if (std::strcmp(rows[i].c->name, "pi1") == 0) {
      bench::PrintFigure("pi1.c", to_lua[i]);
    }
  }
  for (const Row& row : rows) {
    if (row.c->apart) {
      std::string label = std::string(row.c->name) + ".c, apart from the nine";
      bench::PrintFigure(label.c_str(), Ratio(row.ours, row.lua));
    }
  }
  if (nine != kNine) {
    std::printf("aims not checked: they hold for the whole set\n");
  } else if (all_lua) {
    bench::PrintAim("geometric mean over the nine programs", bench::GeometricMean(to_lua),
                    bench::AtMost(kAimGeometricMean));
    const std::size_t largest = bench::Largest(to_lua);
    const std::string label = "largest, " + std::string(rows[largest].c->name) + ".c";
    bench::PrintAim(label.c_str(), to_lua[largest], bench::AtMost(kAimEachProgram));
    if (!above.empty()) {
      std::printf("  above %.2f: %s\n", kAimEachProgram, above.c_str());
    }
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
