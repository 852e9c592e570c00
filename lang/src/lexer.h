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
};

struct Token {
  Tok kind = Tok::kEnd;
  uint32_t line = 1;
  uint32_t column = 1;
  std::string_view text;
};

struct LexResult {
  std::vector<Token> tokens;  // always ends with one kEnd or kError token
  std::string error;          // the message of the kError token
};

// Splits the whole text. Lexing stops at the first fault, which becomes a
// kError token, so that a parser reaching it reports it in text order.
LexResult Lex(std::string_view text);

// The one format of every refusal: "LINE:COLUMN: message near 'token'", the
// token shown with anything unprintable escaped and long ones cut short. An
// empty token at the end of the text reads "near end of text".
std::string FormatError(uint32_t line, uint32_t column, std::string_view message,
                        std::string_view near, bool at_end = false);

}  // namespace pilang
