// The preprocessor: directives, conditional groups and macro expansion,
// between the lexer and the parser. Hands the parser the tokens of the text
// after its directives are obeyed and its macros replaced, one at a time.
//
// What it takes, of C's preprocessor: #include of the built-in headers
// (headers.h; no file is ever opened), #define of object-like and
// function-like macros without '#' and '##', #undef, and #if, #ifdef,
// #ifndef, #elif, #else and #endif on integer constant expressions with
// `defined`. Every token an expansion makes is charged to the tree budget,
// and expansions inside expansions are bounded by the one nesting limit, so
// no macro can blow up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "budget.h"
#include "headers.h"
#include "lexer.h"

namespace pilang {

class Preprocessor {
 public:
  Preprocessor(std::string_view text, TreeBudget* budget);

  // The next token for the parser: never a directive's; a kIdent names no
  // macro. A fault is a kError token, its message error(); the text goes
  // on after it.
  Token Next();

  const std::string& error() const {
    return error_;
  }

  // Whether a directive has been read so far.
  bool ReadDirective() const {
    return directives_ > 0;
  }

  // Whether the text has included the header so far.
  bool Includes(Header header) const {
    return (included_ & (1u << static_cast<unsigned>(header))) != 0;
  }

 private:
  struct Macro {
    std::vector<std::string_view> params;
    std::vector<Token> body;
    bool function_like = false;
    bool enabled = true;                  // false while its own expansion is being read
    const HeaderEntry* header = nullptr;  // the entry of a header's macro
    std::string body_error;               // the first fault in the replacement list
  };

  // A token waiting to be read again: one an expansion made, or one looked
  // at and put back. kEndMacro marks where an expansion ends, kBoundary the
  // end of a macro's argument being expanded on its own.
  enum class Mark : uint8_t { kToken, kEndMacro, kBoundary };
  struct Pending {
    Token token;
    Mark mark = Mark::kToken;
    Macro* macro = nullptr;
    bool painted = false;  // a macro's name met inside its own expansion: never expanded
  };

  struct Group {
    Token at;            // the #if, for the message of a missing #endif
    bool parent_active;  // whether the group around it is read
    bool taken = false;  // whether a branch of it has been read
    bool in_else = false;
    bool skipping = false;  // the branch being read is not
  };

  Token Fault(const Token& at, std::string message);
  Token LexerToken();
  bool Pull(Pending* out, bool stop_at_boundary);
  void PushBack(const Pending& p);
  void DropPending(size_t mark);
  bool Charge(size_t tokens);
  bool Expand(const Pending& name, bool stop_at_boundary, Token* fault);
  bool ExpandList(const std::vector<Pending>& in, std::vector<Pending>* out, int depth,
                  Token* fault);
  Token Finish(const Pending& p);

  Token Directive(const Token& hash);
  Token DirectiveLine(std::vector<Token>* line);
  Token Include(const Token& at);
  Token Define(const Token& at);
  Token Conditional(const Token& name, const std::vector<Token>& line);
  bool Evaluate(const Token& at, std::vector<Token> line, bool* value, Token* fault);
  bool Active() const {
    return groups_.empty() || (groups_.back().parent_active && !groups_.back().skipping);
  }
  void DefineHeader(Header header, Token* fault);
  bool SameMacro(const Macro& a, const Macro& b) const;

  std::string_view text_;
  Lexer lexer_;
  TreeBudget* budget_;
  std::unordered_map<std::string_view, Macro> macros_;
  std::vector<Pending> pending_;  // read from the back
  std::vector<Group> groups_;
  int depth_ = 0;  // arguments being expanded inside one another
  uint32_t included_ = 0;
  uint32_t directives_ = 0;
  std::string error_;
};

}  // namespace pilang
