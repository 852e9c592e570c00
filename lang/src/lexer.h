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
  kError,    // the lexer stopped here; its message is LexResult::error
  kInclude,  // a whole #include line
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
  kStringLit,  // "..." on one line; taken only by the output calls in main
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
};

struct Token {
  Tok kind = Tok::kEnd;
  uint32_t line = 1;
  uint32_t column = 1;
  std::string_view text;
};

// Splits the text into tokens, handed out one at a time, so that no array of
// the tokens of a whole definition is ever held. Lexing stops at the first
// fault, which becomes a kError token, so that a parser reaching it reports
// it in text order.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token. After a kEnd or kError token, the same token again.
  Token Next();

  // The message of the kError token, once there is one.
  const std::string& error() const {
    return error_;
  }

 private:
  uint32_t Column(size_t at) const;
  void Push(Tok kind, size_t begin, size_t end);
  bool Fail(size_t begin, size_t end, const char* message);
  size_t LineEnd(size_t at) const;
  void SkipLineEnd();
  bool JoinsLines(size_t at) const;
  bool IsTrigraph(size_t at) const;
  bool FaultInComment(size_t at);
  bool SkipLineComment();
  bool SkipBlockComment(int* lines);
  void SkipBlanksAndComments();
  bool LexInclude();
  bool LexNumber();
  bool LexWord();
  bool LexString();
  bool LexPunctuation();
  bool LexToken();

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  bool at_line_start_ = true;
  bool done_ = false;  // token_ is kEnd or kError
  Token token_;
  std::string error_;
};

// The token that starts `offset` bytes into the text, where an earlier run
// of the lexer found one: lexes the text again up to it. Lets the parser keep
// four bytes for the place of a node and still name its token in a refusal.
Token TokenAt(std::string_view text, size_t offset);

// The one format of every refusal: "LINE:COLUMN: message near 'token'", the
// token shown with anything unprintable escaped and long ones cut short. An
// empty token at the end of the text reads "near end of text".
std::string FormatError(uint32_t line, uint32_t column, std::string_view message,
                        std::string_view near, bool at_end = false);

}  // namespace pilang
