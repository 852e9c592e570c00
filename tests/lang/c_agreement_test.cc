// Texts that a C compiler reads otherwise than a first look suggests: line
// ends of every kind, lines joined by a backslash, trigraphs, directives,
// the names C's compiler and headers take, and expressions whose result C
// leaves undefined. The language either reads them as C does or refuses them.
#include <gtest/gtest.h>

#include <string>

#include "definitions.h"
#include "lang/definition.h"

namespace {

using pilang::Compile;
using pilang::Evaluate;
using pilang::Outcome;
using pilang::Program;
using pilang::testing::Fn;

constexpr uint64_t kSteps = 1'000'000;

// The result for N = 3, or the refusal or failure as text.
std::string Judge(const std::string& text) {
  std::shared_ptr<const Program> program;
  std::string error;
  if (!Compile(text, &program, &error)) {
    return error;
  }
  Outcome out = Evaluate(*program, 3, kSteps);
  if (!out.ok) {
    return "failed: " + out.error;
  }
  return std::to_string(out.value);
}

struct Row {
  const char* name;
  std::string text;
  std::string expected;  // the result as std::to_string gives it, or the refusal
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(Judge(row.text), row.expected) << row.name << ":\n" << row.text;
  }
}

// A lone CR and CR LF end lines as LF does, for comments, directives and the
// line numbers of refusals.
TEST(LangCAgreement, EveryLineEndEndsALine) {
  ExpectRows({
      {"lone CR ends a line comment", "double pi(int N) { // note\r  return 2;\nreturn 1; }",
       "2.000000"},
      {"CR LF ends a line comment", "double pi(int N) { // note\r\n  return 2;\nreturn 1; }",
       "2.000000"},
      {"directive ended by a lone CR", "#include <math.h>\rdouble pi(int N) { return sqrt(4); }",
       "2.000000"},
      {"CR-only file", "#include <math.h>\r/* a\r b */\rdouble pi(int N)\r{\r  return N;\r}\r",
       "3.000000"},
      {"line numbers with lone CRs", "double pi(int N) {\r\rreturn y;\r}",
       "3:8: undeclared variable near 'y'"},
      {"CR LF counts as one line end", "double pi(int N) {\r\n\r\nreturn y;\r\n}",
       "3:8: undeclared variable near 'y'"},
      {"LF CR is two line ends", "double pi(int N) {\n\rreturn y;\r\n}",
       "3:8: undeclared variable near 'y'"},
      {"lone CRs inside a block comment", "/*\r\r*/ double pi(int N) { return y; }",
       "3:30: undeclared variable near 'y'"},
      {"unterminated comment after CRs", "\r\r/* x\r", "3:1: unterminated comment near '/*'"},
  });
}

// C joins lines at a backslash followed by blanks and a line end too, and
// reads trigraphs in standard mode, comments included; both are refused
// wherever they stand.
TEST(LangCAgreement, LineJoinsAndTrigraphsAreRefusedEverywhere) {
  const std::string join = "a backslash at the end of a line is not in the language near '\\x5c'";
  const std::string trigraph =
      "a trigraph (two '?' and one of =/'()!<>-) is not in the language near ";
  ExpectRows({
      {"space after the backslash in a line comment",
       Fn("double r = 1; // x \\ \nr = 2;\nreturn r;"), "2:20: " + join},
      {"tab, form feed and vertical tab", Fn("return 1; // \\\t\f\v\r\n"), "2:14: " + join},
      {"block comment closed by a join", Fn("return 1; /* x *\\ \n/ return 2; /* */"),
       "2:17: " + join},
      {"join in code", Fn("return 1 \\\n+ 1;"), "2:10: " + join},
      {"join with blanks in code", Fn("return 1 \\  \r+ 1;"), "2:10: " + join},
      {"join on an include line", "#include <math.h> // \\ \ndouble pi(int N) { return 1; }",
       "1:22: " + join},
      {"lone backslash in code", Fn("return 1 \\ + 1;"),
       "2:10: a backslash is not in the language near '\\x5c'"},
      {"trigraph backslash ending a line comment", Fn("double r = 1; // x ?\?/\nr = 2;\nreturn r;"),
       "2:20: " + trigraph + "'?\?/'"},
      {"trigraph in code", Fn("return N ?\?- 1 : 2;"), "2:10: " + trigraph + "'?\?-'"},
      {"trigraph on an include line",
       "#include <math.h> /* ?\?) */\ndouble pi(int N) { return 1; }",
       "1:22: " + trigraph + "'?\?)'"},
      // Question marks that make no trigraph stay as they are.
      {"?? and another character", Fn("return 1; // what?\? why?\? ?\?? ?\? ?"), "1.000000"},
      {"?: in code", Fn("return N ? 1 : 2;"), "1.000000"},
  });
  // Every trigraph, in both kinds of comment.
  for (char c : std::string("=/'()!<>-")) {
    const std::string tri = std::string(
                                "?"
                                "?") +
                            c;
    const std::string near = c == '\'' ? "'?\?\\x27'" : "'" + tri + "'";
    EXPECT_EQ(Judge(Fn("return 1; // " + tri)), "2:14: " + trigraph + near) << tri;
    EXPECT_EQ(Judge(Fn("return 1; /* " + tri + " */")), "2:14: " + trigraph + near) << tri;
  }
}

// A directive ends at its line end; only the headers of the language may
// be included.
TEST(LangCAgreement, IncludeLinesAreWhatCReads) {
  ExpectRows({
      {"math.h", "#include <math.h>\ndouble pi(int N) { return floor(2.5); }", "2.000000"},
      {"stdio.h and stdlib.h, closed comments after them",
       "#include <stdio.h> /* a */ /* b */\n  #  include<stdlib.h> // c\n"
       "double pi(int N) { return 1; }",
       "1.000000"},
      {"comment running on to the next line",
       "#include <math.h> /* two\nlines */ double pi(int N) { return 1; }",
       "1:19: a comment in a directive must end on its line, where the directive ends near '/*'"},
      {"function on the directive's line", "#include <math.h> double pi(int N) { return 1; }",
       "1:19: unexpected text after #include near 'double'"},
      {"text after the header", "#include <math.h> junk here \ndouble pi(int N) {}",
       "1:19: unexpected text after #include near 'junk'"},
      {"unknown header", "#include <nonexistent.h>\ndouble pi(int N) { return 1; }",
       "1:10: only <math.h>, <stdio.h>, <stdlib.h>, <stdint.h>, <stdbool.h>, <float.h>, <limits.h> "
       "and <assert.h> may be included near '<nonexistent.h>'"},
      {"unknown header with junk", "#include <m.h> junk\ndouble pi(int N) { return 1; }",
       "1:10: only <math.h>, <stdio.h>, <stdlib.h>, <stdint.h>, <stdbool.h>, <float.h>, <limits.h> "
       "and <assert.h> may be included near '<m.h>'"},
      {"empty header name", "#include <>\ndouble pi(int N) { return 1; }",
       "1:10: only <math.h>, <stdio.h>, <stdlib.h>, <stdint.h>, <stdbool.h>, <float.h>, <limits.h> "
       "and <assert.h> may be included near '<>'"},
      {"quoted header, which may name a local file", "#include \"math.h\"\ndouble pi(int N) {}",
       "1:10: #include \"...\" would read a file: only the built-in headers may be included, as "
       "<math.h> near '\"math.h\"'"},
      {"blanks inside the brackets", "#include < math.h >\ndouble pi(int N) { return 1; }",
       "1:10: only <math.h>, <stdio.h>, <stdlib.h>, <stdint.h>, <stdbool.h>, <float.h>, <limits.h> "
       "and <assert.h> may be included near '< math.h >'"},
      {"header name cut by the line end", "#include <math.h\n>\ndouble pi(int N) { return 1; }",
       "1:10: unterminated header name in #include near '<math.h'"},
  });
}

// The macros and reserved identifiers of the compiler and of the headers,
// and the keywords of C11, C23 and the GNU dialect, are no names: a header's
// name without its header says which header brings it, one the language
// leaves out says so, and the others are reserved.
TEST(LangCAgreement, ReservedNamesAreRefused) {
  const std::string reserved =
      "reserved name in C (a keyword, or a macro of the compiler or of a header)";
  struct Name {
    const char* name;
    std::string message;
  };
  const std::string math = " needs #include <math.h>";
  const Name names[] = {
      {"NAN", "'NAN'" + math},
      {"INFINITY", "'INFINITY'" + math},
      {"HUGE_VAL", "'HUGE_VAL'" + math},
      {"HUGE_VALF", "'HUGE_VALF'" + math},
      {"M_PI", "'M_PI'" + math},
      {"M_E", "'M_E'" + math},
      {"M_SQRT2", "'M_SQRT2'" + math},
      {"FP_NAN", "'FP_NAN'" + math},
      {"M_PIl", reserved},
      {"math_errhandling",
       "'math_errhandling' of <math.h> is not in the language (a macro of the library's error "
       "handling)"},
      {"EOF", "'EOF' needs #include <stdio.h>"},
      {"SEEK_SET", "'SEEK_SET' needs #include <stdio.h>"},
      {"NULL", "'NULL' of <stdio.h> is not in the language (a null pointer)"},
      {"stdin",
       "'stdin' of <stdio.h> is not in the language (a stream of the program's input "
       "and output)"},
      {"EXIT_SUCCESS", "'EXIT_SUCCESS' needs #include <stdlib.h>"},
      {"RAND_MAX", "'RAND_MAX' needs #include <stdlib.h>"},
      {"BYTE_ORDER",
       "'BYTE_ORDER' of <stdlib.h> is not in the language (a macro of the target's byte order)"},
      {"INT_MAX", "'INT_MAX' needs #include <limits.h>"},
      {"DBL_EPSILON", "'DBL_EPSILON' needs #include <float.h>"},
      {"UINT64_MAX", "'UINT64_MAX' needs #include <stdint.h>"},
      {"int32_t", "'int32_t' needs #include <stdint.h>"},
      {"bool", "'bool' needs #include <stdbool.h>"},
      {"true", "'true' needs #include <stdbool.h>"},
      {"false", "'false' needs #include <stdbool.h>"},
      {"assert", "'assert' needs #include <assert.h>"},
      {"static_assert", "'static_assert' needs #include <assert.h>"},
      {"__LINE__", reserved},
      {"__x", reserved},
      {"_X", reserved},
      {"_Foo", reserved},
      {"nullptr", reserved},
      {"constexpr", reserved},
      {"typeof", reserved},
      {"typeof_unqual", reserved},
      {"thread_local", reserved},
      {"alignas", reserved},
      {"alignof", reserved},
      {"asm", reserved},
      {"linux", reserved},
      {"unix", reserved},
  };
  for (const Name& n : names) {
    const std::string quoted = " near '" + std::string(n.name) + "'";
    EXPECT_EQ(Judge(Fn("double " + std::string(n.name) + " = 1; return 1;")),
              "2:8: " + n.message + quoted);
    EXPECT_EQ(Judge("double pi(int " + std::string(n.name) + ") { return 1; }"),
              "1:15: " + n.message + quoted);
  }
  ExpectRows({
      {"__int128", Fn("__int128 x; return 1;"), "2:1: " + reserved + " near '__int128'"},
      {"a header's name in an expression", Fn("return M_PI;"),
       "2:8: 'M_PI'" + math + " near 'M_PI'"},
      // Names that only look alike stay free.
      {"look-alikes",
       Fn("int _x = 1, x__ = 2, M = 3, Mpi = 4, nan = 5, eof = 6, _ = 7, _1 = 8;"
          " return _x + x__ + M + Mpi + nan + eof + _ + _1;"),
       "36.000000"},
  });
}

// A C compiler defines macros of its own, which a directive could test, and
// replaces the headers' macros only after their header: the language has
// none of the compiler's, so testing one is refused, and a header's name
// counts as defined only after its #include.
TEST(LangCAgreement, DirectivesSeeWhatCSees) {
  const std::string tested =
      "a macro of the compiler or the system, which the language leaves out, cannot be tested";
  const std::string body = "\n#endif\ndouble pi(int N) { return 1; }";
  ExpectRows({
      {"the compiler's macro", "#ifdef __GNUC__" + body, "1:8: " + tested + " near '__GNUC__'"},
      {"the system's macro", "#if defined(unix)" + body, "1:13: " + tested + " near 'unix'"},
      {"the dialect's version", "#if __STDC_VERSION__ >= 201112L" + body,
       "1:5: " + tested + " near '__STDC_VERSION__'"},
      {"a GNU extension's constant", "#ifndef M_PIl" + body, "1:9: " + tested + " near 'M_PIl'"},
      {"a header's macro before its header",
       "#ifdef INT_MAX\nbad\n#endif\n#include <limits.h>\n#ifdef INT_MAX\n"
       "double pi(int N) { return INT_MAX; }\n#endif",
       "2147483647.000000"},
      {"the user's own definition of a header's name",
       "#ifndef M_PI\n#define M_PI 3.0\n#endif\ndouble pi(int N) { return M_PI; }", "3.000000"},
      {"defined made by a macro", "#define D defined(X)\n#if D" + body,
       "2:5: 'defined' made by a macro is not in the language near 'defined'"},
      {"a compiler's macro defined by the text", "#define unix 1\ndouble pi(int N) { return 1; }",
       "1:9: reserved name in C (a keyword, or a macro of the compiler or of a header) near "
       "'unix'"},
  });
}

// One variable changed twice, or changed and read other than to compute the
// value stored, with no sequence point between: C leaves the result
// undefined (gcc and clang give different ones), so it is refused.
TEST(LangCAgreement, UnsequencedChangesAreRefused) {
  ExpectRows({
      {"x = x++", Fn("int x = 1; x = x++; return x;"),
       "2:14: 'x' is modified twice with no sequence point between near '='"},
      {"i = ++i + i++", Fn("int i = 1; i = ++i + i++; return i;"),
       "2:20: 'i' is modified twice with no sequence point between near '+'"},
      {"read beside an increment", Fn("long l = 1; return l++ + l;"),
       "2:24: 'l' is modified and also read with no sequence point between near '+'"},
      {"read beside an assignment", Fn("int x; return (x = 3) * x;"),
       "2:23: 'x' is modified and also read with no sequence point between near '*'"},
      {"two increments", Fn("int i = 0; return i++ * i++;"),
       "2:23: 'i' is modified twice with no sequence point between near '*'"},
      {"a compound assignment reads what its settled value changed",
       Fn("int x = 1; x += (x++ ? 1 : 2); return x;"),
       "2:14: 'x' is modified twice with no sequence point between near '+='"},
      {"a settled change beside a read", Fn("int x = 1; x = (x++ ? 1 : 2) + x; return x;"),
       "2:30: 'x' is modified and also read with no sequence point between near '+'"},
      {"a change in the operand after the sequence point",
       Fn("int x = 1; x = (1 ? x++ : 2); return x;"),
       "2:14: 'x' is modified twice with no sequence point between near '='"},
      {"x += x++", Fn("int x = 1; x += x++; return x;"),
       "2:14: 'x' is modified twice with no sequence point between near '+='"},
      {"chained through another variable", Fn("int x = 1, y; x = y = x++; return x;"),
       "2:17: 'x' is modified twice with no sequence point between near '='"},
      {"assignment inside its own value", Fn("int x; x = (x = 1) + 1; return x;"),
       "2:10: 'x' is modified twice with no sequence point between near '='"},
      {"math call argument", Fn("int i = 1; return sqrt(i++) + i;"),
       "2:29: 'i' is modified and also read with no sequence point between near '+'"},
      {"two arguments", Fn("int i = 1; return pow(i, i++);"),
       "2:19: 'i' is modified and also read with no sequence point between near 'pow'"},
      {"a function's arguments",
       "int f(int a, int b) { return a - b; }\n" + Fn("int i = 1; return f(i, i++);"),
       "3:19: 'i' is modified and also read with no sequence point between near 'f'"},
      {"an element's index beside its value", Fn("int a[3]; int i = 0; a[i] = i++; return 1;"),
       "2:27: 'i' is modified and also read with no sequence point between near '='"},
      {"two elements of one array", Fn("int a[3]; a[0] = a[1]++; return 1;"),
       "2:16: 'a' is modified twice with no sequence point between near '='"},
      {"an element and the array read", Fn("int a[3]; return a[0]++ + a[1];"),
       "2:25: 'a' is modified and also read with no sequence point between near '+'"},
      {"comma's right side against its neighbour", Fn("int i = 0; return (i, i++) + i;"),
       "2:28: 'i' is modified and also read with no sequence point between near '+'"},
      {"&& inside an unsequenced operand", Fn("int i = 0; return (i++ && 1) + i;"),
       "2:30: 'i' is modified and also read with no sequence point between near '+'"},
      {"?: inside an unsequenced operand", Fn("int i = 0; return (N ? i++ : 0) - i;"),
       "2:33: 'i' is modified and also read with no sequence point between near '-'"},
      {"initialiser changing its variable", Fn("int x = x++; return x;"),
       "2:5: 'x' is modified twice with no sequence point between near 'x'"},
      {"condition", Fn("int i = 0; if (i++ < i) return 1; return 2;"),
       "2:20: 'i' is modified and also read with no sequence point between near '<'"},
      {"for step", Fn("int i; for (i = 0; i < N; i = i++) {} return i;"),
       "2:29: 'i' is modified twice with no sequence point between near '='"},
      {"shadowing variable named", Fn("int i = 0; { double i = 1; return i-- - i; }"),
       "2:39: 'i' is modified and also read with no sequence point between near '-'"},
  });
}

// What C defines stays accepted, with C's result.
TEST(LangCAgreement, SequencedChangesStayAccepted) {
  ExpectRows({
      {"x = x + 1", Fn("int x = 1; x = x + 1; return x;"), "2.000000"},
      {"x += x", Fn("int x = 3; x += x; return x;"), "6.000000"},
      {"x = -x * x", Fn("int x = 3; x = -x * x; return x;"), "-9.000000"},
      {"a = b = c", Fn("int a, b, c = 4; a = b = c; return a + b;"), "8.000000"},
      {"i++ in a for step", Fn("int s = 0; for (int i = 0; i < N; i++) s += i; return s;"),
       "3.000000"},
      {"&& between", Fn("int i = 0; return i++ || i;"), "1.000000"},
      {"|| between two increments", Fn("int i = 0; if (i++ || i++) {} return i;"), "2.000000"},
      {"?: between", Fn("int i = 5; return i-- ? i : -i;"), "4.000000"},
      {"branches of ?:", Fn("int i = 5; N ? i++ : i--; return i;"), "6.000000"},
      {"assignment read after &&", Fn("int k; return (k = 2) && k;"), "1.000000"},
      {"declarators in order", Fn("int i = 1; int a = i++, b = i; return a * 10 + b;"),
       "12.000000"},
      {"different variables",
       Fn("int i = 1, j = 2, k; k = i++ + j++; return k * 100 + i * 10 + j;"), "323.000000"},
      {"the comma operator between", Fn("int i = 0; return (i++, i++, i);"), "2.000000"},
      {"an element from others of its array",
       Fn("int a[4] = {1, 1}; a[2] = a[0] + a[1]; a[3] += a[2]; return a[3];"), "2.000000"},
      {"an index read beside the element's change", Fn("int a[2]; int i = 1; a[i]++; return a[1];"),
       "1.000000"},
      {"a call's argument changed before it",
       "int f(int a) { return a; }\n" + Fn("int i = 1; return f(i++) + 0;"), "1.000000"},
  });
}

}  // namespace
