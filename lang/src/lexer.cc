#include "lexer.h"

#include <cstdio>
#include <string>

#include "common/escape.h"
#include "literals.h"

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
    {"sizeof", Tok::kSizeof},
};

// Words of C that name something outside the language; refused by name.
constexpr std::string_view kForeignWords[] = {
    "auto",     "char",    "struct",   "union",     "enum",           "extern",        "register",
    "volatile", "typedef", "inline",   "restrict",  "_Complex",       "_Imaginary",    "_Alignas",
    "_Alignof", "_Atomic", "_Generic", "_Noreturn", "_Static_assert", "_Thread_local",
};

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
    pos_ = text_.size();
    Push(Tok::kEnd, pos_, pos_);
    return token_;
  }
  SkipBlanksAndComments();
  if (done_) {
    return token_;
  }
  if (in_directive_ && pos_ >= text_.size() && !at_line_start_) {
    directive_end_ = static_cast<uint32_t>(pos_);
    directive_end_line_ = line_;
    directive_end_column_ = Column(pos_);
  }
  if (in_directive_ && (pos_ >= text_.size() || at_line_start_)) {
    // The line end before the next line, or the end of the text, ends the
    // directive; the token is the place where the directive's line ends.
    in_directive_ = false;
    token_ = {Tok::kDirectiveEnd, directive_end_line_, directive_end_column_, directive_end_,
              text_.substr(directive_end_, 0)};
    return token_;
  }
  if (pos_ >= text_.size()) {
    Push(Tok::kEnd, pos_, pos_);
    done_ = true;
    return token_;
  }
  bool line_start = at_line_start_;
  bool lexed = LexToken();
  at_line_start_ = false;
  if (lexed && token_.kind == Tok::kHash && line_start) {
    in_directive_ = true;
  }
  return token_;
}

Token Lexer::NextHeaderName() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) {
    ++pos_;
  }
  if (pos_ >= text_.size() || (text_[pos_] != '<' && text_[pos_] != '"')) {
    return Next();
  }
  char close = text_[pos_] == '<' ? '>' : '"';
  size_t i = pos_ + 1;
  while (i < text_.size() && text_[i] != close && LineEnd(i) == 0) {
    ++i;
  }
  if (i >= text_.size() || text_[i] != close) {
    Fail(pos_, i, "unterminated header name in #include");
    return token_;
  }
  Push(Tok::kHeaderName, pos_, i + 1);
  pos_ = i + 1;
  return token_;
}

uint32_t Lexer::Column(size_t at) const {
  return static_cast<uint32_t>(at - line_start_ + 1);
}

void Lexer::Push(Tok kind, size_t begin, size_t end) {
  token_ = {kind, line_, Column(begin), static_cast<uint32_t>(begin),
            text_.substr(begin, end - begin)};
}

// Makes a kError token over text_[begin, end); lexing goes on after it.
bool Lexer::Fail(size_t begin, size_t end, const char* message) {
  Push(Tok::kError, begin, end);
  error_ = message;
  if (end > pos_) {
    pos_ = end;
  }
  return false;
}

// A fault inside a comment: where the comment ends is no longer sure, so it
// ends the text.
bool Lexer::FailAndStop(size_t begin, size_t end, const char* message) {
  Fail(begin, end, message);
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
    return !FailAndStop(at, at + 1, "a zero byte is not allowed in a definition");
  }
  if (JoinsLines(at)) {
    return !FailAndStop(at, at + 1, kJoinedLines);
  }
  if (IsTrigraph(at)) {
    return !FailAndStop(at, at + 3, kTrigraph);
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
      return FailAndStop(start, start + 2, "unterminated comment");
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
      if (in_directive_ && !at_line_start_) {
        directive_end_ = static_cast<uint32_t>(pos_);
        directive_end_line_ = line_;
        directive_end_column_ = Column(pos_);
      }
      SkipLineEnd();
      at_line_start_ = true;
      if (in_directive_) {
        return;
      }
    } else if (IsBlank(c)) {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      if (!SkipLineComment()) {
        return;
      }
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      size_t comment = pos_;
      uint32_t line = line_;
      size_t line_start = line_start_;
      if (!SkipBlockComment(&lines)) {
        return;
      }
      if (lines > 0 && in_directive_) {
        line_ = line;
        line_start_ = line_start;
        FailAndStop(comment, comment + 2,
                    "a comment in a directive must end on its line, where the directive ends");
        return;
      }
    } else {
      return;
    }
  }
}

// A string literal, or a character constant, as one token: the language
// has no characters, and strings only where a call of main's takes them,
// which the parser tells. A backslash escapes the next character; the
// literal must close on its line.
bool Lexer::LexQuoted() {
  size_t start = pos_;
  char quote = text_[pos_];
  size_t i = pos_ + 1;
  while (i < text_.size() && text_[i] != quote && LineEnd(i) == 0) {
    if (text_[i] == '\\') {
      if (JoinsLines(i)) {
        return Fail(i, i + 1, kJoinedLines);
      }
      ++i;
    }
    if (text_[i] == '\0') {
      return Fail(i, i + 1, "a zero byte is not allowed in a definition");
    }
    ++i;
  }
  if (i >= text_.size() || text_[i] != quote) {
    return Fail(start, i, quote == '"' ? "unterminated string" : "unterminated character constant");
  }
  if (quote == '\'') {
    return Fail(start, i + 1, "characters are not in the language");
  }
  Push(Tok::kStringLit, start, i + 1);
  pos_ = i + 1;
  return true;
}

bool Lexer::LexNumber() {
  size_t start = pos_;
  size_t i = pos_ + 1;
  while (i < text_.size()) {
    char d = text_[i];
    if (IsIdentChar(d) || d == '.') {
      ++i;
    } else if ((d == '+' || d == '-') && (text_[i - 1] == 'e' || text_[i - 1] == 'E' ||
                                          text_[i - 1] == 'p' || text_[i - 1] == 'P')) {
      ++i;
    } else {
      break;
    }
  }
  Literal literal = ParseLiteral(text_.substr(start, i - start));
  if (literal.error != nullptr) {
    return Fail(start, i, literal.error);
  }
  Push(IsFloating(literal.type) ? Tok::kFloatLit : Tok::kIntLit, start, i);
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
      return Fail(start, i,
                  word == "static"
                      ? "'static' variables keep values between evaluations: use a local"
                      : "keyword not in the language");
    }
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
      kind = Tok::kLBracket;
      break;
    case ']':
      kind = Tok::kRBracket;
      break;
    case '.':
      return Fail(start, start + 1, kForeignOperator);
    default:
      return false;
  }
  Push(kind, start, start + length);
  pos_ += length;
  return true;
}

bool Lexer::LexToken() {
  size_t start = pos_;
  char c = text_[pos_];
  if (c == '#') {
    if (text_.substr(start, 2) == "##") {
      return Fail(start, start + 2, "'##' is not in the language");
    }
    if (!at_line_start_ && !in_directive_) {
      return Fail(start, start + 1, "'#' is not in the language outside a directive");
    }
    Push(Tok::kHash, start, start + 1);
    pos_ = start + 1;
    return true;
  }
  if (c == '"' || c == '\'') {
    return LexQuoted();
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
  if (pos_ != start) {
    return false;  // LexPunctuation refused an operator
  }
  unsigned char u = static_cast<unsigned char>(c);
  if (u == 0) {
    return Fail(start, start + 1, "a zero byte is not allowed in a definition");
  }
  if (u >= 0x80) {
    return Fail(start, start + 1, "non-ASCII byte outside a comment");
  }
  return Fail(start, start + 1, "unexpected character");
}

Token TokenAt(std::string_view text, size_t offset) {
  uint32_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  return Lexer(text, offset, line, line_start).Next();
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
    pi::AppendEscaped(out, std::string_view(&c, 1), {.hex_only = true});
    ++shown;
  }
  out += "'";
  return out;
}

}  // namespace pilang
