/*
 * Answers two questions from constant tables: which header a spelling such as "<math.h>" names,
 * and which header brings a given name and what it makes of it. Names that are macros, typedefs,
 * special values or left out are rows of one entry table, which is reached through a map or handed
 * out whole as a range. Library functions stand apart in three plain name lists, so a function
 * such as sqrt has no entry and is known only to the lookup that reports a header for a message.
 * That lookup tries the entries first and then the lists. Apart from the map, which is filled on
 * first use and then only read, no state is kept, and the pointers returned stay valid for the
 * whole run.
 */
#include "headers.h"

#include <iterator>
#include <string>
#include <unordered_map>

namespace pilang {
namespace {

// Indexed by the numeric value of Header, so the order here must be the order of the enumerators:
// kStdint is 3, and element 3 is "<stdint.h>". A new header needs an enumerator, a string at the
// same position and a larger kHeaderCount. If the count grows without a string, the last element
// is a null pointer, which FindHeader would then compare as if it were text; a string too many
// does not compile.
constexpr const char* kHeaderNames[kHeaderCount] = {
    "<math.h>",    "<stdio.h>", "<stdlib.h>", "<stdint.h>",
    "<stdbool.h>", "<float.h>", "<limits.h>", "<assert.h>",
};

using H = Header;
using K = NameKind;

// Every name the headers bring. The replacement lists are those of the C
// library on a 64-bit target (long of 64 bits), spelled the same where the
// library's spelling is in the language; a value the library spells with a
// compiler's builtin (NAN, INFINITY, HUGE_VAL) is a kFloatValue.
constexpr HeaderEntry kEntries[] = {
    // <math.h>: the constants of the default dialect, and the values.
    {"M_E", H::kMath, K::kMacro, "", "2.7182818284590452354"},
    {"M_LOG2E", H::kMath, K::kMacro, "", "1.4426950408889634074"},
    {"M_LOG10E", H::kMath, K::kMacro, "", "0.43429448190325182765"},
    {"M_LN2", H::kMath, K::kMacro, "", "0.69314718055994530942"},
    {"M_LN10", H::kMath, K::kMacro, "", "2.30258509299404568402"},
    {"M_PI", H::kMath, K::kMacro, "", "3.14159265358979323846"},
    {"M_PI_2", H::kMath, K::kMacro, "", "1.57079632679489661923"},
    {"M_PI_4", H::kMath, K::kMacro, "", "0.78539816339744830962"},
    {"M_1_PI", H::kMath, K::kMacro, "", "0.31830988618379067154"},
    {"M_2_PI", H::kMath, K::kMacro, "", "0.63661977236758134308"},
    {"M_2_SQRTPI", H::kMath, K::kMacro, "", "1.12837916709551257390"},
    {"M_SQRT2", H::kMath, K::kMacro, "", "1.41421356237309504880"},
    {"M_SQRT1_2", H::kMath, K::kMacro, "", "0.70710678118654752440"},
    {"NAN", H::kMath, K::kFloatValue, "", ""},
    {"INFINITY", H::kMath, K::kFloatValue, "", ""},
    {"HUGE_VAL", H::kMath, K::kFloatValue, "", ""},
    {"HUGE_VALF", H::kMath, K::kFloatValue, "", ""},
    {"HUGE_VALL", H::kMath, K::kLeftOut, "", "a 'long double' value"},
    {"MATH_ERRNO", H::kMath, K::kMacro, "", "1"},
    {"MATH_ERREXCEPT", H::kMath, K::kMacro, "", "2"},
    {"math_errhandling", H::kMath, K::kLeftOut, "", "a macro of the library's error handling"},
    {"FP_NAN", H::kMath, K::kMacro, "", "0"},
    {"FP_INFINITE", H::kMath, K::kMacro, "", "1"},
    {"FP_ZERO", H::kMath, K::kMacro, "", "2"},
    {"FP_SUBNORMAL", H::kMath, K::kMacro, "", "3"},
    {"FP_NORMAL", H::kMath, K::kMacro, "", "4"},
    {"FP_ILOGB0", H::kMath, K::kMacro, "", "(-2147483647 - 1)"},
    {"FP_ILOGBNAN", H::kMath, K::kMacro, "", "(-2147483647 - 1)"},
    {"FP_FAST_FMA", H::kMath, K::kLeftOut, "", "a macro of the target's fused multiply-add"},
    {"FP_FAST_FMAF", H::kMath, K::kLeftOut, "", "a macro of the target's fused multiply-add"},
    {"signgam", H::kMath, K::kLeftOut, "", "a global variable of the library"},
    // <stdio.h>
    {"EOF", H::kStdio, K::kMacro, "", "(-1)"},
    {"NULL", H::kStdio, K::kLeftOut, "", "a null pointer"},
    {"BUFSIZ", H::kStdio, K::kMacro, "", "8192"},
    {"FILENAME_MAX", H::kStdio, K::kMacro, "", "4096"},
    {"FOPEN_MAX", H::kStdio, K::kMacro, "", "16"},
    {"L_tmpnam", H::kStdio, K::kMacro, "", "20"},
    {"L_ctermid", H::kStdio, K::kMacro, "", "9"},
    {"TMP_MAX", H::kStdio, K::kMacro, "", "238328"},
    {"SEEK_SET", H::kStdio, K::kMacro, "", "0"},
    {"SEEK_CUR", H::kStdio, K::kMacro, "", "1"},
    {"SEEK_END", H::kStdio, K::kMacro, "", "2"},
    {"P_tmpdir", H::kStdio, K::kLeftOut, "", "a string"},
    {"stdin", H::kStdio, K::kLeftOut, "", "a stream of the program's input and output"},
    {"stdout", H::kStdio, K::kLeftOut, "", "a stream of the program's input and output"},
    {"stderr", H::kStdio, K::kLeftOut, "", "a stream of the program's input and output"},
    {"FILE", H::kStdio, K::kLeftOut, "", "the type of a stream"},
    // size_t comes with <stdlib.h> too (see Preprocessor::Finish).
    {"size_t", H::kStdio, K::kTypedef, "", "unsigned long"},
    // <stdlib.h>
    {"EXIT_SUCCESS", H::kStdlib, K::kMacro, "", "0"},
    {"EXIT_FAILURE", H::kStdlib, K::kMacro, "", "1"},
    {"RAND_MAX", H::kStdlib, K::kMacro, "", "2147483647"},
    {"MB_CUR_MAX", H::kStdlib, K::kLeftOut, "", "a value of the locale"},
    {"div_t", H::kStdlib, K::kLeftOut, "", "a structure"},
    {"ldiv_t", H::kStdlib, K::kLeftOut, "", "a structure"},
    {"lldiv_t", H::kStdlib, K::kLeftOut, "", "a structure"},
    {"NFDBITS", H::kStdlib, K::kLeftOut, "", "a macro of the system's types"},
    {"FD_SETSIZE", H::kStdlib, K::kLeftOut, "", "a macro of the system's types"},
    {"BYTE_ORDER", H::kStdlib, K::kLeftOut, "", "a macro of the target's byte order"},
    {"BIG_ENDIAN", H::kStdlib, K::kLeftOut, "", "a macro of the target's byte order"},
    {"LITTLE_ENDIAN", H::kStdlib, K::kLeftOut, "", "a macro of the target's byte order"},
    {"PDP_ENDIAN", H::kStdlib, K::kLeftOut, "", "a macro of the target's byte order"},
    {"WNOHANG", H::kStdlib, K::kLeftOut, "", "a macro of waiting for processes"},
    {"WUNTRACED", H::kStdlib, K::kLeftOut, "", "a macro of waiting for processes"},
    {"WSTOPPED", H::kStdlib, K::kLeftOut, "", "a macro of waiting for processes"},
    {"WCONTINUED", H::kStdlib, K::kLeftOut, "", "a macro of waiting for processes"},
    {"WEXITED", H::kStdlib, K::kLeftOut, "", "a macro of waiting for processes"},
    {"WNOWAIT", H::kStdlib, K::kLeftOut, "", "a macro of waiting for processes"},
    // <stdint.h>: the typedef names of a 64-bit target.
    {"int8_t", H::kStdint, K::kTypedef, "", "signed char"},
    {"int16_t", H::kStdint, K::kTypedef, "", "short"},
    {"int32_t", H::kStdint, K::kTypedef, "", "int"},
    {"int64_t", H::kStdint, K::kTypedef, "", "long"},
    {"uint8_t", H::kStdint, K::kTypedef, "", "unsigned char"},
    {"uint16_t", H::kStdint, K::kTypedef, "", "unsigned short"},
    {"uint32_t", H::kStdint, K::kTypedef, "", "unsigned int"},
    {"uint64_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    {"int_least8_t", H::kStdint, K::kTypedef, "", "signed char"},
    {"int_least16_t", H::kStdint, K::kTypedef, "", "short"},
    {"int_least32_t", H::kStdint, K::kTypedef, "", "int"},
    {"int_least64_t", H::kStdint, K::kTypedef, "", "long"},
    {"uint_least8_t", H::kStdint, K::kTypedef, "", "unsigned char"},
    {"uint_least16_t", H::kStdint, K::kTypedef, "", "unsigned short"},
    {"uint_least32_t", H::kStdint, K::kTypedef, "", "unsigned int"},
    {"uint_least64_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    {"int_fast8_t", H::kStdint, K::kTypedef, "", "signed char"},
    {"int_fast16_t", H::kStdint, K::kTypedef, "", "long"},
    {"int_fast32_t", H::kStdint, K::kTypedef, "", "long"},
    {"int_fast64_t", H::kStdint, K::kTypedef, "", "long"},
    {"uint_fast8_t", H::kStdint, K::kTypedef, "", "unsigned char"},
    {"uint_fast16_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    {"uint_fast32_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    {"uint_fast64_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    {"intptr_t", H::kStdint, K::kTypedef, "", "long"},
    {"uintptr_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    {"intmax_t", H::kStdint, K::kTypedef, "", "long"},
    {"uintmax_t", H::kStdint, K::kTypedef, "", "unsigned long"},
    // <stdint.h>: the limits.
    {"INT8_MIN", H::kStdint, K::kMacro, "", "(-128)"},
    {"INT16_MIN", H::kStdint, K::kMacro, "", "(-32767-1)"},
    {"INT32_MIN", H::kStdint, K::kMacro, "", "(-2147483647-1)"},
    {"INT64_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INT8_MAX", H::kStdint, K::kMacro, "", "(127)"},
    {"INT16_MAX", H::kStdint, K::kMacro, "", "(32767)"},
    {"INT32_MAX", H::kStdint, K::kMacro, "", "(2147483647)"},
    {"INT64_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"UINT8_MAX", H::kStdint, K::kMacro, "", "(255)"},
    {"UINT16_MAX", H::kStdint, K::kMacro, "", "(65535)"},
    {"UINT32_MAX", H::kStdint, K::kMacro, "", "(4294967295U)"},
    {"UINT64_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"INT_LEAST8_MIN", H::kStdint, K::kMacro, "", "(-128)"},
    {"INT_LEAST16_MIN", H::kStdint, K::kMacro, "", "(-32767-1)"},
    {"INT_LEAST32_MIN", H::kStdint, K::kMacro, "", "(-2147483647-1)"},
    {"INT_LEAST64_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INT_LEAST8_MAX", H::kStdint, K::kMacro, "", "(127)"},
    {"INT_LEAST16_MAX", H::kStdint, K::kMacro, "", "(32767)"},
    {"INT_LEAST32_MAX", H::kStdint, K::kMacro, "", "(2147483647)"},
    {"INT_LEAST64_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"UINT_LEAST8_MAX", H::kStdint, K::kMacro, "", "(255)"},
    {"UINT_LEAST16_MAX", H::kStdint, K::kMacro, "", "(65535)"},
    {"UINT_LEAST32_MAX", H::kStdint, K::kMacro, "", "(4294967295U)"},
    {"UINT_LEAST64_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"INT_FAST8_MIN", H::kStdint, K::kMacro, "", "(-128)"},
    {"INT_FAST16_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INT_FAST32_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INT_FAST64_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INT_FAST8_MAX", H::kStdint, K::kMacro, "", "(127)"},
    {"INT_FAST16_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"INT_FAST32_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"INT_FAST64_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"UINT_FAST8_MAX", H::kStdint, K::kMacro, "", "(255)"},
    {"UINT_FAST16_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"UINT_FAST32_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"UINT_FAST64_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"INTPTR_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INTPTR_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"UINTPTR_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"INTMAX_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"INTMAX_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"UINTMAX_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"PTRDIFF_MIN", H::kStdint, K::kMacro, "", "(-9223372036854775807L-1)"},
    {"PTRDIFF_MAX", H::kStdint, K::kMacro, "", "(9223372036854775807L)"},
    {"SIG_ATOMIC_MIN", H::kStdint, K::kMacro, "", "(-2147483647-1)"},
    {"SIG_ATOMIC_MAX", H::kStdint, K::kMacro, "", "(2147483647)"},
    {"SIZE_MAX", H::kStdint, K::kMacro, "", "(18446744073709551615UL)"},
    {"WCHAR_MIN", H::kStdint, K::kMacro, "", "(-2147483647-1)"},
    {"WCHAR_MAX", H::kStdint, K::kMacro, "", "(2147483647)"},
    {"WINT_MIN", H::kStdint, K::kMacro, "", "(0u)"},
    {"WINT_MAX", H::kStdint, K::kMacro, "", "(4294967295u)"},
    {"INT8_C", H::kStdint, K::kMacro, "(c)", "c"},
    {"INT16_C", H::kStdint, K::kMacro, "(c)", "c"},
    {"INT32_C", H::kStdint, K::kMacro, "(c)", "c"},
    {"UINT8_C", H::kStdint, K::kMacro, "(c)", "c"},
    {"UINT16_C", H::kStdint, K::kMacro, "(c)", "c"},
    {"INT64_C", H::kStdint, K::kLeftOut, "", "a macro that pastes a suffix on ('##')"},
    {"UINT32_C", H::kStdint, K::kLeftOut, "", "a macro that pastes a suffix on ('##')"},
    {"UINT64_C", H::kStdint, K::kLeftOut, "", "a macro that pastes a suffix on ('##')"},
    {"INTMAX_C", H::kStdint, K::kLeftOut, "", "a macro that pastes a suffix on ('##')"},
    {"UINTMAX_C", H::kStdint, K::kLeftOut, "", "a macro that pastes a suffix on ('##')"},
    // <stdbool.h>
    {"bool", H::kStdbool, K::kMacro, "", "_Bool"},
    {"true", H::kStdbool, K::kMacro, "", "1"},
    {"false", H::kStdbool, K::kMacro, "", "0"},
    // <float.h>, as the compiler's header gives it.
    {"FLT_RADIX", H::kFloat, K::kMacro, "", "2"},
    {"FLT_MANT_DIG", H::kFloat, K::kMacro, "", "24"},
    {"DBL_MANT_DIG", H::kFloat, K::kMacro, "", "53"},
    {"LDBL_MANT_DIG", H::kFloat, K::kMacro, "", "64"},
    {"FLT_DIG", H::kFloat, K::kMacro, "", "6"},
    {"DBL_DIG", H::kFloat, K::kMacro, "", "15"},
    {"LDBL_DIG", H::kFloat, K::kMacro, "", "18"},
    {"FLT_MIN_EXP", H::kFloat, K::kMacro, "", "(-125)"},
    {"DBL_MIN_EXP", H::kFloat, K::kMacro, "", "(-1021)"},
    {"LDBL_MIN_EXP", H::kFloat, K::kMacro, "", "(-16381)"},
    {"FLT_MIN_10_EXP", H::kFloat, K::kMacro, "", "(-37)"},
    {"DBL_MIN_10_EXP", H::kFloat, K::kMacro, "", "(-307)"},
    {"LDBL_MIN_10_EXP", H::kFloat, K::kMacro, "", "(-4931)"},
    {"FLT_MAX_EXP", H::kFloat, K::kMacro, "", "128"},
    {"DBL_MAX_EXP", H::kFloat, K::kMacro, "", "1024"},
    {"LDBL_MAX_EXP", H::kFloat, K::kMacro, "", "16384"},
    {"FLT_MAX_10_EXP", H::kFloat, K::kMacro, "", "38"},
    {"DBL_MAX_10_EXP", H::kFloat, K::kMacro, "", "308"},
    {"LDBL_MAX_10_EXP", H::kFloat, K::kMacro, "", "4932"},
    {"FLT_MAX", H::kFloat, K::kMacro, "", "3.40282346638528859811704183484516925e+38F"},
    {"DBL_MAX", H::kFloat, K::kMacro, "", "((double)1.79769313486231570814527423731704357e+308)"},
    {"LDBL_MAX", H::kFloat, K::kMacro, "", "1.18973149535723176502126385303097021e+4932L"},
    {"FLT_EPSILON", H::kFloat, K::kMacro, "", "1.19209289550781250000000000000000000e-7F"},
    {"DBL_EPSILON", H::kFloat, K::kMacro, "",
     "((double)2.22044604925031308084726333618164062e-16)"},
    {"LDBL_EPSILON", H::kFloat, K::kMacro, "", "1.08420217248550443400745280086994171e-19L"},
    {"FLT_MIN", H::kFloat, K::kMacro, "", "1.17549435082228750796873653722224568e-38F"},
    {"DBL_MIN", H::kFloat, K::kMacro, "", "((double)2.22507385850720138309023271733240406e-308)"},
    {"LDBL_MIN", H::kFloat, K::kMacro, "", "3.36210314311209350626267781732175260e-4932L"},
    {"FLT_TRUE_MIN", H::kFloat, K::kMacro, "", "1.40129846432481707092372958328991613e-45F"},
    {"DBL_TRUE_MIN", H::kFloat, K::kMacro, "",
     "((double)4.94065645841246544176568792868221372e-324)"},
    {"LDBL_TRUE_MIN", H::kFloat, K::kMacro, "", "3.64519953188247460252840593361941982e-4951L"},
    {"FLT_EVAL_METHOD", H::kFloat, K::kMacro, "", "0"},
    {"FLT_ROUNDS", H::kFloat, K::kMacro, "", "1"},
    {"DECIMAL_DIG", H::kFloat, K::kMacro, "", "21"},
    {"FLT_DECIMAL_DIG", H::kFloat, K::kMacro, "", "9"},
    {"DBL_DECIMAL_DIG", H::kFloat, K::kMacro, "", "17"},
    {"LDBL_DECIMAL_DIG", H::kFloat, K::kMacro, "", "21"},
    {"FLT_HAS_SUBNORM", H::kFloat, K::kMacro, "", "1"},
    {"DBL_HAS_SUBNORM", H::kFloat, K::kMacro, "", "1"},
    {"LDBL_HAS_SUBNORM", H::kFloat, K::kMacro, "", "1"},
    // <limits.h>
    {"CHAR_BIT", H::kLimits, K::kMacro, "", "8"},
    {"SCHAR_MIN", H::kLimits, K::kMacro, "", "(-SCHAR_MAX - 1)"},
    {"SCHAR_MAX", H::kLimits, K::kMacro, "", "127"},
    {"UCHAR_MAX", H::kLimits, K::kMacro, "", "255"},
    {"CHAR_MIN", H::kLimits, K::kMacro, "", "SCHAR_MIN"},
    {"CHAR_MAX", H::kLimits, K::kMacro, "", "SCHAR_MAX"},
    {"SHRT_MIN", H::kLimits, K::kMacro, "", "(-SHRT_MAX - 1)"},
    {"SHRT_MAX", H::kLimits, K::kMacro, "", "32767"},
    {"USHRT_MAX", H::kLimits, K::kMacro, "", "65535"},
    {"INT_MIN", H::kLimits, K::kMacro, "", "(-INT_MAX - 1)"},
    {"INT_MAX", H::kLimits, K::kMacro, "", "2147483647"},
    {"UINT_MAX", H::kLimits, K::kMacro, "", "4294967295U"},
    {"LONG_MIN", H::kLimits, K::kMacro, "", "(-LONG_MAX - 1L)"},
    {"LONG_MAX", H::kLimits, K::kMacro, "", "9223372036854775807L"},
    {"ULONG_MAX", H::kLimits, K::kMacro, "", "18446744073709551615UL"},
    {"LLONG_MIN", H::kLimits, K::kMacro, "", "(-LLONG_MAX - 1LL)"},
    {"LLONG_MAX", H::kLimits, K::kMacro, "", "9223372036854775807LL"},
    {"ULLONG_MAX", H::kLimits, K::kMacro, "", "18446744073709551615ULL"},
    {"MB_LEN_MAX", H::kLimits, K::kMacro, "", "16"},
    {"SSIZE_MAX", H::kLimits, K::kMacro, "", "9223372036854775807L"},
    {"NGROUPS_MAX", H::kLimits, K::kMacro, "", "65536"},
    {"PATH_MAX", H::kLimits, K::kLeftOut, "", "a limit of the operating system"},
    {"NAME_MAX", H::kLimits, K::kLeftOut, "", "a limit of the operating system"},
    {"PIPE_BUF", H::kLimits, K::kLeftOut, "", "a limit of the operating system"},
    {"ARG_MAX", H::kLimits, K::kLeftOut, "", "a limit of the operating system"},
    {"LINE_MAX", H::kLimits, K::kLeftOut, "", "a limit of the operating system"},
    {"RE_DUP_MAX", H::kLimits, K::kLeftOut, "", "a limit of the operating system"},
    // <assert.h>
    {"assert", H::kAssert, K::kAssert, "", ""},
    {"static_assert", H::kAssert, K::kMacro, "", "_Static_assert"},
};

// The functions the headers declare, for the message of a call without its
// header; the float forms of the <math.h> functions (sqrtf, ...) are found
// from these.
constexpr std::string_view kMathFunctions[] = {
    "acos",       "asin",  "atan",      "atan2",    "cos",      "sin",     "tan",
    "cosh",       "sinh",  "tanh",      "acosh",    "asinh",    "atanh",   "exp",
    "frexp",      "ldexp", "log",       "log10",    "modf",     "expm1",   "log1p",
    "logb",       "exp2",  "log2",      "pow",      "sqrt",     "hypot",   "cbrt",
    "ceil",       "fabs",  "floor",     "fmod",     "erf",      "erfc",    "lgamma",
    "tgamma",     "rint",  "nearbyint", "lrint",    "llrint",   "round",   "lround",
    "llround",    "trunc", "remainder", "remquo",   "copysign", "nan",     "nextafter",
    "nexttoward", "fdim",  "fmax",      "fmin",     "fma",      "ilogb",   "scalbn",
    "scalbln",    "isnan", "isinf",     "isfinite", "isnormal", "signbit", "fpclassify",
};
// These names are matched exactly, with no rule for a float form, which is why strtof is listed
// beside strtod. Nothing but the header's name is drawn from the list: adding a function here
// changes the answer of HeaderOf and leaves FindHeaderName returning null for it.
constexpr std::string_view kStdlibFunctions[] = {
    "abs",     "labs",   "llabs",   "div",    "ldiv",    "lldiv",   "atoi",    "atol",
    "atoll",   "atof",   "strtod",  "strtof", "strtol",  "strtoul", "rand",    "srand",
    "malloc",  "calloc", "realloc", "free",   "exit",    "abort",   "atexit",  "qsort",
    "bsearch", "getenv", "system",  "random", "srandom", "drand48", "srand48",
};
// Searched last by HeaderOf. No name stands in two of the three lists, so the order in which they
// are searched does not affect an answer; a name added to two of them would be reported under the
// list searched first.
constexpr std::string_view kStdioFunctions[] = {
    "printf", "fprintf", "sprintf", "snprintf", "puts",    "putchar", "fputs",  "fputc",
    "putc",   "scanf",   "fscanf",  "sscanf",   "getchar", "gets",    "fgets",  "fopen",
    "fclose", "fflush",  "perror",  "fwrite",   "fread",   "remove",  "rename",
};

// Tells whether a name is a listed <math.h> function or such a name with one 'f' added. The scan
// is linear. The suffix 'l' has no such rule, so sqrtl is not found although sqrt and sqrtf are.
bool IsMathFunction(std::string_view name) {
  for (std::string_view f : kMathFunctions) {
    // The whole name is tried first because some listed names end in 'f' themselves: erf and modf
    // match here as they stand, and erff is then the float form of erf.
    if (name == f) {
      return true;
    }
    // The float form: sqrtf, ...
    if (name.size() == f.size() + 1 && name.back() == 'f' && name.starts_with(f)) {
      // For "sqrtf" and the listed "sqrt" the lengths are 5 and 4, the last character is 'f' and
      // the first four agree. The length test keeps longer words that merely begin with a listed
      // name from matching. It also has to come before the look at the last character, since an
      // empty name has none; no listed name is empty, so an empty name fails on its length.
      return true;
    }
  }
  // Reached only after the whole list has been tried, since a name that fails against one function
  // may still be the float form of a later one.
  return false;
}

}  // namespace

// The text is compared as a whole, angle brackets included and case respected. A name in double
// quotes, one with blanks inside the brackets, or a header outside the table is therefore not
// found. On false, *out is left as it was, so a caller must test the result before reading it.
bool FindHeader(std::string_view spelled, Header* out) {
  for (int i = 0; i < kHeaderCount; ++i) {
    // Comparing a string_view with a C string compares the characters and not the addresses, so
    // the spelling can be a slice of a larger text without a terminating zero. The index that
    // matches is itself the value of the Header: "<float.h>" matches at 5, which is kFloat.
    if (spelled == kHeaderNames[i]) {
      *out = static_cast<Header>(i);
      return true;
    }
  }
  // An unknown header is an ordinary outcome and no message is made here; what to tell the user is
  // left to the caller.
  return false;
}

// The inverse of FindHeader for the eight enumerators. There is no range check, so a Header made
// by a cast from some other number would read outside the table.
const char* HeaderName(Header header) {
  // The cast is needed because Header is a scoped enum and does not convert to an index by itself.
  // The result points to a string literal, so nobody has to free it.
  return kHeaderNames[static_cast<int>(header)];
}

// Finds the entry whatever its kind, those of kLeftOut included, so a result other than null does
// not mean that the language offers the name. The caller has to look at the kind: M_PI gives a
// macro with a replacement list, while FILE gives an entry whose body is words for a message. The
// entry is also found whether or not its header has been included, as nothing about includes is
// known here.
const HeaderEntry* FindHeaderName(std::string_view name) {
  // Looked up in a map built once, as every name of a definition passes here.
  static const std::unordered_map<std::string_view, const HeaderEntry*> names = [] {
    // Keys and values both refer to the constant table and its string literals, so nothing is
    // copied and nothing can dangle. The initialization of a static local runs once even if
    // several threads make the first call together, and the map is const afterwards, so later
    // lookups need no lock.
    std::unordered_map<std::string_view, const HeaderEntry*> m;
    for (const HeaderEntry& e : kEntries) {
      // emplace keeps the entry already present when a name comes twice, so the first row in the
      // table would win and a later one would be dropped without notice. This is why size_t has a
      // single row, under <stdio.h>, although <stdlib.h> brings it too.
      m.emplace(e.name, &e);
    }
    return m;
  }();
  // The key is a view, so a lookup builds no string, and the text of the name has to live only as
  // long as the call.
  auto it = names.find(name);
  // The end test must come before the dereference. A function name such as printf ends up here
  // with null, just like a name that no header knows.
  return it == names.end() ? nullptr : it->second;
}

// Wider than FindHeaderName, as it covers the functions too: EOF is found among the entries, sqrtf
// by the math rule, malloc and printf in their lists. The result is one header even where several
// bring the name, so size_t gives "<stdio.h>".
const char* HeaderOf(std::string_view name) {
  if (const HeaderEntry* e = FindHeaderName(name)) {
    // The kind is not looked at, so a name the language leaves out still gets its header: stdin
    // gives "<stdio.h>".
    return HeaderName(e->header);
  }
  // Handled by a function of its own, unlike the two lists below, because of the float forms:
  // fabsf gives "<math.h>" without being listed.
  if (IsMathFunction(name)) {
    return HeaderName(Header::kMath);
  }
  // A linear scan of a few dozen short names, with no map behind it as the entries have.
  for (std::string_view f : kStdlibFunctions) {
    if (name == f) {
      return HeaderName(Header::kStdlib);
    }
  }
  for (std::string_view f : kStdioFunctions) {
    if (name == f) {
      return HeaderName(Header::kStdio);
    }
  }
  // Null stands for a name that none of the tables holds, such as a user's own function, so the
  // caller must test for it before putting the result into a message.
  return nullptr;
}

// Goes by the kind of the entry and not by its header, so size_t, which is filed under <stdio.h>,
// is answered as well with "unsigned long". The spelling is C text, possibly of several words, and
// not a token or a type.
const char* TypedefSpelling(std::string_view name) {
  const HeaderEntry* e = FindHeaderName(name);
  // The null test comes first, and && stops there for an unknown name. The kind test matters
  // because body means something else for other kinds: bool is a macro with the body "_Bool", and
  // div_t is left out with the body "a structure", so both give null here. Returning data() as a C
  // string relies on each typedef's body being a view of a whole literal, which ends in a zero; a
  // body cut from a longer string would run on past its end.
  return e != nullptr && e->kind == NameKind::kTypedef ? e->body.data() : nullptr;
}

// Hands out the entries of all headers together, in table order and with those of kLeftOut among
// them. A caller that wants the names of one header has to compare the header field of each entry.
HeaderNames AllHeaderNames() {
  // The two pointers form a half-open range: end is one past the last entry and must not be read.
  // They point into the table itself, so an entry met here is the same object that FindHeaderName
  // returns for its name, and the addresses can be compared.
  return {std::begin(kEntries), std::end(kEntries)};
}

}  // namespace pilang
