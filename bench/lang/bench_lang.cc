// Speed of the definition language's evaluator on the midpoint rule
// (functions/pi1.c) with N = 10,000,000, side by side with the same function
// compiled natively (cc -O2) and, where installed, Lua 5.4 running the same
// loop. Prints the best of three runs of each and the ratios.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../aim.h"
#include "lang/definition.h"

namespace {

constexpr int32_t kN = 10'000'000;
constexpr int kRuns = 3;
// Enough for the loop of pi1.c (about ten steps a pass) with room to spare.
constexpr uint64_t kStepLimit = 1'000'000'000'000ull;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool OnPath(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a command and returns its first line of output, or "" on failure.
std::string FirstLine(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return "";
  char line[256] = {0};
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = pclose(pipe);
  if (!got || status != 0)
    return "";
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

struct Timing {
  bool ran = false;
  double seconds = 0.0;
  double value = 0.0;
  std::string note;
};

Timing TimeInterpreter(const std::string& text) {
  Timing t;
  std::shared_ptr<const pilang::Program> program;
  std::string error;
  if (!pilang::Compile(text, &program, &error)) {
    t.note = "refused: " + error;
    return t;
  }
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    pilang::Outcome out = pilang::Evaluate(*program, kN, kStepLimit);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out.ok) {
      t.note = "failed: " + out.error;
      return t;
    }
    if (!t.ran || seconds < t.seconds)
      t.seconds = seconds;
    t.ran = true;
    t.value = out.value;
  }
  return t;
}

// The harness prints "SECONDS VALUE": the best of kRuns calls, timed inside
// the process so that start-up does not count.
Timing TimeNative(const std::string& text, const std::string& dir) {
  Timing t;
  if (!OnPath("cc")) {
    t.note = "skipped: no cc on PATH";
    return t;
  }
  std::string source = dir + "/pi1_native.c";
  std::string program = dir + "/pi1_native";
  std::ofstream(source) << "#include <stdio.h>\n#include <stdlib.h>\n#include <time.h>\n"
                        << text
                        << "\nint main(int argc, char** argv) {\n"
                           "  int n = atoi(argv[1]);\n"
                           "  double best = 1e30, v = 0;\n"
                           "  for (int run = 0; run < "
                        << kRuns
                        << "; run++) {\n"
                           "    struct timespec a, b;\n"
                           "    clock_gettime(CLOCK_MONOTONIC, &a);\n"
                           "    v = pi(n);\n"
                           "    clock_gettime(CLOCK_MONOTONIC, &b);\n"
                           "    double s = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;\n"
                           "    if (s < best) best = s;\n"
                           "  }\n"
                           "  printf(\"%.6f %.17g\\n\", best, v);\n"
                           "  return 0;\n"
                           "}\n";
  std::string compile = "cc -O2 -o '" + program + "' '" + source + "' -lm 2>/dev/null";
  if (std::system(compile.c_str()) != 0) {
    t.note = "skipped: cc failed";
    return t;
  }
  std::string line = FirstLine("'" + program + "' " + std::to_string(kN));
  if (std::sscanf(line.c_str(), "%lf %lf", &t.seconds, &t.value) != 2) {
    t.note = "skipped: the native program failed";
    return t;
  }
  t.ran = true;
  return t;
}

Timing TimeLua(const std::string& dir) {
  Timing t;
  if (!OnPath("lua5.4")) {
    t.note = "skipped: no lua5.4 on PATH";
    return t;
  }
  std::string script = dir + "/pi1.lua";
  std::ofstream(script) << "local function pi(N)\n"
                           "  local h = 1.0 / N\n"
                           "  local sum = 0.0\n"
                           "  for i = 0, N - 1 do\n"
                           "    local x = (i + 0.5) * h\n"
                           "    sum = sum + 4.0 / (1.0 + x * x)\n"
                           "  end\n"
                           "  return sum * h\n"
                           "end\n"
                           "local n = tonumber(arg[1])\n"
                           "local best, v = math.huge, 0\n"
                           "for run = 1, "
                        << kRuns
                        << " do\n"
                           "  local a = os.clock()\n"
                           "  v = pi(n)\n"
                           "  local s = os.clock() - a\n"
                           "  if s < best then best = s end\n"
                           "end\n"
                           "print(string.format('%.6f %.17g', best, v))\n";
  std::string line = FirstLine("lua5.4 '" + script + "' " + std::to_string(kN));
  if (std::sscanf(line.c_str(), "%lf %lf", &t.seconds, &t.value) != 2) {
    t.note = "skipped: lua5.4 failed";
    return t;
  }
  t.ran = true;
  return t;
}

void PrintRow(const char* name, const Timing& t, const Timing& interpreter) {
  if (!t.ran) {
    std::printf("  %-24s %s\n", name, t.note.c_str());
    return;
  }
  std::printf("  %-24s %8.3f s   pi = %.15f", name, t.seconds, t.value);
  if (interpreter.ran && &t != &interpreter && t.seconds > 0) {
    std::printf("   interpreter / this = %.2f", interpreter.seconds / t.seconds);
  }
  std::printf("\n");
}

}  // namespace

int main() {
  std::string text = ReadFile(PI_FUNCTIONS_DIR "/pi1.c");
  if (text.empty()) {
    std::fprintf(stderr, "bench_lang: cannot read %s/pi1.c\n", PI_FUNCTIONS_DIR);
    return 1;
  }
  std::string pattern = std::filesystem::temp_directory_path().string() + "/pilang-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("bench_lang: mkdtemp");
    return 1;
  }
  std::string dir = buffer.data();

  std::printf("functions/pi1.c, N = %d, best of %d runs\n", kN, kRuns);
  Timing interpreter = TimeInterpreter(text);
  Timing native = TimeNative(text, dir);
  Timing lua = TimeLua(dir);
  PrintRow("interpreter", interpreter, interpreter);
  PrintRow("native (cc -O2)", native, interpreter);
  PrintRow("lua5.4", lua, interpreter);
  if (interpreter.ran && lua.ran) {
    std::printf("  aim: the interpreter faster than lua5.4 (%.2f of its time) %s\n",
                interpreter.seconds / lua.seconds, AimVerdict(interpreter.seconds < lua.seconds));
  } else {
    std::printf("  aim: the interpreter faster than lua5.4: not judged without lua5.4\n");
  }

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return interpreter.ran ? 0 : 1;
}
