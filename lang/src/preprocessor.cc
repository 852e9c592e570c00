/*
 * Stands between the lexer and the parser: it obeys the directives of the text and replaces
 * macros. Next takes a token from pending_, a stack of tokens waiting to be read again, and reads
 * the text through LexerToken once that stack is empty. Expand pushes a macro's replacement back
 * onto the stack above a mark that enables the macro again, and names that are not replaced leave
 * through Finish. Conditions of #if use the same expansion and then ConditionEvaluator. A fault
 * travels as a kError token whose message waits in error_, so it must be read before the next
 * fault is made.
 */
#include "preprocessor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "literals.h"
#include "parser.h"

namespace pilang {
namespace {

// "#WORD" and the rest of a message, built by append: GCC 12 warns falsely
// (-Wrestrict) on a literal added to a temporary string at -O2.
std::string Spelled(std::string_view word, const char* rest) {
  std::string message(1, '#');
  message.append(word);
  message.append(rest);
  return message;
}

constexpr const char* kReserved =
    "reserved name in C (a keyword, or a macro of the compiler or of a header)";

// Names that C gives a meaning of its own before a definition is read and
// that no header of the language brings: keywords of C23 and the GNU
// dialect, and the compilers' own macros of the GNU dialect (the default of
// gcc and clang).
constexpr std::string_view kReservedNames[] = {
    "nullptr", "constexpr", "typeof", "typeof_unqual", "thread_local", "alignas",
    "alignof", "asm",       "linux",  "unix",          "i386",
};

// Whole families of reserved names too: the constants and classification
// macros of <math.h> that C libraries add beyond those of headers.h (M_PIl,
// FP_INT_UPWARD, ...), and the names C keeps for the compiler and the
// library: two underscores, or an underscore and a capital, at the start.
bool IsReservedName(std::string_view word) {
  for (std::string_view r : kReservedNames) {
    if (word == r) {
      return true;
    }
  }
  // These prefixes also match names that a header of the language brings, so the callers look a
  // name up with FindHeaderName as well before they refuse it.
  if (word.starts_with("M_") || word.starts_with("FP_") || word.starts_with("__")) {
    return true;
  }
  // A lone underscore, or one before a small letter or a digit as in _x, stays free for the
  // definition.
  return word.size() > 1 && word[0] == '_' && word[1] >= 'A' && word[1] <= 'Z';
}

// A compiler defines macros of its own (__GNUC__, __STDC_VERSION__, unix,
// ...) that a test in #if would see: the language has none of them, so a
// group would be taken otherwise than in C. Such a test is refused.
constexpr const char* kCompilerMacro =
    "a macro of the compiler or the system, which the language leaves out, cannot be tested";

// Names in the header table are let through, so a text may test one of them with #ifdef before its
// header is included.
bool IsCompilerMacro(std::string_view name) {
  return IsReservedName(name) && FindHeaderName(name) == nullptr;
}

// Relies on the order of the enumerators of Tok: keywords lie strictly between kAssert and
// kLParen, so a kind added in that range counts as a keyword here.
bool IsKeyword(Tok kind) {
  return kind != Tok::kIdent && kind != Tok::kIntLit && kind != Tok::kFloatLit &&
         kind > Tok::kAssert && kind < Tok::kLParen;
}

// A token a header's table or the preprocessor itself makes, at `at`.
Token Made(Tok kind, std::string_view text, const Token& at) {
  // Starting from a copy of `at` keeps its position, so a fault found later in the made token is
  // reported where the text stands.
  Token t = at;
  t.kind = kind;
  t.text = text;
  return t;
}

// The value of an integer constant expression of #if: C computes it in
// intmax_t, or uintmax_t once an operand is unsigned.
struct Value {
  // One pattern of 64 bits serves both types: -1 is kept as 2^64 - 1, and is_unsigned alone
  // decides how division and ordering read it.
  uint64_t bits = 0;
  bool is_unsigned = false;
  int64_t Signed() const {
    return static_cast<int64_t>(bits);
  }
  bool True() const {
    return bits != 0;
  }
};

// Evaluates the tokens of an #if line, after `defined` and the macros are
// replaced; names left are 0, as in C.
class ConditionEvaluator {
 public:
  // Keeps a reference, so the vector must outlive the evaluator. It must not be empty either,
  // because at() falls back on its last token; Evaluate refuses an empty list first.
  explicit ConditionEvaluator(const std::vector<Token>& tokens) : tokens_(tokens) {}

  bool Run(Value* out) {
    *out = Conditional(true);
    // The descent stops at the first token that cannot continue the expression, so in "1 2" it
    // returns 1 with pos_ on the 2, and only this test refuses the rest.
    if (error_ == nullptr && pos_ < tokens_.size()) {
      Fail("unexpected token in #if");
    }
    return error_ == nullptr;
  }
  const char* error() const {
    return error_;
  }
  const Token& at() const {
    return pos_ < tokens_.size() ? tokens_[pos_] : tokens_.back();
  }

 private:
  Tok Peek() const {
    // The end of the list reads as kDirectiveEnd, which has precedence 0 and starts no operand, so
    // the rules below need no bounds checks of their own.
    return pos_ < tokens_.size() ? tokens_[pos_].kind : Tok::kDirectiveEnd;
  }
  void Fail(const char* why) {
    // Only the first fault is kept; those that follow while the recursion unwinds would be
    // consequences of it.
    if (error_ == nullptr) {
      error_ = why;
    }
  }
  // Counts one level for as long as it is in scope, on every way out. The constructor can only
  // record the fault; the recursion ends because every descent passes through Unary, which returns
  // at once when error_ is set. A pair of parentheses costs two levels, one in Conditional and one
  // in Unary, so 99 pairs around a number reach 2 * 99 + 2 = 200 and a hundredth is refused.
  struct Guard {
    explicit Guard(ConditionEvaluator* e) : e_(e) {
      if (++e_->depth_ > kMaxNesting) {
        e_->Fail("#if expression nested too deeply");
      }
    }
    ~Guard() {
      --e_->depth_;
    }
    ConditionEvaluator* e_;
  };

  Value Conditional(bool evaluate) {
    Guard guard(this);
    Value c = Binary(1, evaluate);
    if (Peek() != Tok::kQuestion || error_ != nullptr) {
      return c;
    }
    ++pos_;
    // Both branches are parsed, since pos_ has to pass them, but only the chosen one is evaluated:
    // "1 ? 2 : 1/0" is 2 and no fault.
    Value a = Conditional(evaluate && c.True());
    if (Peek() != Tok::kColon) {
      Fail("expected ':' in '?:' in #if");
      return c;
    }
    ++pos_;
    Value b = Conditional(evaluate && !c.True());
    Value r = c.True() ? a : b;
    // The type comes from both branches, whichever is chosen: "1 ? -1 : 0u" is unsigned, that is
    // 2^64 - 1, and so greater than 0.
    r.is_unsigned = a.is_unsigned || b.is_unsigned;
    return r;
  }

  // A larger number binds tighter; 0 marks a token that is no binary operator here and ends the
  // operand chain in Binary.
  static int Precedence(Tok kind) {
    switch (kind) {
      case Tok::kOrOr:
        return 1;
      case Tok::kAndAnd:
        return 2;
      case Tok::kEq:
      case Tok::kNe:
        return 6;
      case Tok::kLt:
      case Tok::kLe:
      case Tok::kGt:
      case Tok::kGe:
        return 7;
      case Tok::kPlus:
      case Tok::kMinus:
        return 9;
      case Tok::kStar:
      case Tok::kSlash:
      case Tok::kPercent:
        return 10;
      default:
        return 0;
    }
  }

  // Precedence climbing: reads an operand, then takes operators of precedence `min` or above. The
  // right side is read with p + 1, which makes equal operators group to the left: in 7 - 2 - 1 the
  // right side stops at the second minus, so lhs becomes 5 and then 4.
  Value Binary(int min, bool evaluate) {
    Value lhs = Unary(evaluate);
    while (error_ == nullptr) {
      Tok op = Peek();
      int p = Precedence(op);
      if (p == 0 || p < min) {
        return lhs;
      }
      ++pos_;
      // The right side of && or || is always parsed but is not evaluated when the left side
      // decides, so "0 && 1/0" is 0 without a fault.
      bool right_runs = evaluate;
      if (op == Tok::kAndAnd) {
        right_runs = evaluate && lhs.True();
      } else if (op == Tok::kOrOr) {
        right_runs = evaluate && !lhs.True();
      }
      // Lives for one round of the loop, so a long chain of equal operators uses one level again
      // and again instead of adding up.
      Guard guard(this);
      Value rhs = Binary(p + 1, right_runs);
      lhs = Apply(op, lhs, rhs, evaluate);
    }
    return lhs;
  }

  Value Apply(Tok op, Value x, Value y, bool evaluate) {
    Value r;
    // The result is a signed 0 or 1 even when an operand is unsigned, hence the return before the
    // common type is set.
    if (op == Tok::kAndAnd || op == Tok::kOrOr) {
      r.bits = op == Tok::kAndAnd ? (x.True() && y.True()) : (x.True() || y.True());
      return r;
    }
    // One unsigned operand makes the whole operation unsigned, as in C: -1 < 0u compares 2^64 - 1
    // with 0 and gives 0.
    const bool u = x.is_unsigned || y.is_unsigned;
    r.is_unsigned = u;
    switch (op) {
      // Sum, difference and product have the same low 64 bits for both types; computing them
      // unsigned lets a signed overflow wrap, where int64_t arithmetic would be undefined
      // behaviour.
      case Tok::kPlus:
        r.bits = x.bits + y.bits;
        break;
      case Tok::kMinus:
        r.bits = x.bits - y.bits;
        break;
      case Tok::kStar:
        r.bits = x.bits * y.bits;
        break;
      case Tok::kSlash:
      case Tok::kPercent:
        // An operand that is not evaluated may divide by zero. The value stays 0, but is_unsigned
        // is already set and still counts for the type of an enclosing '?:'.
        if (!evaluate) {
          break;
        }
        if (y.bits == 0) {
          Fail("division by zero in #if");
          break;
        }
        // The smallest int64_t divided by -1 has no int64_t result, and C++ leaves both / and %
        // undefined for it, so that pair is refused before dividing. Unsigned operands have no
        // such case.
        if (u) {
          r.bits = op == Tok::kSlash ? x.bits / y.bits : x.bits % y.bits;
        } else if (x.Signed() == std::numeric_limits<int64_t>::min() && y.Signed() == -1) {
          Fail("integer division overflow in #if");
        } else {
          r.bits = static_cast<uint64_t>(op == Tok::kSlash ? x.Signed() / y.Signed()
                                                           : x.Signed() % y.Signed());
        }
        break;
      default: {
        // The operands were compared in their common type, but the result of a comparison is a
        // signed 0 or 1.
        r.is_unsigned = false;
        bool less = u ? x.bits < y.bits : x.Signed() < y.Signed();
        bool equal = x.bits == y.bits;
        bool result = op == Tok::kEq   ? equal
                      : op == Tok::kNe ? !equal
                      : op == Tok::kLt ? less
                      : op == Tok::kLe ? less || equal
                      : op == Tok::kGt ? !less && !equal
                                       : !less;
        r.bits = result ? 1 : 0;
        break;
      }
    }
    return r;
  }

  Value Unary(bool evaluate) {
    Guard guard(this);
    // Ends the recursion after a fault, the one for nesting among them.
    if (error_ != nullptr) {
      return {};
    }
    Tok kind = Peek();
    if (kind == Tok::kPlus || kind == Tok::kMinus || kind == Tok::kBang) {
      ++pos_;
      Value v = Unary(evaluate);
      // Negation keeps the type, so -1u stays unsigned, while '!' gives a signed 0 or 1.
      if (kind == Tok::kMinus) {
        v.bits = 0 - v.bits;
      } else if (kind == Tok::kBang) {
        v = {v.True() ? 0u : 1u, false};
      }
      return v;
    }
    if (kind == Tok::kLParen) {
      ++pos_;
      Value v = Conditional(evaluate);
      if (Peek() != Tok::kRParen) {
        Fail("expected ')' in #if");
      } else {
        ++pos_;
      }
      return v;
    }
    if (kind == Tok::kIntLit) {
      // The error of ParseLiteral is not looked at, because Evaluate has refused every faulty
      // integer literal before the evaluator runs.
      Literal lit = ParseLiteral(tokens_[pos_].text);
      ++pos_;
      return {lit.bits, lit.type == LitType::kUInt || lit.type == LitType::kULong ||
                            lit.type == LitType::kULongLong};
    }
    if (kind == Tok::kFloatLit) {
      Fail("a floating literal cannot stand in #if");
      return {};
    }
    // Keywords count as 0 like any other name left over, since the preprocessor of C knows no
    // keywords: "#if while" is false rather than a fault.
    if (kind == Tok::kIdent || kind == Tok::kTypedefName || kind == Tok::kAssert ||
        IsKeyword(kind)) {
      ++pos_;
      return {};
    }
    Fail(kind == Tok::kDirectiveEnd ? "expected an expression in #if"
                                    : "this cannot stand in the expression of #if");
    return {};
  }

  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  // The first fault, or null. Once set it also ends the loop of Binary and the descent through
  // Unary.
  const char* error_ = nullptr;
};

}  // namespace

// The budget is used by Charge without a test for null, so it must be given and must live as long
// as this object.
Preprocessor::Preprocessor(std::string_view text, TreeBudget* budget)
    : text_(text), lexer_(text), budget_(budget) {}

// Overwrites error_, so a caller that wants the message of an earlier fault must not make another
// in between.
Token Preprocessor::Fault(const Token& at, std::string message) {
  error_ = std::move(message);
  Token t = at;
  t.kind = Tok::kError;
  return t;
}

// The next token of the text that is read: directives are obeyed here, and
// the tokens of skipped groups dropped, faults among them.
Token Preprocessor::LexerToken() {
  while (true) {
    Token t = lexer_.Next();
    if (t.kind == Tok::kHash) {
      // Only a fault matters in what Directive returns; any other token just says that the line is
      // done, and is dropped.
      Token r = Directive(t);
      if (r.kind == Tok::kError) {
        return r;
      }
      continue;
    }
    // Tested before Active(), so the end of the text is seen inside a skipped group too. The loop
    // would otherwise run on past it.
    if (t.kind == Tok::kEnd) {
      if (!groups_.empty()) {
        Token at = groups_.back().at;
        // Clearing the groups makes this fault come once, at the innermost open #if; the next call
        // returns the end of the text.
        groups_.clear();
        return Fault(at, "#if without #endif");
      }
      return t;
    }
    if (!Active()) {
      continue;
    }
    // Copied so that error_ holds the message of a kError token whether the lexer or this class
    // made it.
    if (t.kind == Tok::kError) {
      error_ = lexer_.error();
    }
    return t;
  }
}

// Gives the next token and acts on the marks it meets on the way. Returns false only at a
// boundary, which it has then removed, and only when asked to stop there; without that, the result
// is always true.
bool Preprocessor::Pull(Pending* out, bool stop_at_boundary) {
  while (!pending_.empty()) {
    Pending p = pending_.back();
    pending_.pop_back();
    if (p.mark == Mark::kEndMacro) {
      // The mark lies under the macro's replacement list, so reaching it means the whole list has
      // been read and the macro may be replaced again.
      p.macro->enabled = true;
      continue;
    }
    if (p.mark == Mark::kBoundary) {
      if (stop_at_boundary) {
        return false;
      }
      continue;
    }
    *out = p;
    return true;
  }
  *out = Pending{};
  // The text is read only when nothing is pending. While an argument or an #if line is expanded,
  // the boundary below its tokens keeps the reading from getting here.
  out->token = LexerToken();
  return true;
}

void Preprocessor::PushBack(const Pending& p) {
  pending_.push_back(p);
}

// Drops what an expansion cut short by a fault left on pending_ above
// `mark`, the macros it disabled enabled again.
void Preprocessor::DropPending(size_t mark) {
  while (pending_.size() > mark) {
    if (pending_.back().mark == Mark::kEndMacro) {
      pending_.back().macro->enabled = true;
    }
    pending_.pop_back();
  }
}

bool Preprocessor::Charge(size_t tokens) {
  return budget_->Charge(tokens * sizeof(Token));
}

// Compares the spelling of the tokens and the names of the parameters; blanks between tokens do
// not count, so "1+2" and "1 + 2" are the same list.
bool Preprocessor::SameMacro(const Macro& a, const Macro& b) const {
  if (a.function_like != b.function_like || a.params != b.params ||
      a.body.size() != b.body.size()) {
    return false;
  }
  for (size_t i = 0; i < a.body.size(); ++i) {
    if (a.body[i].text != b.body[i].text) {
      return false;
    }
  }
  return true;
}

// Replaces the macro `name` names, when it is invoked: its replacement list
// (with the arguments, each expanded on its own first) goes onto pending_,
// to be read again with the macro disabled. Returns false, with *fault a
// kEnd token, when a function-like macro's name has no '(' after it.
bool Preprocessor::Expand(const Pending& name, bool stop_at_boundary, Token* fault) {
  *fault = Token{};
  // The find is not checked: Next and ExpandList call this only for a name they have just found in
  // macros_ and seen enabled.
  Macro& m = macros_.find(name.token.text)->second;
  const Token& at = name.token;
  if (!m.body_error.empty()) {
    // A fault in a replacement list counts where the macro is used, as C
    // reads a replacement list's tokens only then.
    *fault = Fault(at, m.body_error);
    return false;
  }
  if (m.header != nullptr && m.header->kind == NameKind::kFloatValue) {
    // The token's text is the constant's name rather than digits. It is no identifier and so
    // cannot be replaced again, which is why no end mark is pushed.
    PushBack({Made(Tok::kFloatLit, m.header->name, at), Mark::kToken, nullptr, true});
    return true;
  }
  if (m.header != nullptr && m.header->kind == NameKind::kAssert) {
    PushBack({Made(Tok::kAssert, m.header->name, at), Mark::kToken, nullptr, true});
    return true;
  }
  std::vector<Pending> result;
  if (!m.function_like) {
    for (const Token& b : m.body) {
      // Replacement tokens take the position of the invocation, so a fault in them points at the
      // use and not at the #define.
      result.push_back({Made(b.kind, b.text, at)});
    }
  } else {
    Pending open;
    if (!Pull(&open, stop_at_boundary)) {
      // Pull has taken the boundary off, and the loop in ExpandList still needs it to stop, so it
      // goes back. The name then stands as an ordinary token.
      pending_.push_back({Token{}, Mark::kBoundary});
      return false;
    }
    if (open.token.kind != Tok::kLParen) {
      PushBack(open);
      return false;
    }
    // Begins with one empty argument, since n commas separate n + 1 arguments. An empty pair of
    // parentheses thus passes one empty argument, which is dropped below if the macro has no
    // parameters.
    std::vector<std::vector<Pending>> args(1);
    int nesting = 0;
    while (true) {
      Pending a;
      if (!Pull(&a, stop_at_boundary) || a.token.kind == Tok::kEnd) {
        *fault = Fault(at, "unterminated call of the macro '" + std::string(at.text) + "'");
        return false;
      }
      if (a.token.kind == Tok::kError) {
        *fault = a.token;
        return false;
      }
      // Commas inside inner parentheses belong to the argument: f((a, b), c) has two arguments,
      // "(a, b)" and "c".
      if (a.token.kind == Tok::kLParen) {
        ++nesting;
      } else if (a.token.kind == Tok::kRParen) {
        if (nesting == 0) {
          break;
        }
        --nesting;
      } else if (a.token.kind == Tok::kComma && nesting == 0) {
        args.emplace_back();
        continue;
      }
      args.back().push_back(a);
    }
    if (m.params.empty() && args.size() == 1 && args[0].empty()) {
      args.clear();
    }
    if (args.size() != m.params.size()) {
      *fault =
          Fault(at, "the macro '" + std::string(at.text) + "' takes " +
                        std::to_string(m.params.size()) + " argument" +
                        (m.params.size() == 1 ? "" : "s") + ", not " + std::to_string(args.size()));
      return false;
    }
    std::vector<std::vector<Pending>> expanded(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      // The macro itself is still enabled here, so a call of it inside its own argument is
      // replaced: with f(x) as (x+1), f(f(1)) becomes ((1+1)+1). Every argument is expanded once,
      // even one whose parameter the list never uses, so its faults are reported too.
      if (!ExpandList(args[i], &expanded[i], depth_ + 1, fault)) {
        return false;
      }
    }
    for (const Token& b : m.body) {
      auto param = std::find(m.params.begin(), m.params.end(), b.text);
      if (b.kind == Tok::kIdent && param != m.params.end()) {
        // Copies the whole Pending, so a name painted while the argument was expanded stays
        // painted in the replacement list.
        for (Pending p : expanded[static_cast<size_t>(param - m.params.begin())]) {
          p.token.line = at.line;
          p.token.column = at.column;
          p.token.offset = at.offset;
          result.push_back(p);
        }
      } else {
        result.push_back({Made(b.kind, b.text, at)});
      }
    }
  }
  // Macros that each name the next one twice double the tokens at every level, so the list is
  // charged before it is pushed. The added 1 makes an empty list cost something too.
  if (!Charge(result.size() + 1)) {
    *fault = Fault(at, TreeBudget::Refusal());
    return false;
  }
  // The stack is read from its top, so the end mark goes in first and the list after it in
  // reverse, which leaves the list's first token to be read next.
  pending_.push_back({Token{}, Mark::kEndMacro, &m});
  m.enabled = false;
  for (size_t i = result.size(); i-- > 0;) {
    pending_.push_back(result[i]);
  }
  return true;
}

// Expands the tokens of one macro argument on their own, as C does before
// it puts them in the replacement list.
bool Preprocessor::ExpandList(const std::vector<Pending>& in, std::vector<Pending>* out, int depth,
                              Token* fault) {
  // Expand and ExpandList call each other for arguments within arguments, so this bounds their
  // recursion.
  if (depth > kMaxNesting) {
    *fault = Fault(in.empty() ? Token{} : in.front().token,
                   "macro arguments nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return false;
  }
  const int saved = depth_;
  depth_ = depth;
  // Stands below the tokens of the argument, so a macro call in it cannot take its '(' or its
  // arguments from what follows outside.
  pending_.push_back({Token{}, Mark::kBoundary});
  for (size_t i = in.size(); i-- > 0;) {
    pending_.push_back(in[i]);
  }
  Pending p;
  while (Pull(&p, true)) {
    if (p.token.kind == Tok::kIdent && !p.painted) {
      auto it = macros_.find(p.token.text);
      if (it != macros_.end()) {
        if (!it->second.enabled) {
          // Painting lasts: a macro's name met inside its own replacement is never replaced later,
          // even once the macro is enabled again. With x defined as x + 1, x becomes x + 1 and
          // stops there.
          p.painted = true;
        } else if (Expand(p, true, fault)) {
          continue;
        } else if (fault->kind == Tok::kError) {
          // The rest of the expansion is left on pending_. Next and Evaluate clear it with
          // DropPending, which also enables the macros that were disabled.
          depth_ = saved;
          return false;
        }
      }
    }
    out->push_back(p);
  }
  depth_ = saved;
  return true;
}

Token Preprocessor::Next() {
  while (true) {
    Pending p;
    Pull(&p, false);
    if (p.token.kind == Tok::kIdent && !p.painted) {
      auto it = macros_.find(p.token.text);
      if (it != macros_.end()) {
        if (!it->second.enabled) {
          p.painted = true;
        } else {
          Token fault;
          // On success the loop reads the replacement from pending_, so macros within it are
          // replaced in turn. A false result without a fault means a function-like name with no
          // '(' after it, which goes on to Finish.
          if (Expand(p, false, &fault)) {
            continue;
          }
          if (fault.kind == Tok::kError) {
            // What is left of the expansion goes with the fault.
            DropPending(0);
            return fault;
          }
        }
      }
    }
    return Finish(p);
  }
}

// The checks of a name that reaches the parser: the names the headers bring,
// and the reserved names of C.
Token Preprocessor::Finish(const Pending& p) {
  const Token& t = p.token;
  // A painted name is that of a macro met in its own replacement, so it passes as it is, without
  // the checks for headers and reserved names.
  if (t.kind != Tok::kIdent || p.painted) {
    return t;
  }
  if (const HeaderEntry* e = FindHeaderName(t.text)) {
    const std::string name(t.text);
    const std::string header = HeaderName(e->header);
    switch (e->kind) {
      case NameKind::kTypedef:
        // size_t is accepted with the header its table entry names or with <stdlib.h>, as C
        // declares it in more than one header.
        if (Includes(e->header) || (t.text == "size_t" && Includes(Header::kStdlib))) {
          return Made(Tok::kTypedefName, t.text, t);
        }
        return Fault(t, "'" + name + "' needs #include " + header);
      case NameKind::kLeftOut:
        return Fault(t, "'" + name + "' of " + header + " is not in the language (" +
                            std::string(e->body) + ")");
      // Whether the function's header is included is not checked here.
      case NameKind::kFunction:
        return t;
      default:
        // A function-like macro of an included header without its '(' is
        // left to the parser, as C leaves it.
        if (Includes(e->header)) {
          return t;
        }
        return Fault(t, "'" + name + "' needs #include " + header);
    }
  }
  if (IsReservedName(t.text)) {
    return Fault(t, kReserved);
  }
  return t;
}

// Reads the rest of a directive's line into *line; returns its end, or the
// first fault on it (the line read to its end all the same).
Token Preprocessor::DirectiveLine(std::vector<Token>* line) {
  Token fault;
  std::string message;
  while (true) {
    Token t = lexer_.Next();
    if (t.kind == Tok::kDirectiveEnd || t.kind == Tok::kEnd) {
      // Skipping the rest of a line after a fault (line null) keeps that
      // fault's message.
      if (fault.kind == Tok::kError && line != nullptr) {
        return Fault(fault, message);
      }
      return t;
    }
    if (t.kind == Tok::kError && fault.kind != Tok::kError) {
      fault = t;
      // Copied at once, while the lexer still has the message of this fault; the rest of the line
      // is yet to be read.
      message = lexer_.error();
    }
    if (line != nullptr) {
      line->push_back(t);
    }
  }
}

Token Preprocessor::Directive(const Token& hash) {
  ++directives_;
  Token name = lexer_.Next();
  if (name.kind == Tok::kDirectiveEnd || name.kind == Tok::kEnd) {
    return name;  // the null directive
  }
  const std::string_view word = name.text;
  // Compares the spelling and not the kind, because "if" and "else" are also keywords of the
  // language.
  const bool conditional = word == "if" || word == "ifdef" || word == "ifndef" || word == "elif" ||
                           word == "else" || word == "endif";
  if (!Active() && !conditional) {
    DirectiveLine(nullptr);
    return name;
  }
  // Conditionals are followed inside skipped groups too, or an inner #endif would close the outer
  // group.
  if (conditional) {
    std::vector<Token> line;
    Token end = DirectiveLine(&line);
    if (end.kind == Tok::kError && Active()) {
      return end;
    }
    return Conditional(name, line);
  }
  if (name.kind == Tok::kError) {
    // Takes the lexer's message before the rest of the line is read; skipping with a null line
    // leaves error_ alone.
    Token fault = Fault(name, lexer_.error());
    DirectiveLine(nullptr);
    return fault;
  }
  if (word == "include") {
    return Include(name);
  }
  if (word == "define") {
    return Define(name);
  }
  if (word == "undef") {
    std::vector<Token> line;
    Token end = DirectiveLine(&line);
    if (end.kind == Tok::kError) {
      return end;
    }
    if (line.empty() || line[0].kind != Tok::kIdent) {
      return Fault(line.empty() ? end : line[0], "expected a macro name after #undef");
    }
    if (line.size() > 1) {
      return Fault(line[1], "unexpected text after #undef");
    }
    // Undefining a name that is no macro is no fault, as in C: the erase just finds nothing.
    macros_.erase(line[0].text);
    return end;
  }
  DirectiveLine(nullptr);
  (void)hash;
  return Fault(name, "'#" + std::string(word) + "' is not in the language");
}

Token Preprocessor::Include(const Token& at) {
  Token header = lexer_.NextHeaderName();
  if (header.kind != Tok::kHeaderName) {
    Token fault =
        Fault(header.kind == Tok::kDirectiveEnd ? at : header,
              header.kind == Tok::kError ? lexer_.error() : "expected <header> after #include");
    // At kDirectiveEnd the line is already over, and skipping then would swallow the line after
    // it.
    if (header.kind != Tok::kDirectiveEnd) {
      DirectiveLine(nullptr);
    }
    return fault;
  }
  std::vector<Token> rest;
  // The line is read to its end before any check, so each return below leaves the lexer at the
  // start of the next line.
  Token end = DirectiveLine(&rest);
  Header which;
  if (header.text.front() == '"') {
    return Fault(header,
                 "#include \"...\" would read a file: only the built-in headers may be "
                 "included, as <math.h>");
  }
  if (!FindHeader(header.text, &which)) {
    return Fault(header,
                 "only <math.h>, <stdio.h>, <stdlib.h>, <stdint.h>, <stdbool.h>, <float.h>, "
                 "<limits.h> and <assert.h> may be included");
  }
  if (end.kind == Tok::kError) {
    return end;
  }
  if (!rest.empty()) {
    return Fault(rest[0], "unexpected text after #include");
  }
  Token fault;
  DefineHeader(which, &fault);
  if (fault.kind == Tok::kError) {
    return fault;
  }
  return end;
}

// Defines the macros of a header. Including one again changes nothing,
// except that <assert.h> looks at NDEBUG each time, as in C.
void Preprocessor::DefineHeader(Header header, Token* fault) {
  // One bit for each header, so the header with the value 3 sets 8.
  included_ |= 1u << static_cast<unsigned>(header);
  HeaderNames all = AllHeaderNames();
  for (const HeaderEntry* e = all.begin; e != all.end; ++e) {
    // Types, left-out names and functions are no macros; Finish deals with them by looking them up
    // when they reach it.
    if (e->header != header || e->kind == NameKind::kTypedef || e->kind == NameKind::kLeftOut ||
        e->kind == NameKind::kFunction) {
      continue;
    }
    Macro m;
    m.header = e;
    // With NDEBUG defined, assert becomes an ordinary function-like macro whose list does not use
    // its parameter; otherwise Expand turns the name into a kAssert token.
    if (e->kind == NameKind::kAssert && macros_.contains("NDEBUG")) {
      static constexpr std::string_view kParam = "e";
      m.header = nullptr;
      m.function_like = true;
      m.params.push_back(kParam);
      Lexer body("((void)0)");
      for (Token t = body.Next(); t.kind != Tok::kEnd; t = body.Next()) {
        m.body.push_back(t);
      }
    }
    if (!e->params.empty()) {
      m.function_like = true;
      // Cuts the parentheses off and takes what is between them as a single name: "(x)" has 3
      // characters, so substr(1, 1) gives "x".
      m.params.push_back(e->params.substr(1, e->params.size() - 2));
    }
    Lexer body(e->body);
    for (Token t = body.Next(); t.kind != Tok::kEnd; t = body.Next()) {
      if (t.kind == Tok::kError && m.body_error.empty()) {
        m.body_error = body.error();
      }
      m.body.push_back(t);
    }
    auto it = macros_.find(e->name);
    if (it != macros_.end()) {
      // Only a macro made by the text can clash; one from a header is simply replaced. The variant
      // of assert under NDEBUG has a null header as well, hence the exception for its kind.
      if (it->second.header == nullptr && !SameMacro(it->second, m) &&
          e->kind != NameKind::kAssert) {
        std::string message(1, '\'');
        message.append(e->name);
        message.append("' is defined before #include ");
        message.append(HeaderName(header));
        message.append(", which defines it otherwise");
        *fault = Fault(it->second.body.empty() ? Token{} : it->second.body.front(), message);
        return;
      }
      it->second = std::move(m);
      continue;
    }
    // Also reached when the text has removed the name with #undef since an earlier #include.
    macros_.emplace(e->name, std::move(m));
  }
}

Token Preprocessor::Define(const Token& at) {
  Token name = lexer_.Next();
  if (name.kind == Tok::kDirectiveEnd || name.kind == Tok::kEnd) {
    return Fault(at, "expected a macro name after #define");
  }
  // For faults found before the line is read: drops the rest of it, so the next token comes from
  // the following line. The message in error_ survives this.
  auto fail_line = [&](const Token& where, std::string why) {
    Token fault = Fault(where, std::move(why));
    DirectiveLine(nullptr);
    return fault;
  };
  if (name.kind == Tok::kError) {
    return fail_line(name, lexer_.error());
  }
  if (name.kind != Tok::kIdent) {
    return fail_line(name, IsKeyword(name.kind) ? "a keyword cannot be defined as a macro here"
                                                : "expected a macro name after #define");
  }
  // Evaluate treats this name as an operator before any macro is replaced, so a macro of that name
  // could not work in #if.
  if (name.text == "defined") {
    return fail_line(name, "'defined' cannot be defined as a macro");
  }
  // A header's name may be defined when its header is not included (as in
  // #ifndef M_PI / #define M_PI ...); the others of the reserved families
  // may not.
  if (IsReservedName(name.text) && FindHeaderName(name.text) == nullptr) {
    return fail_line(name, kReserved);
  }
  Macro m;
  std::vector<Token> line;
  Token end = DirectiveLine(&line);
  size_t i = 0;
  // In "#define f(x)" the name is at offset 8 with length 1 and the '(' at 9, so f takes a
  // parameter. In "#define f (x)" the '(' is at 10, and f stands for "(x)".
  if (!line.empty() && line[0].kind == Tok::kLParen &&
      line[0].offset == name.offset + name.text.size()) {
    // A '(' right after the name, with no blank between, makes the macro
    // function-like.
    m.function_like = true;
    i = 1;
    if (i < line.size() && line[i].kind == Tok::kRParen) {
      ++i;
    } else {
      while (true) {
        // Also refuses a comma with no name after it, as in f(a,): the loop comes back here and
        // finds ')'.
        if (i >= line.size() || line[i].kind != Tok::kIdent) {
          return Fault(i < line.size() ? line[i] : end, "expected a parameter name");
        }
        if (std::find(m.params.begin(), m.params.end(), line[i].text) != m.params.end()) {
          return Fault(line[i], "parameter named twice");
        }
        m.params.push_back(line[i].text);
        ++i;
        if (i < line.size() && line[i].kind == Tok::kRParen) {
          ++i;
          break;
        }
        if (i >= line.size() || line[i].kind != Tok::kComma) {
          return Fault(i < line.size() ? line[i] : end, "expected ',' or ')' after a parameter");
        }
        ++i;
      }
    }
  }
  for (; i < line.size(); ++i) {
    if (line[i].kind == Tok::kHash) {
      return Fault(line[i], "'#' in a macro is not in the language");
    }
    m.body.push_back(line[i]);
  }
  // Returns before the macro is stored, so a list with a faulty token never gets into macros_.
  if (end.kind == Tok::kError) {
    return end;
  }
  if (!Charge(m.body.size() + m.params.size())) {
    return Fault(name, TreeBudget::Refusal());
  }
  auto it = macros_.find(name.text);
  if (it != macros_.end()) {
    // Defining a macro again with the same list is allowed, as in C, and leaves the first one in
    // place.
    if (!SameMacro(it->second, m)) {
      return Fault(name, "'" + std::string(name.text) +
                             "' redefined with another replacement list (#undef it first)");
    }
    return end;
  }
  macros_.emplace(name.text, std::move(m));
  return end;
}

Token Preprocessor::Conditional(const Token& name, const std::vector<Token>& line) {
  const std::string_view word = name.text;
  const bool active = Active();
  if (word == "if" || word == "ifdef" || word == "ifndef") {
    if (groups_.size() >= static_cast<size_t>(kMaxNesting)) {
      return Fault(name, "#if nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    Group g{name, active};
    bool value = false;
    if (active) {
      if (word == "if") {
        Token fault;
        if (!Evaluate(name, line, &value, &fault)) {
          // The group is opened in spite of the fault, so its #endif finds a partner. With taken
          // set, no #elif or #else of it is read either.
          groups_.push_back(g);
          groups_.back().taken = true;
          groups_.back().skipping = true;
          return fault;
        }
      } else {
        if (line.empty() || line[0].kind != Tok::kIdent) {
          groups_.push_back(g);
          groups_.back().skipping = true;
          return Fault(line.empty() ? name : line[0], "expected a macro name");
        }
        if (IsCompilerMacro(line[0].text) && !macros_.contains(line[0].text)) {
          groups_.push_back(g);
          groups_.back().skipping = true;
          groups_.back().taken = true;
          return Fault(line[0], kCompilerMacro);
        }
        // For #ifndef the right side is false, so the value is true when the name is not a macro.
        value = macros_.contains(line[0].text) == (word == "ifdef");
      }
    }
    // taken says that no later branch may be read, which also holds for a whole group inside a
    // skipped one. For #if 0, #elif 1, #else: taken starts false, the #elif sets it and is read,
    // and the #else finds it set and is skipped.
    g.taken = value || !active;
    // Inside a skipped group value stays false, so the inner group is skipped as well.
    g.skipping = !value;
    groups_.push_back(g);
    return name;
  }
  if (groups_.empty()) {
    return Fault(name, Spelled(word, " without #if"));
  }
  Group& g = groups_.back();
  if (word == "endif") {
    // Closed before the check for extra text, so the fault does not leave the group open.
    groups_.pop_back();
    if (!line.empty()) {
      return Fault(line[0], "unexpected text after #endif");
    }
    return name;
  }
  if (g.in_else) {
    return Fault(name, Spelled(word, " after #else"));
  }
  if (word == "else") {
    g.in_else = true;
    // Uses taken as the earlier branches left it, so it must come before the line that sets it.
    g.skipping = g.taken;
    g.taken = true;
    if (!line.empty() && g.parent_active) {
      return Fault(line[0], "unexpected text after #else");
    }
    return name;
  }
  // #elif
  if (g.taken) {
    // The condition is not evaluated once a branch was taken, so a fault in it goes unreported, as
    // in C.
    g.skipping = true;
    return name;
  }
  bool value = false;
  Token fault;
  if (!Evaluate(name, line, &value, &fault)) {
    g.skipping = true;
    g.taken = true;
    return fault;
  }
  g.skipping = !value;
  g.taken = value;
  return name;
}

bool Preprocessor::Evaluate(const Token& at, std::vector<Token> line, bool* value, Token* fault) {
  static constexpr std::string_view kOne = "1";
  static constexpr std::string_view kZero = "0";
  std::vector<Pending> in;
  for (size_t i = 0; i < line.size(); ++i) {
    // Handled before macros are replaced, since replacement would destroy the operand: with N
    // defined as 5, "defined N" would turn into "defined 5".
    if (line[i].kind == Tok::kIdent && line[i].text == "defined") {
      size_t j = i + 1;
      bool paren = j < line.size() && line[j].kind == Tok::kLParen;
      if (paren) {
        ++j;
      }
      if (j >= line.size() || line[j].kind != Tok::kIdent) {
        *fault = Fault(line[i], "expected a macro name after 'defined'");
        return false;
      }
      bool defined = macros_.contains(line[j].text);
      if (!defined && IsCompilerMacro(line[j].text)) {
        *fault = Fault(line[j], kCompilerMacro);
        return false;
      }
      if (paren) {
        ++j;
        if (j >= line.size() || line[j].kind != Tok::kRParen) {
          *fault = Fault(line[i], "expected ')' after 'defined(NAME'");
          return false;
        }
      }
      in.push_back({Made(Tok::kIntLit, defined ? kOne : kZero, line[i])});
      // The loop's own increment then steps past the operator: for "defined ( N )" at 0 to 3, j
      // ends on 3 and reading goes on at 4.
      i = j;
      continue;
    }
    in.push_back({line[i]});
  }
  std::vector<Pending> expanded;
  const size_t mark = pending_.size();
  // The line is expanded as if it were a macro argument, so a call left open at its end is a fault
  // instead of reading on into the next line.
  if (!ExpandList(in, &expanded, 1, fault)) {
    DropPending(mark);
    return false;
  }
  std::vector<Token> tokens;
  for (const Pending& p : expanded) {
    if (p.token.kind == Tok::kIdent && p.token.text == "defined") {
      *fault = Fault(p.token, "'defined' made by a macro is not in the language");
      return false;
    }
    if (p.token.kind == Tok::kIdent && !p.painted && IsCompilerMacro(p.token.text)) {
      *fault = Fault(p.token, kCompilerMacro);
      return false;
    }
    // Checked for every literal, also in parts that will not be evaluated, so the evaluator can
    // take each literal as valid.
    if (p.token.kind == Tok::kIntLit && ParseLiteral(p.token.text).error != nullptr) {
      *fault = Fault(p.token, ParseLiteral(p.token.text).error);
      return false;
    }
    tokens.push_back(p.token);
  }
  // Also met when the line had only macros with empty lists. The evaluator needs at least one
  // token to place its faults.
  if (tokens.empty()) {
    *fault = Fault(at, "expected an expression after #" + std::string(at.text));
    return false;
  }
  ConditionEvaluator evaluator(tokens);
  Value v;
  if (!evaluator.Run(&v)) {
    *fault = Fault(evaluator.at(), evaluator.error());
    return false;
  }
  *value = v.True();
  return true;
}

}  // namespace pilang
