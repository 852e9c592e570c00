/*
 * Pins the text protocol down from both ends: tables of messages run through the parsers, and the
 * reply builders are compared with exact strings. A parser reports a refusal as an empty optional,
 * so the tables list refused spellings beside accepted ones. The last test holds replies to
 * kMaxReplyBytes.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace piserver::protocol {
namespace {

// Each value has one accepted spelling, the one printf gives with %d. "01", "+1", "-0" and " 1"
// are therefore refused, although strtol would read them.
TEST(ProtocolTest, DecimalIntAsPrintfWritesIt) {
  struct Row {
    const char* text;
    std::optional<int32_t> value;
  };
  const std::vector<Row> rows = {
      {"0", 0},
      {"7", 7},
      {"1000", 1000},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"01", std::nullopt},
      {"-0", std::nullopt},
      {"-01", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"abc", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseDecimalInt(row.text), row.value) << '"' << row.text << '"';
  }
}

// One blank separates the fields, and a doubled blank or a tab is refused. The version runs from 0
// to 2147483647, while the argument may be negative down to INT32_MIN.
TEST(ProtocolTest, ComputeRequest) {
  struct Row {
    const char* message;
    bool valid;
    int32_t version;
    int32_t argument;
  };
  const std::vector<Row> rows = {
      {"#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE", true, 1, 1000},
      {"#@#COMPUTE pi 0 -5 #@#ENDCOMPUTE", true, 0, -5},
      {"#@#COMPUTE pi 2147483647 -2147483648 #@#ENDCOMPUTE", true, 2147483647, INT32_MIN},
      {"#@#COMPUTE pi 0 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi 0 abc #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi -1 1000 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi 1  1000 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi 1 1000  #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE  pi 1 1000 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi 1 1000 7 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pj 1 1000 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi 1\t1000 #@#ENDCOMPUTE", false, 0, 0},
      {"#@#COMPUTE pi(int N){} #@#ENDCOMPUTE", false, 0, 0},
      {"#@#FUNCTIONDEFINITION pi 0 1000 #@#ENDFUNCTIONDEFINITION", false, 0, 0},
      {"#@#COMPUTE pi #@#ENDCOMPUTE", false, 0, 0},
  };
  for (const Row& row : rows) {
    auto request = ParseComputeRequest(row.message);
    // The fields are compared for accepted rows only, so the zeros in the refused rows carry no
    // meaning.
    ASSERT_EQ(request.has_value(), row.valid) << row.message;
    if (request) {
      EXPECT_EQ(request->version, row.version) << row.message;
      EXPECT_EQ(request->argument, row.argument) << row.message;
    }
  }
}

TEST(ProtocolTest, DefinitionUpload) {
  EXPECT_EQ(ParseDefinitionUpload("#@#FUNCTIONDEFINITION x #@#ENDFUNCTIONDEFINITION"), "x");
  // Each tag owns one blank, so two blanks enclose an empty body. With the single blank of the
  // next check the tags would have to share it, and the parse fails.
  EXPECT_EQ(ParseDefinitionUpload("#@#FUNCTIONDEFINITION  #@#ENDFUNCTIONDEFINITION"), "");
  EXPECT_EQ(ParseDefinitionUpload("#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION"), std::nullopt);
  EXPECT_EQ(ParseDefinitionUpload("#@#FUNCTIONDEFINITIONx #@#ENDFUNCTIONDEFINITION"), std::nullopt);
  EXPECT_EQ(ParseDefinitionUpload("#@#COMPUTE pi(int N){} #@#ENDCOMPUTE"), std::nullopt);
}

TEST(ProtocolTest, Replies) {
  EXPECT_EQ(ResultReply(3.14), "#@#RESULT 3.14 #@#ENDRESULT");
  // The sum needs 17 significant digits to read back as the same double, whereas 3.14 above is
  // written without padding.
  EXPECT_EQ(ResultReply(0.1 + 0.2), "#@#RESULT 0.30000000000000004 #@#ENDRESULT");
  EXPECT_EQ(ResultReply(-2.5e-300), "#@#RESULT -2.5e-300 #@#ENDRESULT");
  EXPECT_EQ(DefinitionRequestReply(12), "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION");
  EXPECT_EQ(EvaluationFailedReply("division by zero"),
            "#@#ERROR Evaluation failed: division by zero #@#ENDERROR");
  // A newline in the reason becomes a question mark, which keeps the reply on one line.
  EXPECT_EQ(EvaluationFailedReply("a\nb"), "#@#ERROR Evaluation failed: a?b #@#ENDERROR");
}

TEST(ProtocolTest, EveryReplyFitsTheClient) {
  std::string failed = EvaluationFailedReply(std::string(2000, 'r'));
  EXPECT_LE(failed.size(), kMaxReplyBytes);
  // However long the reason is, the closing tag must survive, because a reader such as
  // ReceiveReply finds the end of a reply by it.
  EXPECT_TRUE(failed.ends_with(" #@#ENDERROR"));
  // A long case for a double: sign, 17 digits and a three-digit exponent make 24 characters.
  EXPECT_LE(ResultReply(-1.2345678901234567e-307).size(), kMaxReplyBytes);
  EXPECT_LE(DefinitionRequestReply(INT32_MAX).size(), kMaxReplyBytes);
}

}  // namespace
}  // namespace piserver::protocol
