#include "lexer.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <unordered_set>

namespace pilang {
namespace {

// Longest piece of a token quoted in a message; keeps one line of log short.
constexpr size_t kMaxQuotedToken = 24;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsIdentChar(char c) {
  return IsIdentStart(c) || IsDigit(c);
}

// A keyword and the token it makes. Punctuation is told apart by a switch
// on its first character (see LexPunctuation).
struct Spelling {
  std::string_view text;
  Tok kind;
};

constexpr Spelling kKeywords[] = {
    {"int", Tok::kInt},
    {"long", Tok::kLong},
    {"double", Tok::kDouble},
    {"const", Tok::kConst},
    {"if", Tok::kIf},
    {"else", Tok::kElse},
    {"while", Tok::kWhile},
    {"do", Tok::kDo},
    {"for", Tok::kFor},
    {"break", Tok::kBreak},
    {"continue", Tok::kContinue},
    {"return", Tok::kReturn},
    {"void", Tok::kVoid},
    {"float", Tok::kFloat},
    {"unsigned", Tok::kUnsigned},
    {"signed", Tok::kSigned},
    {"short", Tok::kShort},
    {"_Bool", Tok::kBool},
    {"switch", Tok::kSwitch},
    {"case", Tok::kCase},
    {"default", Tok::kDefault},
    {"goto", Tok::kGoto},
    {"static", Tok::kStatic},
};

// Words of C that name something outside the language; refused by name.
constexpr std::string_view kForeignWords[] = {
    "auto",     "char",      "struct",         "union",         "enum",     "sizeof",   "extern",
    "register", "volatile",  "typedef",        "inline",        "restrict", "_Complex", "_Imaginary",
    "_Alignas", "_Alignof",  "_Atomic",        "_Generic",      "_Noreturn", "_Static_assert",
    "_Thread_local",
};

// The headers a definition may include. Each is part of every C library, and
// the names its macros take are refused as names (see kReservedNames), so a
// definition means the same with or without them, and also after them when
// it is pasted into a C file that includes them.
constexpr std::string_view kHeaders[] = {"<math.h>", "<stdio.h>", "<stdlib.h>"};
constexpr const char* kUnknownHeader = "only <math.h>, <stdio.h> and <stdlib.h> may be included";

// Names that C gives a meaning of their own before a definition is read:
// keywords of C11, C23 and the GNU dialect that the language leaves out, the
// compilers' own macros of the GNU dialect (the default of gcc and clang),
// and the macros of the headers above, which C would replace by their values
// (with the names beginning with M_ or FP_ below).
constexpr std::string_view kReservedNames[] = {
    // keywords
    "bool", "true", "false", "nullptr", "constexpr", "typeof", "typeof_unqual", "static_assert",
    "thread_local", "alignas", "alignof", "asm",
    // the compilers' macros
    "linux", "unix", "i386",
    // <math.h>
    "NAN", "INFINITY", "HUGE_VAL", "HUGE_VALF", "HUGE_VALL", "MATH_ERRNO", "MATH_ERREXCEPT",
    "math_errhandling",
    // <stdio.h>
    "EOF", "NULL", "BUFSIZ", "FILENAME_MAX", "FOPEN_MAX", "L_tmpnam", "L_ctermid", "P_tmpdir",
    "SEEK_CUR", "SEEK_END", "SEEK_SET", "SEEK_DATA", "SEEK_HOLE", "TMP_MAX", "stdin", "stdout",
    "stderr",
    // <stdlib.h>, with what it brings along in the GNU dialect
    "EXIT_FAILURE", "EXIT_SUCCESS", "MB_CUR_MAX", "RAND_MAX", "NFDBITS", "FD_SETSIZE", "BYTE_ORDER",
    "BIG_ENDIAN", "LITTLE_ENDIAN", "PDP_ENDIAN", "WNOHANG", "WUNTRACED", "WSTOPPED", "WCONTINUED",
    "WEXITED", "WNOWAIT"};

// Whole families of reserved names: the constants of <math.h> (M_PI, M_E,
// ..., and the suffixed forms C libraries add), its classification macros
// (FP_NAN, ...), and the names C keeps for the compiler and the library:
// two underscores, or an underscore and a capital, at the start.
bool IsReservedName(std::string_view word) {
  // Looked up in a set built once, as every name of a definition passes here.
  static const std::unordered_set<std::string_view> names(std::begin(kReservedNames),
                                                          std::end(kReservedNames));
  if (names.contains(word)) {
    return true;
  }
  if (word.starts_with("M_") || word.starts_with("FP_") || word.starts_with("__")) {
    return true;
  }
  return word.size() > 1 && word[0] == '_' && word[1] >= 'A' && word[1] <= 'Z';
}

// Checks a pp-number (the maximal run of digits, letters, '.', and signs after
// an exponent letter) against the literals of the language. Returns the token
// kind, or kError with *message set.
Tok ClassifyNumber(std::string_view s, const char** message) {
  size_t i = 0;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) {
    ++i;
    ++digits;
  }
  if (i == s.size() || ((s[i] == 'L' || s[i] == 'l') && i + 1 == s.size())) {
    if (digits > 1 && s[0] == '0') {
      *message = "octal numbers are not in the language";
      return Tok::kError;
    }
    return Tok::kIntLit;
  }
  bool point = false;
  if (s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      ++i;
      ++digits;
    }
  }
  bool exponent = false;
  if (digits > 0 && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
      ++i;
      ++exp_digits;
    }
    exponent = exp_digits > 0;
    if (!exponent) {
      i = s.size() + 1;  // force the error below
    }
  }
  if (digits > 0 && (point || exponent) && i == s.size()) {
    return Tok::kFloatLit;
  }
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    *message = "hexadecimal numbers are not in the language";
  } else {
    *message = "invalid number";
  }
  return Tok::kError;
}

// The refusal of an operator of C that the language leaves out: "<<=", "->",
// "&" and the like.
constexpr const char* kForeignOperator = "operator not in the language";

// A backslash at the end of a line joins the next line to it in C, even
// inside a comment, where it can end a line comment later or close a block
// comment early; the compilers also join when only blanks stand between
// the backslash and the line end. The language has no such joins, so they
// are refused wherever they stand rather than read differently from C.
constexpr const char* kJoinedLines = "a backslash at the end of a line is not in the language";

// "??" and one of =/'()!<>- is a trigraph, which a C compiler in standard
// mode replaces by another character before anything else, comments
// included ("??/" is a backslash and can join lines). Refused everywhere.
constexpr const char* kTrigraph =
    "a trigraph (two '?' and one of =/'()!<>-) is not in the language";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

}  // namespace

Token Lexer::Next() {
  if (done_) {
    return token_;
  }
  SkipBlanksAndComments();
  if (done_) {
    return token_;
  }
  if (pos_ >= text_.size()) {
    Push(Tok::kEnd, pos_, pos_);
    done_ = true;
    return token_;
  }
  if (LexToken()) {
    // An #include line ends at its newline, so the next line starts fresh.
    if (token_.kind != Tok::kInclude) {
      at_line_start_ = false;
    }
  }
  return token_;
}

uint32_t Lexer::Column(size_t at) const {
  return static_cast<uint32_t>(at - line_start_ + 1);
}

void Lexer::Push(Tok kind, size_t begin, size_t end) {
  token_ = {kind, line_, Column(begin), text_.substr(begin, end - begin)};
}

// Ends lexing with a kError token over text_[begin, end).
bool Lexer::Fail(size_t begin, size_t end, const char* message) {
  Push(Tok::kError, begin, end);
  error_ = message;
  done_ = true;
  return false;
}

// C ends a line at LF, at CR LF and at a lone CR alike. Returns the length
// of the line end at `at` (0 when there is none).
size_t Lexer::LineEnd(size_t at) const {
  if (at >= text_.size()) {
    return 0;
  }
  if (text_[at] == '\n') {
    return 1;
  }
  if (text_[at] == '\r') {
    return at + 1 < text_.size() && text_[at + 1] == '\n' ? 2 : 1;
  }
  return 0;
}

// Steps over the line end at pos_ and starts the next line.
void Lexer::SkipLineEnd() {
  pos_ += LineEnd(pos_);
  ++line_;
  line_start_ = pos_;
}

bool Lexer::JoinsLines(size_t at) const {
  if (text_[at] != '\\') {
    return false;
  }
  size_t next = at + 1;
  while (next < text_.size() && IsBlank(text_[next])) {
    ++next;
  }
  return LineEnd(next) > 0;
}

bool Lexer::IsTrigraph(size_t at) const {
  if (at + 2 >= text_.size() || text_[at] != '?' || text_[at + 1] != '?') {
    return false;
  }
  return std::string_view("=/'()!<>-").find(text_[at + 2]) != std::string_view::npos;
}

// The faults a character can make inside a comment. Fails and returns true
// on one.
bool Lexer::FaultInComment(size_t at) {
  if (text_[at] == '\0') {
    return !Fail(at, at + 1, "a zero byte is not allowed in a definition");
  }
  if (JoinsLines(at)) {
    return !Fail(at, at + 1, kJoinedLines);
  }
  if (IsTrigraph(at)) {
    return !Fail(at, at + 3, kTrigraph);
  }
  return false;
}

// Skips a "//" comment at pos_ up to (not over) its line end. Returns false
// on a fault.
bool Lexer::SkipLineComment() {
  while (pos_ < text_.size() && LineEnd(pos_) == 0) {
    if (FaultInComment(pos_)) {
      return false;
    }
    ++pos_;
  }
  return true;
}

// Skips a "/* */" comment at pos_; *lines tells how many line ends it
// holds. Returns false on a fault (an unterminated comment among them).
bool Lexer::SkipBlockComment(int* lines) {
  size_t start = pos_;
  uint32_t start_line = line_;
  size_t start_line_start = line_start_;
  *lines = 0;
  pos_ += 2;
  while (true) {
    if (pos_ + 1 >= text_.size()) {
      line_ = start_line;
      line_start_ = start_line_start;
      return Fail(start, start + 2, "unterminated comment");
    }
    if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
      break;
    }
    if (FaultInComment(pos_)) {
      return false;
    }
    if (LineEnd(pos_) > 0) {
      SkipLineEnd();
      ++*lines;
    } else {
      ++pos_;
    }
  }
  pos_ += 2;
  return true;
}

// Skips white space and both kinds of comment. A zero byte or an
// unterminated comment ends lexing with a fault.
void Lexer::SkipBlanksAndComments() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    int lines = 0;
    if (LineEnd(pos_) > 0) {
      SkipLineEnd();
      at_line_start_ = true;
    } else if (IsBlank(c)) {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      if (!SkipLineComment()) {
        return;
      }
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      if (!SkipBlockComment(&lines)) {
        return;
      }
    } else {
      return;
    }
  }
}

// Lexes "#include <header>" for one of kHeaders. The directive ends at its
// line end, as in C: after the header only blanks and comments that close
// on the same line may follow.
bool Lexer::LexInclude() {
  size_t start = pos_;
  size_t i = pos_ + 1;
  auto skip_spaces = [&] {
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) {
      ++i;
    }
  };
  skip_spaces();
  size_t word = i;
  while (i < text_.size() && IsIdentChar(text_[i])) {
    ++i;
  }
  if (text_.substr(word, i - word) != "include") {
    return Fail(start, i, "only #include lines may stand before the function");
  }
  skip_spaces();
  if (i >= text_.size() || (text_[i] != '<' && text_[i] != '"')) {
    return Fail(start, i, "expected <header> after #include");
  }
  size_t name = i;
  char close = text_[i] == '<' ? '>' : '"';
  ++i;
  while (i < text_.size() && text_[i] != close && LineEnd(i) == 0) {
    ++i;
  }
  if (i >= text_.size() || text_[i] != close) {
    return Fail(name, i, "unterminated header name in #include");
  }
  ++i;
  std::string_view header = text_.substr(name, i - name);
  bool known = false;
  for (std::string_view h : kHeaders) {
    if (h == header) {
      known = true;
    }
  }
  if (!known) {
    return Fail(name, i, kUnknownHeader);
  }
  Token include = {Tok::kInclude, line_, Column(start), text_.substr(start, i - start)};
  pos_ = i;
  while (pos_ < text_.size() && LineEnd(pos_) == 0) {
    int lines = 0;
    if (IsBlank(text_[pos_])) {
      ++pos_;
    } else if (text_.substr(pos_, 2) == "//") {
      if (!SkipLineComment()) {
        return false;
      }
    } else if (text_.substr(pos_, 2) == "/*") {
      size_t comment = pos_;
      uint32_t line = line_;
      size_t line_start = line_start_;
      if (!SkipBlockComment(&lines)) {
        return false;
      }
      if (lines > 0) {
        line_ = line;
        line_start_ = line_start;
        return Fail(comment, comment + 2,
                    "a comment after #include must end on its line, where the directive ends");
      }
    } else {
      size_t end = pos_;
      while (end < text_.size() && LineEnd(end) == 0) {
        ++end;
      }
      while (end > pos_ && IsBlank(text_[end - 1])) {
        --end;
      }
      return Fail(pos_, end, "unexpected text after #include");
    }
  }
  token_ = include;
  at_line_start_ = true;
  return true;
}

bool Lexer::LexNumber() {
  size_t start = pos_;
  size_t i = pos_ + 1;
  while (i < text_.size()) {
    char d = text_[i];
    if (IsIdentChar(d) || d == '.') {
      ++i;
    } else if ((d == '+' || d == '-') && (text_[i - 1] == 'e' || text_[i - 1] == 'E')) {
      ++i;
    } else {
      break;
    }
  }
  const char* message = "";
  Tok kind = ClassifyNumber(text_.substr(start, i - start), &message);
  if (kind == Tok::kError) {
    return Fail(start, i, message);
  }
  Push(kind, start, i);
  pos_ = i;
  return true;
}

bool Lexer::LexWord() {
  size_t start = pos_;
  size_t i = pos_ + 1;
  while (i < text_.size() && IsIdentChar(text_[i])) {
    ++i;
  }
  std::string_view word = text_.substr(start, i - start);
  Tok kind = Tok::kIdent;
  for (const Spelling& k : kKeywords) {
    if (k.text == word) {
      kind = k.kind;
    }
  }
  for (std::string_view w : kForeignWords) {
    if (w == word) {
      return Fail(start, i, "keyword not in the language");
    }
  }
  if (kind == Tok::kIdent && IsReservedName(word)) {
    return Fail(start, i,
                "reserved name in C (a keyword, or a macro of the compiler or "
                "of a header)");
  }
  Push(kind, start, i);
  pos_ = i;
  return true;
}

// Finds the operator at pos_ by its first character and, where it can be
// longer, the next one or two: the longest spelling wins, as in C, so "<="
// is one token and "<<=" one refused operator. Returns false, without
// failing, when no operator starts here.
bool Lexer::LexPunctuation() {
  size_t start = pos_;
  char next = start + 1 < text_.size() ? text_[start + 1] : '\0';
  char third = start + 2 < text_.size() ? text_[start + 2] : '\0';
  Tok kind;
  size_t length = 1;
  // One kind for the single character, another when `second` follows it.
  auto pair = [&](Tok one, char second, Tok two) {
    if (next == second) {
      length = 2;
      return two;
    }
    return one;
  };
  switch (text_[start]) {
    case '(':
      kind = Tok::kLParen;
      break;
    case ')':
      kind = Tok::kRParen;
      break;
    case '{':
      kind = Tok::kLBrace;
      break;
    case '}':
      kind = Tok::kRBrace;
      break;
    case ';':
      kind = Tok::kSemicolon;
      break;
    case ',':
      kind = Tok::kComma;
      break;
    case '?':
      kind = Tok::kQuestion;
      break;
    case ':':
      kind = Tok::kColon;
      break;
    case '+':
      kind = pair(Tok::kPlus, '=', Tok::kPlusAssign);
      if (next == '+') {
        kind = Tok::kPlusPlus;
        length = 2;
      }
      break;
    case '-':
      if (next == '>') {
        return Fail(start, start + 2, kForeignOperator);
      }
      kind = pair(Tok::kMinus, '=', Tok::kMinusAssign);
      if (next == '-') {
        kind = Tok::kMinusMinus;
        length = 2;
      }
      break;
    case '*':
      kind = pair(Tok::kStar, '=', Tok::kStarAssign);
      break;
    case '/':
      kind = pair(Tok::kSlash, '=', Tok::kSlashAssign);
      break;
    case '%':
      kind = pair(Tok::kPercent, '=', Tok::kPercentAssign);
      break;
    case '=':
      kind = pair(Tok::kAssign, '=', Tok::kEq);
      break;
    case '!':
      kind = pair(Tok::kBang, '=', Tok::kNe);
      break;
    case '<':
    case '>':
      if (next == text_[start]) {
        bool left = text_[start] == '<';
        length = third == '=' ? 3 : 2;
        kind = third == '=' ? (left ? Tok::kShlAssign : Tok::kShrAssign)
                            : (left ? Tok::kShl : Tok::kShr);
        break;
      }
      kind = text_[start] == '<' ? pair(Tok::kLt, '=', Tok::kLe) : pair(Tok::kGt, '=', Tok::kGe);
      break;
    case '&':
      if (next == '&') {
        kind = Tok::kAndAnd;
        length = 2;
        break;
      }
      kind = pair(Tok::kAmp, '=', Tok::kAmpAssign);
      break;
    case '|':
      if (next == '|') {
        kind = Tok::kOrOr;
        length = 2;
        break;
      }
      kind = pair(Tok::kPipe, '=', Tok::kPipeAssign);
      break;
    case '^':
      kind = pair(Tok::kCaret, '=', Tok::kCaretAssign);
      break;
    case '~':
      kind = Tok::kTilde;
      break;
    case '[':
    case ']':
    case '.':
      return Fail(start, start + 1, kForeignOperator);
    default:
      return false;
  }
  Push(kind, start, start + length);
  pos_ += length;
  return true;
}

// A string literal, on one line, of printable characters and the simple
// escapes; whether one may stand where it does is the parser's to say.
bool Lexer::LexString() {
  size_t start = pos_;
  size_t i = start + 1;
  while (i < text_.size() && text_[i] != '"') {
    char c = text_[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      if (JoinsLines(i)) {
        return Fail(i, i + 1, kJoinedLines);
      }
      constexpr std::string_view kEscapes = "ntr\\\"'abfv0";
      if (i + 1 >= text_.size() || kEscapes.find(text_[i + 1]) == std::string_view::npos) {
        return Fail(i, i + 2, "escape not in the language");
      }
      i += 2;
      continue;
    }
    if (IsTrigraph(i)) {
      return Fail(i, i + 3, kTrigraph);
    }
    if (u < 0x20 || u > 0x7e) {
      return Fail(start, i, "a string must close on its line");
    }
    ++i;
  }
  if (i >= text_.size()) {
    return Fail(start, i, "a string must close on its line");
  }
  Push(Tok::kStringLit, start, i + 1);
  pos_ = i + 1;
  return true;
}

bool Lexer::LexToken() {
  size_t start = pos_;
  char c = text_[pos_];
  if (c == '#') {
    if (!at_line_start_) {
      return Fail(start, start + 1, "'#' is not in the language");
    }
    return LexInclude();
  }
  if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
    return LexNumber();
  }
  if (IsIdentStart(c)) {
    return LexWord();
  }
  if (c == '\\') {
    return Fail(start, start + 1,
                JoinsLines(start) ? kJoinedLines : "a backslash is not in the language");
  }
  if (IsTrigraph(start)) {
    return Fail(start, start + 3, kTrigraph);
  }
  if (LexPunctuation()) {
    return true;
  }
  if (done_) {
    return false;
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u == 0) {
    return Fail(start, start + 1, "a zero byte is not allowed in a definition");
  }
  if (u >= 0x80) {
    return Fail(start, start + 1, "non-ASCII byte outside a comment");
  }
  if (c == '"') {
    return LexString();
  }
  if (c == '\'') {
    return Fail(start, start + 1, "characters are not in the language");
  }
  return Fail(start, start + 1, "unexpected character");
}

Token TokenAt(std::string_view text, size_t offset) {
  Lexer lexer(text);
  while (true) {
    Token t = lexer.Next();
    if (t.kind == Tok::kEnd || t.kind == Tok::kError ||
        static_cast<size_t>(t.text.data() - text.data()) >= offset) {
      return t;
    }
  }
}

std::string FormatError(uint32_t line, uint32_t column, std::string_view message,
                        std::string_view near, bool at_end) {
  std::string out = std::to_string(line) + ":" + std::to_string(column) + ": ";
  out += message;
  if (at_end) {
    out += " near end of text";
    return out;
  }
  out += " near '";
  size_t shown = 0;
  for (char c : near) {
    if (shown == kMaxQuotedToken) {
      out += "...";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '\'' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
    ++shown;
  }
  out += "'";
  return out;
}

}  // namespace pilang
