#include "lexer.h"

#include <cstdio>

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

// A fixed spelling and the token it makes: the keywords and the punctuation.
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
};

// Words of C that name something outside the language; refused by name.
constexpr std::string_view kForeignWords[] = {
    "auto",     "char",      "float",          "unsigned",      "signed",   "short",    "struct",
    "union",    "enum",      "goto",           "switch",        "case",     "default",  "void",
    "sizeof",   "static",    "extern",         "register",      "volatile", "typedef",  "inline",
    "restrict", "_Bool",     "_Complex",       "_Imaginary",    "_Alignas", "_Alignof", "_Atomic",
    "_Generic", "_Noreturn", "_Static_assert", "_Thread_local",
};

// Longest first, so that "<=" wins over "<".
constexpr Spelling kPuncts[] = {
    {"++", Tok::kPlusPlus},
    {"--", Tok::kMinusMinus},
    {"+=", Tok::kPlusAssign},
    {"-=", Tok::kMinusAssign},
    {"*=", Tok::kStarAssign},
    {"/=", Tok::kSlashAssign},
    {"%=", Tok::kPercentAssign},
    {"==", Tok::kEq},
    {"!=", Tok::kNe},
    {"<=", Tok::kLe},
    {">=", Tok::kGe},
    {"&&", Tok::kAndAnd},
    {"||", Tok::kOrOr},
    {"(", Tok::kLParen},
    {")", Tok::kRParen},
    {"{", Tok::kLBrace},
    {"}", Tok::kRBrace},
    {";", Tok::kSemicolon},
    {",", Tok::kComma},
    {"?", Tok::kQuestion},
    {":", Tok::kColon},
    {"+", Tok::kPlus},
    {"-", Tok::kMinus},
    {"*", Tok::kStar},
    {"/", Tok::kSlash},
    {"%", Tok::kPercent},
    {"!", Tok::kBang},
    {"=", Tok::kAssign},
    {"<", Tok::kLt},
    {">", Tok::kGt},
};

// Operators and punctuation of C that the language leaves out.
// The longer ones are tried before the language's own, the single
// characters after them (so that "&&" stays an operator of the language).
constexpr std::string_view kForeignLongPuncts[] = {"<<=", ">>=", "->", "<<",
                                                   ">>",  "&=",  "|=", "^="};
constexpr std::string_view kForeignShortPuncts[] = {"&", "|", "^", "~", "[", "]", ".", "\\"};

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
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
      ++i;
      ++exp_digits;
    }
    exponent = exp_digits > 0;
    if (!exponent)
      i = s.size() + 1;  // force the error below
  }
  if (digits > 0 && (point || exponent) && i == s.size())
    return Tok::kFloatLit;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    *message = "hexadecimal numbers are not in the language";
  } else {
    *message = "invalid number";
  }
  return Tok::kError;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  LexResult Run() {
    while (true) {
      SkipBlanksAndComments();
      if (!result_.error.empty())
        return std::move(result_);
      if (pos_ >= text_.size()) {
        Push(Tok::kEnd, pos_, pos_);
        return std::move(result_);
      }
      if (!LexToken())
        return std::move(result_);
      // An #include line ends at its newline, so the next line starts fresh.
      if (result_.tokens.back().kind != Tok::kInclude)
        at_line_start_ = false;
    }
  }

 private:
  uint32_t Column(size_t at) const {
    return static_cast<uint32_t>(at - line_start_ + 1);
  }

  void Push(Tok kind, size_t begin, size_t end) {
    result_.tokens.push_back({kind, line_, Column(begin), text_.substr(begin, end - begin)});
  }

  // Ends lexing with a kError token over text_[begin, end).
  bool Fail(size_t begin, size_t end, const char* message) {
    Push(Tok::kError, begin, end);
    result_.error = message;
    return false;
  }

  void NewLine(size_t at) {
    ++line_;
    line_start_ = at + 1;
  }

  // A backslash at the end of a line joins the next line to it in C, even
  // inside a comment, where it can end a line comment later or close a block
  // comment early. The language has no such joins, so they are refused
  // wherever they stand rather than read differently from C. (Outside
  // comments a backslash is no token at all.)
  static constexpr const char* kJoinedLines =
      "a backslash at the end of a line is not in the language";
  bool JoinsLines(size_t at) const {
    if (text_[at] != '\\') {
      return false;
    }
    size_t next = at + 1;
    if (next < text_.size() && text_[next] == '\r') {
      ++next;
    }
    return next < text_.size() && text_[next] == '\n';
  }

  // Skips white space and both kinds of comment. A zero byte or an
  // unterminated comment ends lexing with a fault.
  void SkipBlanksAndComments() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        NewLine(pos_);
        at_line_start_ = true;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
          if (text_[pos_] == '\0') {
            Fail(pos_, pos_ + 1, "a zero byte is not allowed in a definition");
            return;
          }
          if (JoinsLines(pos_)) {
            Fail(pos_, pos_ + 1, kJoinedLines);
            return;
          }
          ++pos_;
        }
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        size_t start = pos_;
        uint32_t start_line = line_;
        size_t start_line_start = line_start_;
        pos_ += 2;
        while (true) {
          if (pos_ + 1 >= text_.size()) {
            line_ = start_line;
            line_start_ = start_line_start;
            Fail(start, start + 2, "unterminated comment");
            return;
          }
          if (text_[pos_] == '*' && text_[pos_ + 1] == '/')
            break;
          if (text_[pos_] == '\0') {
            Fail(pos_, pos_ + 1, "a zero byte is not allowed in a definition");
            return;
          }
          if (JoinsLines(pos_)) {
            Fail(pos_, pos_ + 1, kJoinedLines);
            return;
          }
          if (text_[pos_] == '\n')
            NewLine(pos_);
          ++pos_;
        }
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // Lexes "#include <...>" or "#include "..."", which must stand alone on
  // its line (a comment may follow).
  bool LexInclude() {
    size_t start = pos_;
    size_t i = pos_ + 1;
    auto skip_spaces = [&] {
      while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t'))
        ++i;
    };
    skip_spaces();
    size_t word = i;
    while (i < text_.size() && IsIdentChar(text_[i]))
      ++i;
    if (text_.substr(word, i - word) != "include") {
      return Fail(start, i, "only #include lines may stand before the function");
    }
    skip_spaces();
    char close = 0;
    if (i < text_.size() && text_[i] == '<')
      close = '>';
    if (i < text_.size() && text_[i] == '"')
      close = '"';
    if (close == 0)
      return Fail(start, i, "expected <file> or \"file\" after #include");
    ++i;
    while (i < text_.size() && text_[i] != close) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c < 0x20 || c > 0x7e)
        return Fail(start, i, "unterminated file name in #include");
      ++i;
    }
    if (i >= text_.size())
      return Fail(start, i, "unterminated file name in #include");
    ++i;
    Push(Tok::kInclude, start, i);
    pos_ = i;
    // The rest of the line may hold blanks and comments only.
    uint32_t line = line_;
    SkipBlanksAndComments();
    if (!result_.error.empty())
      return false;
    if (pos_ < text_.size() && line_ == line) {
      return Fail(pos_, pos_ + 1, "unexpected text after #include");
    }
    at_line_start_ = true;
    return true;
  }

  bool LexToken() {
    size_t start = pos_;
    char c = text_[pos_];
    if (c == '#') {
      if (!at_line_start_)
        return Fail(start, start + 1, "'#' is not in the language");
      return LexInclude();
    }
    if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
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
      if (kind == Tok::kError)
        return Fail(start, i, message);
      Push(kind, start, i);
      pos_ = i;
      return true;
    }
    if (IsIdentStart(c)) {
      size_t i = pos_ + 1;
      while (i < text_.size() && IsIdentChar(text_[i]))
        ++i;
      std::string_view word = text_.substr(start, i - start);
      Tok kind = Tok::kIdent;
      for (const Spelling& k : kKeywords) {
        if (k.text == word)
          kind = k.kind;
      }
      for (std::string_view w : kForeignWords) {
        if (w == word)
          return Fail(start, i, "keyword not in the language");
      }
      Push(kind, start, i);
      pos_ = i;
      return true;
    }
    std::string_view rest = text_.substr(pos_);
    for (std::string_view p : kForeignLongPuncts) {
      if (rest.starts_with(p)) {
        return Fail(start, start + p.size(), "operator not in the language");
      }
    }
    for (const Spelling& p : kPuncts) {
      if (rest.starts_with(p.text)) {
        Push(p.kind, start, start + p.text.size());
        pos_ += p.text.size();
        return true;
      }
    }
    for (std::string_view p : kForeignShortPuncts) {
      if (rest.starts_with(p)) {
        return Fail(start, start + p.size(), "operator not in the language");
      }
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u == 0)
      return Fail(start, start + 1, "a zero byte is not allowed in a definition");
    if (u >= 0x80)
      return Fail(start, start + 1, "non-ASCII byte outside a comment");
    if (c == '"')
      return Fail(start, start + 1, "strings are not in the language");
    if (c == '\'')
      return Fail(start, start + 1, "characters are not in the language");
    return Fail(start, start + 1, "unexpected character");
  }

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  bool at_line_start_ = true;
  LexResult result_;
};

}  // namespace

LexResult Lex(std::string_view text) {
  return Lexer(text).Run();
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
