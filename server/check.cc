#include "check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lang/definition.h"
#include "protocol.h"

namespace piserver {
namespace {

// The language reports at most this many faults of one text.
constexpr std::size_t kMaxFaultsShown = 20;

// Reads at most limit + 1 bytes of the file into *text, so that a file too
// large for one upload is told without reading all of it.
bool ReadDefinition(const std::string& path, std::size_t limit, std::string* text,
                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  text->resize(limit + 1);
  errno = 0;
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  if (in.bad()) {
    *error = errno != 0 ? std::strerror(errno) : "read failed";
    return false;
  }
  text->resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

int CheckDefinition(const Options& options) {
  const std::string& path = options.check_file;
  // The upload carries the text between its two tags, all within
  // --max-message bytes.
  const std::size_t overhead = protocol::kDefinitionHead.size() + protocol::kDefinitionTail.size();
  const std::size_t limit = options.max_message > overhead ? options.max_message - overhead : 0;
  std::string text;
  std::string error;
  if (!ReadDefinition(path, limit, &text, &error)) {
    std::fprintf(stderr, "piserver: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (text.size() > limit) {
    std::fprintf(stderr, "%s: too large for one upload: more than %zu bytes (--max-message %zu)\n",
                 path.c_str(), limit, options.max_message);
    return 1;
  }
  if (text.find(protocol::kDefinitionEndTag) != std::string::npos) {
    std::fprintf(stderr, "%s: holds %s, which would end the upload early\n", path.c_str(),
                 std::string(protocol::kDefinitionEndTag).c_str());
    return 1;
  }
  std::shared_ptr<const pilang::Program> program;
  std::vector<pilang::Diagnostic> faults;
  bool compiled = false;
  try {
    compiled = pilang::Compile(text, &program, &faults) && program;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: error: not enough memory to compile it\n", path.c_str());
    return 1;
  }
  if (!compiled) {
    // As a compiler reports them: every fault, with its line and a caret.
    for (const pilang::Diagnostic& fault : faults) {
      std::fputs(pilang::FormatDiagnostic(path, text, fault).c_str(), stderr);
    }
    if (faults.size() >= kMaxFaultsShown) {
      std::fprintf(stderr, "%s: stopped after %zu errors\n", path.c_str(), faults.size());
    }
    return 1;
  }
  const int32_t n = options.check_argument;
  pilang::Outcome outcome = pilang::Evaluate(*program, n, options.step_limit);
  if (outcome.ok) {
    std::printf("pi(%d) = %s\n", n, protocol::FormatNumber(outcome.value).c_str());
  } else {
    std::fprintf(stderr, "%s: pi(%d): evaluation failed: %s\n", path.c_str(), n,
                 outcome.error.c_str());
  }
  if (options.disassemble) {
    std::fputs(pilang::Disassemble(*program).c_str(), stdout);
  }
  return outcome.ok ? 0 : 1;
}

}  // namespace piserver
