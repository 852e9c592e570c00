// Number literals: the spellings C takes (decimal, octal and hexadecimal
// integers with their suffixes, decimal and hexadecimal floating literals
// with theirs), their values, and the type C gives each.
#pragma once

#include <cstdint>
#include <string_view>

namespace pilang {

// The type C gives a literal, by its value, its base and its suffix.
enum class LitType : uint8_t {
  kInt,
  kUInt,
  kLong,
  kULong,
  kLongLong,
  kULongLong,
  kFloat,
  kDouble,
};

struct Literal {
  LitType type = LitType::kInt;
  uint64_t bits = 0;            // an integer literal's value
  double value = 0.0;           // a floating literal's value (a float's is exact in a double)
  const char* error = nullptr;  // why the text is no literal of the language, or null
};

// Reads a pp-number (a digit or '.' and a digit, then letters, digits, '_',
// '.', and a sign after e, E, p or P) as a literal; also the names NAN,
// INFINITY, HUGE_VAL and HUGE_VALF, which the preprocessor makes floating
// literals of.
Literal ParseLiteral(std::string_view text);

inline bool IsFloating(LitType type) {
  return type == LitType::kFloat || type == LitType::kDouble;
}

}  // namespace pilang
