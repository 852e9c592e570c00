// The headers a definition may include, as tables built into the language:
// no file is ever opened. Each brings the names the C library's header
// defines in the default GNU dialect of C: the macros the language can give
// (M_PI, INT_MAX, DBL_EPSILON, bool, ...) with their replacement lists, the
// typedef names of <stdint.h>, and the names it leaves out, which are
// refused by name.
#pragma once

#include <cstdint>
#include <string_view>

namespace pilang {

enum class Header : uint8_t {
  kMath,
  kStdio,
  kStdlib,
  kStdint,
  kStdbool,
  kFloat,
  kLimits,
  kAssert,
};
inline constexpr int kHeaderCount = 8;

// The header named by the text of an #include, "<math.h>" and the like;
// false for any other.
bool FindHeader(std::string_view spelled, Header* out);

// "<math.h>" and the like.
const char* HeaderName(Header header);

// What a header does to a name.
enum class NameKind : uint8_t {
  kMacro,       // an object-like or function-like macro with its replacement list
  kFloatValue,  // a macro whose value is a floating constant C cannot spell (NAN, INFINITY)
  kAssert,      // assert, which the parser compiles
  kTypedef,     // a typedef name of <stdint.h>
  kFunction,    // a library function, which the parser knows by name
  kLeftOut,     // a name the header defines that the language leaves out
};

struct HeaderEntry {
  std::string_view name;
  Header header;
  NameKind kind;
  // kMacro: the parameters, as "(c)", or empty for an object-like macro.
  std::string_view params;
  // kMacro: the replacement list; kTypedef: the type it names, as C spells
  // it ("unsigned long"); kLeftOut: what it is, for the message.
  std::string_view body;
};

// The entry of a name that one of the headers defines, or null.
const HeaderEntry* FindHeaderName(std::string_view name);

// The header that defines or declares `name` ("<math.h>"), or null.
const char* HeaderOf(std::string_view name);

// The C type a <stdint.h> typedef name stands for ("unsigned long"), or null.
const char* TypedefSpelling(std::string_view name);

// Every entry of every header, for the preprocessor's #include.
struct HeaderNames {
  const HeaderEntry* begin;
  const HeaderEntry* end;
};
HeaderNames AllHeaderNames();

}  // namespace pilang
