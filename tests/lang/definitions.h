// Building definitions for the language's tests: a body wrapped into
// `double pi(int N)`, a piece repeated, and a compile that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "lang/definition.h"

namespace pilang::testing {

// The server's default step budget.
inline constexpr uint64_t kDefaultSteps = 100'000'000;

// A definition of `double pi(int N)` with the given body; the body starts on
// line 2, so the columns of faults in it are easy to read off.
inline std::string Fn(const std::string& body) {
  return "double pi(int N) {\n" + body + "\n}";
}

// piece, times times over.
inline std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// The program of text, which must compile; null (and a failure) otherwise.
inline std::shared_ptr<const Program> MustCompile(const std::string& text) {
  std::shared_ptr<const Program> program;
  std::string error;
  EXPECT_TRUE(Compile(text, &program, &error)) << error << "\n" << text.substr(0, 200);
  return program;
}

}  // namespace pilang::testing
