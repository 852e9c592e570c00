// libFuzzer harness: any bytes are handed to Compile; a definition that
// compiles is disassembled and evaluated with a small step budget, on an
// argument taken from the first byte. None may crash, hang or trip a
// sanitizer, and the evaluation's wall time must stay within a bound per
// step of its budget: a loop shape whose work escapes the budget shows as a
// run far slower than its steps allow. The seed corpus
// (corpus/lang_fuzz_definition/) starts a run with such shapes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lang/definition.h"

namespace {

constexpr uint64_t kBudget = 10'000;

// Time one evaluation of kBudget steps may take: a fixed allowance (the
// frame's copy, a busy machine) and 2 us a step. A step takes some
// nanoseconds, tens under the sanitizers, under 100 with subnormal
// operands; work that escapes the budget takes far longer. A run over the
// bound is repeated once, so that one descheduling does not count.
constexpr double kSlackSeconds = 0.02;
constexpr double kSecondsPerStep = 2e-6;

double Seconds(const pilang::Program& program, int32_t argument) {
  auto start = std::chrono::steady_clock::now();
  pilang::Evaluate(program, argument, kBudget);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const pilang::Program> program;
  std::vector<pilang::Diagnostic> faults;
  if (!pilang::Compile(text, &program, &faults)) {
    // Every fault is reported in text order, at most 20, each printable as a
    // compiler prints it.
    if (faults.empty() || faults.size() > 20) {
      std::fprintf(stderr, "%zu faults reported\n", faults.size());
      std::abort();
    }
    for (const pilang::Diagnostic& fault : faults) {
      if (pilang::FormatDiagnostic("definition", text, fault).find('^') == std::string::npos) {
        std::fprintf(stderr, "a fault without its caret\n");
        std::abort();
      }
    }
    return 0;
  }
  if (pilang::Disassemble(*program).rfind("pi(", 0) != 0) {
    std::fprintf(stderr, "the listing does not start with its heading\n");
    std::abort();
  }
  int32_t argument = size > 0 ? static_cast<int8_t>(data[0]) : 0;
  const double bound = kSlackSeconds + kSecondsPerStep * static_cast<double>(kBudget);
  double seconds = Seconds(*program, argument);
  if (seconds > bound) {
    seconds = Seconds(*program, argument);
  }
  if (seconds > bound) {
    std::fprintf(stderr, "evaluation of %llu steps took %.3f s: work escaped the budget\n",
                 static_cast<unsigned long long>(kBudget), seconds);
    std::abort();
  }
  return 0;
}
