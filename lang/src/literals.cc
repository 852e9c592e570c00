#include "literals.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace pilang {
namespace {

constexpr uint64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr uint64_t kUIntMax = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kLongMax = std::numeric_limits<int64_t>::max();

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int DigitValue(char c) {
  if (IsDigit(c)) {
    return c - '0';
  }
  return (c | 0x20) - 'a' + 10;
}

// The integer suffixes of C: u or U, l, L, ll or LL (never lL), in either
// order. Returns false for anything else.
bool ReadIntegerSuffix(std::string_view s, bool* is_unsigned, int* longs) {
  *is_unsigned = false;
  *longs = 0;
  size_t i = 0;
  auto read_u = [&] {
    if (i < s.size() && (s[i] == 'u' || s[i] == 'U') && !*is_unsigned) {
      *is_unsigned = true;
      ++i;
    }
  };
  auto read_l = [&] {
    if (i < s.size() && (s[i] == 'l' || s[i] == 'L') && *longs == 0) {
      if (i + 1 < s.size() && s[i + 1] == s[i]) {
        *longs = 2;
        i += 2;
      } else {
        *longs = 1;
        ++i;
      }
    }
  };
  read_u();
  read_l();
  read_u();
  return i == s.size();
}

// C's rule for the type of an integer literal: the first of a list of types
// that holds the value, the list given by the suffix and by whether the
// literal is decimal (whose types without 'u' are all signed). long and long
// long are both 64 bits wide here.
Literal IntegerType(uint64_t value, bool decimal, bool is_unsigned, int longs) {
  Literal out;
  out.bits = value;
  const LitType long_type = longs == 2 ? LitType::kLongLong : LitType::kLong;
  const LitType ulong_type = longs == 2 ? LitType::kULongLong : LitType::kULong;
  if (is_unsigned) {
    out.type = longs == 0 && value <= kUIntMax ? LitType::kUInt : ulong_type;
    return out;
  }
  if (longs == 0 && value <= kIntMax) {
    out.type = LitType::kInt;
  } else if (longs == 0 && !decimal && value <= kUIntMax) {
    out.type = LitType::kUInt;
  } else if (value <= kLongMax) {
    out.type = long_type;
  } else if (!decimal) {
    out.type = ulong_type;
  } else {
    out.error = "integer literal too large for 'long'";
  }
  return out;
}

Literal Refuse(const char* why) {
  Literal out;
  out.error = why;
  return out;
}

constexpr const char* kLongDouble =
    "an 'l' or 'L' suffix makes a floating literal 'long double', which is not in the language";

// A floating literal: its digits as std::from_chars reads them (without a
// hexadecimal literal's 0x), and its suffix.
Literal Floating(std::string_view digits, bool hex, std::string_view suffix) {
  if (suffix == "l" || suffix == "L") {
    return Refuse(kLongDouble);
  }
  bool is_float = suffix == "f" || suffix == "F";
  if (!suffix.empty() && !is_float) {
    return Refuse(suffix.find('.') == std::string_view::npos
                      ? "invalid suffix on a floating literal"
                      : "invalid number");
  }
  const std::chars_format format = hex ? std::chars_format::hex : std::chars_format::general;
  Literal out;
  out.type = is_float ? LitType::kFloat : LitType::kDouble;
  const char* begin = digits.data();
  const char* end = begin + digits.size();
  std::from_chars_result read;
  if (is_float) {
    float f = 0;
    read = std::from_chars(begin, end, f, format);
    if (read.ec == std::errc::result_out_of_range) {
      // Too small a literal is 0 or a subnormal in C, as strtof rounds it.
      std::string spelled = (hex ? "0x" : "") + std::string(digits);
      errno = 0;
      f = std::strtof(spelled.c_str(), nullptr);
    }
    out.value = f;
  } else {
    read = std::from_chars(begin, end, out.value, format);
    if (read.ec == std::errc::result_out_of_range) {
      std::string spelled = (hex ? "0x" : "") + std::string(digits);
      out.value = std::strtod(spelled.c_str(), nullptr);
    }
  }
  if ((read.ec != std::errc() && read.ec != std::errc::result_out_of_range) || read.ptr != end) {
    return Refuse("invalid number");
  }
  if (std::isinf(out.value)) {
    return Refuse("floating literal out of range");
  }
  return out;
}

// The length of the decimal floating part at the start of s (digits, an
// optional point and digits, an optional exponent), 0 when there is none.
size_t DecimalFloatLength(std::string_view s, bool* floating) {
  size_t i = 0;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) {
    ++i;
    ++digits;
  }
  *floating = false;
  if (i < s.size() && s[i] == '.') {
    *floating = true;
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
      ++j;
    }
    size_t exp_digits = 0;
    while (j < s.size() && IsDigit(s[j])) {
      ++j;
      ++exp_digits;
    }
    if (exp_digits == 0) {
      return std::string_view::npos;
    }
    *floating = true;
    i = j;
  }
  return i;
}

Literal Hexadecimal(std::string_view s) {
  std::string_view body = s.substr(2);
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && IsHexDigit(body[i])) {
    ++i;
    ++digits;
  }
  bool point = i < body.size() && body[i] == '.';
  if (point) {
    ++i;
    while (i < body.size() && IsHexDigit(body[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return Refuse("invalid number");
  }
  if (i < body.size() && (body[i] == 'p' || body[i] == 'P')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
      ++j;
    }
    size_t exp_digits = 0;
    while (j < body.size() && IsDigit(body[j])) {
      ++j;
      ++exp_digits;
    }
    if (exp_digits == 0) {
      return Refuse("invalid number");
    }
    return Floating(body.substr(0, j), true, body.substr(j));
  }
  if (point) {
    return Refuse("a hexadecimal floating literal needs an exponent ('p')");
  }
  uint64_t value = 0;
  for (size_t k = 0; k < i; ++k) {
    if (value >> 60 != 0) {
      return Refuse("integer literal too large for 'unsigned long long'");
    }
    value = value << 4 | static_cast<uint64_t>(DigitValue(body[k]));
  }
  bool is_unsigned = false;
  int longs = 0;
  if (!ReadIntegerSuffix(body.substr(i), &is_unsigned, &longs)) {
    return Refuse("invalid suffix on an integer literal");
  }
  return IntegerType(value, false, is_unsigned, longs);
}

}  // namespace

Literal ParseLiteral(std::string_view s) {
  // The values of <math.h> that C spells with a compiler's builtin: NAN and
  // INFINITY are floats, as the library defines them; the preprocessor
  // hands them on under their own names.
  if (s == "NAN" || s == "INFINITY" || s == "HUGE_VAL" || s == "HUGE_VALF") {
    Literal out;
    out.type = s == "HUGE_VAL" ? LitType::kDouble : LitType::kFloat;
    out.value = s == "NAN" ? static_cast<double>(std::numeric_limits<float>::quiet_NaN())
                           : std::numeric_limits<double>::infinity();
    return out;
  }
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    return Hexadecimal(s);
  }
  bool floating = false;
  size_t length = DecimalFloatLength(s, &floating);
  if (length == 0 || length == std::string_view::npos) {
    return Refuse("invalid number");
  }
  if (floating) {
    return Floating(s.substr(0, length), false, s.substr(length));
  }
  std::string_view digits = s.substr(0, length);
  bool is_unsigned = false;
  int longs = 0;
  if (!ReadIntegerSuffix(s.substr(length), &is_unsigned, &longs)) {
    if (s.substr(length) == "f" || s.substr(length) == "F") {
      return Refuse("an 'f' suffix needs a floating literal, as in '1.0f'");
    }
    return Refuse("invalid suffix on an integer literal");
  }
  const bool octal = digits.size() > 1 && digits[0] == '0';
  const uint64_t base = octal ? 8 : 10;
  uint64_t value = 0;
  for (char c : digits) {
    auto digit = static_cast<uint64_t>(c - '0');
    if (digit >= base) {
      return Refuse("invalid digit in an octal literal");
    }
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      return Refuse(is_unsigned || octal ? "integer literal too large for 'unsigned long long'"
                                         : "integer literal too large for 'long'");
    }
    value = value * base + digit;
  }
  return IntegerType(value, !octal, is_unsigned, longs);
}

}  // namespace pilang
