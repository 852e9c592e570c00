// The lexer of the definition language: splits the text into tokens and
// refuses what can be told from the characters alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pilang {

enum class Tok : uint8_t {
  kEnd,
  kError,         // a fault; its message is Lexer::error()
  kHash,          // '#' at the start of a line, which starts a directive
  kDirectiveEnd,  // the line end that ends a directive
  kHeaderName,    // <math.h> after #include (see Lexer::NextHeaderName)
  kStringLit,     // "...", a whole string literal
  kTypedefName,   // a typedef name a header brings (int32_t), from the preprocessor
  kAssert,        // assert of <assert.h>, from the preprocessor
  kIdent,
  kIntLit,
  kFloatLit,
  kInt,
  kLong,
  kDouble,
  kConst,
  kIf,
  kElse,
  kWhile,
  kDo,
  kFor,
  kBreak,
  kContinue,
  kReturn,
  kLParen,
  kRParen,
  kLBrace,
  kRBrace,
  kSemicolon,
  kComma,
  kQuestion,
  kColon,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kPercent,
  kBang,
  kAssign,
  kPlusAssign,
  kMinusAssign,
  kStarAssign,
  kSlashAssign,
  kPercentAssign,
  kPlusPlus,
  kMinusMinus,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAndAnd,
  kOrOr,
  kVoid,
  kAmp,
  kPipe,
  kCaret,
  kTilde,
  kShl,
  kShr,
  kAmpAssign,
  kPipeAssign,
  kCaretAssign,
  kShlAssign,
  kShrAssign,
  kFloat,
  kUnsigned,
  kSigned,
  kShort,
  kBool,
  kSwitch,
  kCase,
  kDefault,
  kGoto,
  kStatic,
  kLBracket,
  kRBracket,
  kSizeof,
};

struct Token {
  Tok kind = Tok::kEnd;
  uint32_t line = 1;
  uint32_t column = 1;
  // Where the token starts in the text. A token that a macro's expansion
  // made has the line, column and offset of the macro's name.
  uint32_t offset = 0;
  std::string_view text;
};

// Splits the text into tokens, handed out one at a time, so that no array of
// the tokens of a whole definition is ever held. A fault becomes a kError
// token, so that a parser reaching it reports it in text order; lexing goes
// on after it, except after a fault inside a comment, which ends the text.
// A '#' at the start of a line starts a directive, which ends at its line
// end with a kDirectiveEnd token.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Lexes from `offset` on, as on the line `line` that starts at
  // `line_start`.
  Lexer(std::string_view text, size_t offset, uint32_t line, size_t line_start)
      : text_(text), pos_(offset), line_(line), line_start_(line_start), at_line_start_(false) {}

  // The next token. After a kEnd token, the same token again.
  Token Next();

  // In a directive, the header name of an #include: "<...>" or "\"...\"" on
  // the line, as one kHeaderName token; otherwise the next token.
  Token NextHeaderName();

  // The message of the last kError token.
  const std::string& error() const {
    return error_;
  }

 private:
  uint32_t Column(size_t at) const;
  void Push(Tok kind, size_t begin, size_t end);
  bool Fail(size_t begin, size_t end, const char* message);
  bool FailAndStop(size_t begin, size_t end, const char* message);
  size_t LineEnd(size_t at) const;
  void SkipLineEnd();
  bool JoinsLines(size_t at) const;
  bool IsTrigraph(size_t at) const;
  bool FaultInComment(size_t at);
  bool SkipLineComment();
  bool SkipBlockComment(int* lines);
  void SkipBlanksAndComments();
  bool LexQuoted();
  bool LexNumber();
  bool LexWord();
  bool LexPunctuation();
  bool LexToken();

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  bool at_line_start_ = true;
  bool in_directive_ = false;
  // Where the line of the directive being lexed ends.
  uint32_t directive_end_ = 0;
  uint32_t directive_end_line_ = 1;
  uint32_t directive_end_column_ = 1;
  bool done_ = false;  // token_ is kEnd, or a fault ended the text
  Token token_;
  std::string error_;
};

// The token that starts `offset` bytes into the text, where an earlier run
// of the lexer found one: lexes it again there. Lets the parser keep four
// bytes for the place of a node and still name its token in a refusal.
Token TokenAt(std::string_view text, size_t offset);

// The one format of every refusal: "LINE:COLUMN: message near 'token'", the
// token shown with anything unprintable escaped and long ones cut short. An
// empty token at the end of the text reads "near end of text".
std::string FormatError(uint32_t line, uint32_t column, std::string_view message,
                        std::string_view near, bool at_end = false);

}  // namespace pilang
