// libFuzzer harness: any bytes are handed to Compile; a definition that
// compiles is evaluated with a small step budget, on an argument taken from
// the first byte. Neither may crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const pilang::Program> program;
  std::string error;
  if (!pilang::Compile(text, &program, &error))
    return 0;
  int32_t argument = size > 0 ? static_cast<int8_t>(data[0]) : 0;
  pilang::Evaluate(*program, argument, 10'000);
  return 0;
}
