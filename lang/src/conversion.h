// Conversions of a double to an integer type, shared by the code generator's
// constant folding and the evaluator, so that both draw the line in one place;
// and a literal's value in a register's form, for the parser's and the code
// generator's folding.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ast.h"
#include "bytecode.h"

namespace pilang {

// Whether the double x converts to the integer type T (int32_t or int64_t):
// C leaves the conversion of a value outside T's range, or of NaN, undefined,
// and the language refuses it. Both bounds are exact doubles (-2^31 - 1 and
// 2^31, -2^63 and 2^63); NaN fails both tests.
template <typename T>
constexpr bool DoubleFits(double x) {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>);
  if constexpr (std::is_same_v<T, int32_t>) {
    return x > -2147483649.0 && x < 2147483648.0;
  } else {
    return x >= -0x1p63 && x < 0x1p63;
  }
}

// Whether the double x converts to an unsigned integer of `bits` bits: the
// value truncated toward zero must be in [0, 2^bits).
constexpr bool DoubleFitsUnsigned(double x, int bits) {
  return x > -1.0 && x < (bits == 32 ? 0x1p32 : 0x1p64);
}

// Converts the value `in` of type `from` to type `to` as C does (an integer
// narrowed modulo its width, as the compilers do it for signed types; a
// floating value rounded to nearest; _Bool 0 or 1); false when C leaves the
// conversion undefined: a floating value out of the target's range, or NaN,
// to an integer type. The one place that defines conversions between the
// types that are not the three of the first instructions, shared by the
// evaluator and the code generator's folding.
inline bool ConvertValue(Type from, Type to, Value in, Value* out) {
  *out = Value{.l = 0};
  if (IsFloating(from)) {
    double x = from == Type::kFloat ? static_cast<double>(in.f) : in.d;
    switch (to) {
      case Type::kDouble:
        out->d = x;
        return true;
      case Type::kFloat:
        out->f = static_cast<float>(x);
        return true;
      case Type::kBool:
        out->i = x != 0.0;
        return true;
      case Type::kInt:
        if (!DoubleFits<int32_t>(x)) {
          return false;
        }
        out->i = static_cast<int32_t>(x);
        return true;
      case Type::kShort:
        if (!(x > -32769.0 && x < 32768.0)) {
          return false;
        }
        out->i = static_cast<int32_t>(x);
        return true;
      case Type::kUShort:
        if (!(x > -1.0 && x < 65536.0)) {
          return false;
        }
        out->i = static_cast<int32_t>(x);
        return true;
      case Type::kLong:
        if (!DoubleFits<int64_t>(x)) {
          return false;
        }
        out->l = static_cast<int64_t>(x);
        return true;
      case Type::kUInt:
        if (!DoubleFitsUnsigned(x, 32)) {
          return false;
        }
        out->u = static_cast<uint32_t>(x);
        return true;
      case Type::kULong:
        if (!DoubleFitsUnsigned(x, 64)) {
          return false;
        }
        out->ul = static_cast<uint64_t>(x);
        return true;
      case Type::kVoid:
        return true;
    }
    return true;
  }
  // An integer: its value as a 64-bit pattern, signed or not by its type.
  uint64_t bits = IsWide(from) ? in.ul
                  : IsUnsigned(from) || from == Type::kUInt
                      ? static_cast<uint64_t>(in.u)
                      : static_cast<uint64_t>(static_cast<int64_t>(in.i));
  bool is_signed = !IsUnsigned(from);
  switch (to) {
    case Type::kDouble:
      out->d =
          is_signed ? static_cast<double>(static_cast<int64_t>(bits)) : static_cast<double>(bits);
      return true;
    case Type::kFloat:
      out->f =
          is_signed ? static_cast<float>(static_cast<int64_t>(bits)) : static_cast<float>(bits);
      return true;
    case Type::kBool:
      out->i = bits != 0;
      return true;
    case Type::kInt:
    case Type::kUInt:
      out->u = static_cast<uint32_t>(bits);
      return true;
    case Type::kShort:
      out->i = static_cast<int16_t>(static_cast<uint16_t>(bits));
      return true;
    case Type::kUShort:
      out->i = static_cast<uint16_t>(bits);
      return true;
    case Type::kLong:
    case Type::kULong:
      out->ul = bits;
      return true;
    case Type::kVoid:
      return true;
  }
  return true;
}

// The value of a literal node in a register's form.
inline Value LiteralValue(const Expr& literal) {
  Value v{.l = 0};
  if (literal.type == Type::kDouble) {
    v.d = literal.double_value;
  } else if (literal.type == Type::kFloat) {
    v.f = static_cast<float>(literal.double_value);
  } else if (IsWide(literal.type)) {
    v.l = literal.int_value;
  } else {
    v.i = static_cast<int32_t>(literal.int_value);
  }
  return v;
}

}  // namespace pilang
