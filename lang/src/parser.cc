#include "parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "budget.h"
#include "conversion.h"
#include "lexer.h"
#include "literals.h"
#include "preprocessor.h"
#include "sequencing.h"
#include "types.h"

namespace pilang {
namespace {

// Thrown at a fault; caught where the parser recovers (a block's next
// statement, the next function) and kept as a diagnostic.
struct Fault {
  Token at;
  std::string message;
};

// Thrown once the parser has kept kMaxDiagnostics faults, or at a fault
// after which nothing more can be read (the tree budget).
struct Stop {};

struct Variable {
  std::string_view name;
  int32_t slot;
  Type type;
  bool is_const;
  int32_t scope;
  int32_t shadowed;  // the variable of the same name it hides, or -1
  int32_t serial;    // its place among the declarations of its function
  int32_t array;     // its index in Tree::arrays, or -1 for a scalar
};

class Parser {
 public:
  Parser(std::string_view text, Tree* tree, std::vector<Diagnostic>* diagnostics)
      : text_(text),
        pp_(text, &tree_budget_),
        tree_(tree),
        tree_budget_(text.size()),
        diagnostics_(diagnostics) {
    current_ = Lex(&current_error_);
  }

  // Parses the whole text, keeping its faults in the diagnostics.
  void Run() {
    try {
      try {
        ParseDefinition();
      } catch (const Fault& f) {
        Keep(f);
      }
    } catch (const Stop&) {
    }
  }

  void ParseDefinition() {
    if (current_.kind == Tok::kEnd) {
      Fail(current_, consumed_ == 0 && !pp_.ReadDirective() ? "empty definition"
                                                            : "expected the function 'pi'");
    }
    while (current_.kind != Tok::kEnd) {
      try {
        ParseExternal();
      } catch (const Fault& f) {
        // The rest of this function is dropped; the parse goes on at the
        // next one.
        Keep(f);
        function_ = -1;
        switches_stack_.clear();
        Synchronise();
        if (current_.kind == Tok::kRBrace) {
          AdvanceRaw();
        }
      }
    }
    if (!diagnostics_->empty()) {
      return;  // what is missing may be in what was refused
    }
    if (tree_->entry < 0) {
      Fail(Peek(), "the file defines no function 'pi'");
    }
    if (tree_->functions[tree_->entry].body < 0) {
      Fail(Peek(), "pi is declared but never defined");
    }
    for (const Function& f : tree_->functions) {
      if (f.called && f.body < 0) {
        Keep(Fault{Token{Tok::kIdent, f.name_line, f.name_column, f.name_offset, f.name},
                   "'" + std::string(f.name) + "' is called but never defined"});
      }
    }
  }

 private:
  // The type of a declaration or a function: `const` anywhere around one
  // of the type names, or `void` where `allow_void` is set.
  Type ParseSpecifiers(const char* message, bool allow_void, bool* is_const) {
    pending_const_ = false;
    pending_static_ = false;
    while (Peek().kind == Tok::kConst || Peek().kind == Tok::kStatic) {
      (Peek().kind == Tok::kConst ? pending_const_ : pending_static_) = true;
      Advance();
    }
    Type type;
    if (Peek().kind == Tok::kVoid) {
      if (!allow_void) {
        Fail(Peek(), "only functions can be 'void'");
      }
      Advance();
      type = Type::kVoid;
    } else {
      type = ParseTypeName(message);
    }
    while (Peek().kind == Tok::kConst || Peek().kind == Tok::kStatic) {
      (Peek().kind == Tok::kConst ? pending_const_ : pending_static_) = true;
      Advance();
    }
    *is_const = pending_const_;
    return type;
  }

  // One function of the file, declared or defined, after any #include lines.
  void ParseExternal() {
    bool is_const = false;
    Token start = Peek();
    if (!IsTypeStart(start)) {
      Fail(start, tree_->functions.empty() ? "expected the return type 'double', 'int' or 'long'"
                                           : "only functions and comments may stand here");
    }
    Type type = ParseSpecifiers("expected a type after 'const'", /*allow_void=*/true, &is_const);
    bool is_static = pending_static_;
    return_long_long_ = long_long_;
    Token name = Peek();
    if (name.kind != Tok::kIdent) {
      Fail(name, "expected the function name");
    }
    Advance();
    if (Peek().kind != Tok::kLParen) {
      ParseGlobals(type, is_const, is_static, name);
      return;
    }
    ParseFunction(type, name);
  }

  // Constants outside the functions: `const` (or `static const`) with a
  // constant initialiser. A variable there that could change would keep its
  // value from one evaluation to the next.
  void ParseGlobals(Type type, bool is_const, bool is_static, Token name) {
    while (true) {
      if (type == Type::kVoid) {
        Fail(name, "only functions can be 'void'");
      }
      if (!is_const) {
        Fail(name, is_static ? "'static' variables keep values between evaluations: use a local"
                             : "variables outside a function keep their values between "
                               "evaluations: declare it in the function, or make it const");
      }
      if (Peek().kind == Tok::kLBracket) {
        Fail(Peek(),
             "arrays outside a function are not in the language: declare it in the "
             "function");
      }
      if (Peek().kind != Tok::kAssign) {
        Fail(name, "a constant outside a function needs a constant initialiser");
      }
      Advance();
      ResetFunctionState();
      Token at = Peek();
      size_t first = BeginFullExpression();
      int32_t value = Convert(at, ParseAssignment(), type);
      Value v;
      if (!Fold(value, &v)) {
        Fail(at, "a constant outside a function needs a constant initialiser");
      }
      tree_->exprs.resize(first);
      expr_at_.clear();
      if (globals_.count(name.text) != 0 || functions_.count(name.text) != 0) {
        Fail(name, "'" + std::string(name.text) + "' is defined twice");
      }
      globals_.emplace(name.text, Global{type, v});
      if (!Accept(Tok::kComma)) {
        break;
      }
      name = Peek();
      if (name.kind != Tok::kIdent) {
        Fail(name, "expected a variable name");
      }
      Advance();
    }
    Expect(Tok::kSemicolon, "expected ';' after the declaration");
  }

  // The value of a constant expression, as a register of its type holds
  // it; false when the expression is not constant, or its value would be an
  // evaluation error.
  bool Fold(int32_t index, Value* out) const {
    const Expr& e = tree_->exprs[index];
    Value a{.l = 0};
    Value b{.l = 0};
    switch (e.kind) {
      case ExprKind::kLiteral:
        if (e.is_const) {
          return false;  // a named constant
        }
        *out = LiteralValue(e);
        return true;
      case ExprKind::kPlus:
        return Fold(e.a, out);
      case ExprKind::kConvert:
        return Fold(e.a, &a) && ConvertValue(tree_->exprs[e.a].type, e.type, a, out);
      case ExprKind::kNeg:
      case ExprKind::kCompl:
      case ExprKind::kNot: {
        Type t = tree_->exprs[e.a].type;
        if (!Fold(e.a, &a)) {
          return false;
        }
        if (e.kind == ExprKind::kNot) {
          out->l = 0;
          out->i = IsFloating(t) ? (t == Type::kFloat ? a.f == 0.0f : a.d == 0.0)
                   : IsWide(t)   ? a.l == 0
                                 : a.i == 0;
          return true;
        }
        *out = Value{.l = 0};
        if (t == Type::kDouble) {
          out->d = -a.d;
        } else if (t == Type::kFloat) {
          out->f = -a.f;
        } else if (IsWide(t)) {
          out->ul = e.kind == ExprKind::kNeg ? 0 - a.ul : ~a.ul;
        } else {
          out->u = e.kind == ExprKind::kNeg ? 0 - a.u : ~a.u;
        }
        return true;
      }
      case ExprKind::kConditional:
        if (!Fold(e.a, &a)) {
          return false;
        }
        return Truth(tree_->exprs[e.a].type, a) ? Fold(e.b, out) : Fold(e.c, out);
      case ExprKind::kAnd:
      case ExprKind::kOr: {
        if (!Fold(e.a, &a)) {
          return false;
        }
        bool left = Truth(tree_->exprs[e.a].type, a);
        *out = Value{.l = 0};
        if (left != (e.kind == ExprKind::kAnd)) {
          out->i = left;
          return true;
        }
        if (!Fold(e.b, &b)) {
          return false;
        }
        out->i = Truth(tree_->exprs[e.b].type, b);
        return true;
      }
      case ExprKind::kBinary:
        break;
      default:
        return false;
    }
    if (!Fold(e.a, &a) || !Fold(e.b, &b)) {
      return false;
    }
    return FoldBinary(e.op, e.operand_type, a, b, out);
  }

  static bool Truth(Type t, Value v) {
    return t == Type::kDouble  ? v.d != 0.0
           : t == Type::kFloat ? v.f != 0.0f
           : IsWide(t)         ? v.l != 0
                               : v.i != 0;
  }

  // One binary operation on constants of type t, as the evaluator does it.
  static bool FoldBinary(BinOp op, Type t, Value a, Value b, Value* out) {
    *out = Value{.l = 0};
    if (IsFloating(t)) {
      double x = t == Type::kFloat ? a.f : a.d;
      double y = t == Type::kFloat ? b.f : b.d;
      double r = 0;
      switch (op) {
        case BinOp::kAdd:
          r = x + y;
          break;
        case BinOp::kSub:
          r = x - y;
          break;
        case BinOp::kMul:
          r = x * y;
          break;
        case BinOp::kDiv:
          r = x / y;
          break;
        case BinOp::kEq:
          out->i = x == y;
          return true;
        case BinOp::kNe:
          out->i = x != y;
          return true;
        case BinOp::kLt:
          out->i = x < y;
          return true;
        case BinOp::kLe:
          out->i = x <= y;
          return true;
        case BinOp::kGt:
          out->i = x > y;
          return true;
        case BinOp::kGe:
          out->i = x >= y;
          return true;
        default:
          return false;
      }
      // A float's operation rounds to float once: the double result of
      // two floats is exact for + - * and correctly rounded for /, so
      // rounding it again gives the float operation's own result.
      if (t == Type::kFloat) {
        out->f = static_cast<float>(r);
      } else {
        out->d = r;
      }
      return true;
    }
    bool wide = IsWide(t);
    bool is_unsigned = IsUnsigned(t);
    int bits = wide ? 64 : 32;
    uint64_t x = wide ? a.ul : is_unsigned ? a.u : static_cast<uint64_t>(int64_t{a.i});
    uint64_t y = wide ? b.ul : is_unsigned ? b.u : static_cast<uint64_t>(int64_t{b.i});
    auto sx = static_cast<int64_t>(x);
    auto sy = static_cast<int64_t>(y);
    uint64_t r = 0;
    auto compare = [&](bool v) {
      out->i = v;
      return true;
    };
    switch (op) {
      case BinOp::kAdd:
        r = x + y;
        break;
      case BinOp::kSub:
        r = x - y;
        break;
      case BinOp::kMul:
        r = x * y;
        break;
      case BinOp::kDiv:
      case BinOp::kMod: {
        if (y == 0 || (!is_unsigned && sy == -1 &&
                       sx == (wide ? std::numeric_limits<int64_t>::min()
                                   : std::numeric_limits<int32_t>::min()))) {
          return false;
        }
        if (is_unsigned) {
          r = op == BinOp::kDiv ? x / y : x % y;
        } else {
          r = static_cast<uint64_t>(op == BinOp::kDiv ? sx / sy : sx % sy);
        }
        break;
      }
      case BinOp::kAnd:
        r = x & y;
        break;
      case BinOp::kOr:
        r = x | y;
        break;
      case BinOp::kXor:
        r = x ^ y;
        break;
      case BinOp::kShl:
      case BinOp::kShr: {
        int64_t count = b.l;  // a shift's count is a long
        if (count < 0 || count >= bits || (op == BinOp::kShl && !is_unsigned && sx < 0)) {
          return false;
        }
        r = op == BinOp::kShl ? x << count
            : is_unsigned     ? x >> count
                              : static_cast<uint64_t>(sx >> count);
        break;
      }
      case BinOp::kEq:
        return compare(x == y);
      case BinOp::kNe:
        return compare(x != y);
      case BinOp::kLt:
        return compare(is_unsigned ? x < y : sx < sy);
      case BinOp::kLe:
        return compare(is_unsigned ? x <= y : sx <= sy);
      case BinOp::kGt:
        return compare(is_unsigned ? x > y : sx > sy);
      case BinOp::kGe:
        return compare(is_unsigned ? x >= y : sx >= sy);
    }
    if (wide) {
      out->ul = r;
    } else {
      out->u = static_cast<uint32_t>(r);
    }
    return true;
  }

  // The parameter list, the prototype's ';' or the body of a function.
  void ParseFunction(Type return_type, const Token& name) {
    bool is_pi = name.text == "pi";
    bool is_main = name.text == "main";
    for (const char* math : kMathNames) {
      if (name.text == math) {
        Fail(name, "'" + std::string(name.text) +
                       "' is a function of the C library: choose another name");
      }
    }
    if (IsOutputFunction(name.text)) {
      Fail(name,
           "'" + std::string(name.text) + "' is a function of the C library: choose another name");
    }
    if (is_pi && return_type != Type::kDouble && return_type != Type::kInt &&
        return_type != Type::kLong) {
      Fail(name, "pi must return 'double', 'int' or 'long'");
    }
    if (is_main && return_type != Type::kInt) {
      Fail(name, "main must return 'int'");
    }
    Advance();  // (
    ResetFunctionState();
    int32_t scope = OpenScope();
    std::vector<Type> params;
    std::vector<Token> names;
    std::vector<Token> unnamed;  // where a parameter's name is missing
    bool main_argv = false;      // main(int argc, char *argv[]), which is never run
    // The types as spelled: long and long long are one type here, but two
    // incompatible types in C, which a prototype and its definition must
    // agree on.
    std::vector<uint8_t> spelled;
    const uint8_t spelled_return =
        static_cast<uint8_t>(static_cast<uint8_t>(return_type) | (return_long_long_ ? 0x80 : 0));
    if (Peek().kind == Tok::kVoid && PeekNextKind() == Tok::kRParen) {
      Advance();
    } else if (Peek().kind != Tok::kRParen) {
      do {
        if (is_pi && !params.empty()) {
          Fail(previous_, "pi takes exactly one parameter");
        }
        if (is_main && params.size() == 1 && params[0] == Type::kInt && MainArgv()) {
          main_argv = true;
          break;
        }
        Token type_token = Peek();
        if (Peek().kind == Tok::kVoid) {
          Fail(type_token, "a parameter cannot be 'void'");
        }
        bool is_const = false;
        Type type = ParseSpecifiers("expected the parameter's type", false, &is_const);
        spelled.push_back(Spelled(type));
        if (is_pi && type != Type::kInt && type != Type::kLong) {
          Fail(type_token, "the parameter must be of type 'int' or 'long'");
        }
        params.push_back(type);
        Token param = Peek();
        if (param.kind == Tok::kStar || param.kind == Tok::kLBracket ||
            (param.kind == Tok::kIdent && PeekNextKind() == Tok::kLBracket)) {
          Fail(param.kind == Tok::kIdent ? PeekNext() : param,
               "pointers and arrays as parameters are not in the language: pass the values");
        }
        if (param.kind == Tok::kIdent) {
          Advance();
          names.push_back(param);
          Declare(param, type, is_const);
        } else {
          unnamed.push_back(param);
        }
      } while (Accept(Tok::kComma));
    }
    if (is_pi && params.size() != 1) {
      Fail(Peek(), "pi takes exactly one parameter");
    }
    if (is_main && !params.empty() && !main_argv) {
      Fail(previous_, "main takes no parameters here: write 'int main(void)'");
    }
    Expect(Tok::kRParen, "expected ')' after the parameters");
    int32_t index = DeclareFunction(name, return_type, params, spelled, spelled_return);
    Function* f = &tree_->functions[index];
    if (Accept(Tok::kSemicolon)) {
      CloseScope(scope);
      return;
    }
    if (Peek().kind != Tok::kLBrace) {
      Fail(Peek(), "expected '{' to open the function body, or ';' after a prototype");
    }
    if (f->body >= 0) {
      Fail(name, "'" + std::string(name.text) + "' is defined twice");
    }
    if (!unnamed.empty()) {
      Fail(unnamed[0], "expected the parameter's name");
    }
    f->name = name.text;
    f->name_line = name.line;
    f->name_column = name.column;
    f->name_offset = name.offset;
    f->is_main = is_main;
    function_ = index;
    // The body's outermost block shares the parameters' scope, as in C.
    const size_t faults_before = diagnostics_->size();
    int32_t body = ParseBlock(/*new_scope=*/false);
    Token closing = previous_;
    CloseScope(scope);
    // A return statement refused in the body counts as one.
    if (is_pi && !has_return_ && diagnostics_->size() == faults_before) {
      Fail(closing, "pi has no return statement");
    }
    CheckLabels();
    f = &tree_->functions[index];
    f->body = body;
    f->slot_count = max_slots_;
    f->label_count = static_cast<int32_t>(labels_.size());
    function_ = -1;
  }

  // Steps over main's second parameter when it is `char **NAME` or
  // `char *NAME[]`: main is never run, and its arguments are the only
  // place a definition may name char or a pointer, unused. The lexer has
  // refused `char` as a word of C the language leaves out; that refusal is
  // dropped here. NAME stays undeclared.
  bool MainArgv() {
    if (current_.kind != Tok::kError || current_.text != "char") {
      return false;
    }
    AdvanceRaw();
    Expect(Tok::kStar, "expected 'char **argv' or 'char *argv[]'");
    bool twice = Accept(Tok::kStar);
    Expect(Tok::kIdent, "expected 'char **argv' or 'char *argv[]'");
    if (!twice) {
      Expect(Tok::kLBracket, "expected 'char **argv' or 'char *argv[]'");
      Expect(Tok::kRBracket, "expected 'char **argv' or 'char *argv[]'");
    }
    if (Peek().kind != Tok::kRParen) {
      Fail(Peek(), "expected ')' after main's parameters");
    }
    return true;
  }

  void ResetFunctionState() {
    vars_.clear();
    visible_.clear();
    scope_marks_.clear();
    next_slot_ = 0;
    max_slots_ = 0;
    has_return_ = false;
    loops_ = 0;
    switches_ = 0;
    labels_.clear();
    label_names_.clear();
    label_numbers_.clear();
    next_serial_ = 0;
    array_elements_ = 0;
  }

  // Refuses a goto to a label the function does not have.
  void CheckLabels() {
    for (size_t k = 0; k < labels_.size(); ++k) {
      if (!labels_[k].defined) {
        Fail(labels_[k].pending.empty() ? label_names_[k] : labels_[k].pending[0].at,
             "label '" + std::string(label_names_[k].text) + "' is not defined in this function");
      }
    }
  }

  // Registers a declaration of a function, or checks it against the one
  // before; returns its index.
  uint8_t Spelled(Type type) const {
    return static_cast<uint8_t>(static_cast<uint8_t>(type) | (long_long_ ? 0x80 : 0));
  }

  int32_t DeclareFunction(const Token& name, Type return_type, const std::vector<Type>& params,
                          const std::vector<uint8_t>& spelled, uint8_t spelled_return) {
    auto it = functions_.find(name.text);
    if (it != functions_.end()) {
      const Function& f = tree_->functions[it->second];
      const Spelling& was = spellings_[it->second];
      if (f.return_type != return_type || f.params != params || was.params != spelled ||
          was.result != spelled_return) {
        Fail(name, "conflicting types for '" + std::string(name.text) + "'");
      }
      return it->second;
    }
    if (tree_->functions.size() >= static_cast<size_t>(kMaxFunctions)) {
      Fail(name, "more than " + std::to_string(kMaxFunctions) + " functions");
    }
    Function f;
    f.name = name.text;
    f.return_type = return_type;
    f.params = params;
    f.name_line = name.line;
    f.name_column = name.column;
    f.name_offset = name.offset;
    tree_->functions.push_back(std::move(f));
    spellings_.push_back({spelled, spelled_return});
    auto index = static_cast<int32_t>(tree_->functions.size()) - 1;
    functions_.emplace(name.text, index);
    if (name.text == "pi") {
      tree_->entry = index;
    }
    return index;
  }

  static bool IsOutputFunction(std::string_view name) {
    return name == "printf" || name == "puts" || name == "putchar";
  }

  // Whether the body being read is main's (a constant's initialiser
  // outside the functions is in no function).
  bool InMain() const {
    return function_ >= 0 && tree_->functions[function_].is_main;
  }

  const Function& CurrentFunction() const {
    return tree_->functions[function_];
  }

  // The one guard of nesting depth, entered at every recursive rule.
  class Nest {
   public:
    explicit Nest(Parser* p) : p_(p) {
      if (++p_->depth_ > kMaxNesting) {
        p_->Fail(p_->Peek(), "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
      }
    }
    ~Nest() {
      --p_->depth_;
    }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser* p_;
  };

  [[noreturn]] void Fail(const Token& at, std::string message) {
    throw Fault{at, message};
  }

  // Keeps a fault as a diagnostic; stops the parse at the last one kept, and
  // at an exceeded tree budget, after which every node would be refused too.
  void Keep(const Fault& f) {
    if (!diagnostics_->empty() && diagnostics_->back().offset == f.at.offset &&
        diagnostics_->back().message == f.message) {
      return;
    }
    // A name refused for what it is (undeclared, or needing its header) is
    // reported once, as compilers do, not at each of its uses.
    if (f.message.starts_with("undeclared variable") ||
        f.message.find("' needs #include <") != std::string::npos) {
      for (const Diagnostic& earlier : *diagnostics_) {
        if (earlier.message == f.message && earlier.near == f.at.text) {
          return;
        }
      }
    }
    Diagnostic d;
    d.line = f.at.line;
    d.column = f.at.column;
    d.offset = f.at.offset;
    d.message = f.message;
    d.near = std::string(f.at.text);
    d.at_end = f.at.kind == Tok::kEnd;
    diagnostics_->push_back(std::move(d));
    if (diagnostics_->size() >= kMaxDiagnostics || f.message == TreeBudget::Refusal()) {
      throw Stop{};
    }
  }

  // The next token of the preprocessor; a fault's message in *error.
  Token Lex(std::string* error) {
    Token t = pp_.Next();
    if (t.kind == Tok::kError) {
      *error = pp_.error();
    }
    return t;
  }

  // Whether a statement or declaration can start at this token: where the
  // parse can go on after a statement cut short before it.
  static bool StartsStatement(Tok kind) {
    switch (kind) {
      case Tok::kIf:
      case Tok::kWhile:
      case Tok::kDo:
      case Tok::kFor:
      case Tok::kReturn:
      case Tok::kBreak:
      case Tok::kContinue:
      case Tok::kLBrace:
      case Tok::kRBrace:
      case Tok::kInt:
      case Tok::kLong:
      case Tok::kDouble:
      case Tok::kConst:
        return true;
      default:
        return false;
    }
  }

  // The hint of a misspelt name: a variable in scope a letter or two away,
  // or a keyword (`retrun x;`).
  std::string SpellingHint(std::string_view name) const {
    std::string_view best;
    if (name.size() <= 2) {
      return "";  // too short for a guess
    }
    size_t best_distance = name.size() <= 4 ? 1 : 2;
    static constexpr std::string_view kKeywordsToHint[] = {
        "return", "double", "float", "unsigned", "signed", "short", "long",    "const",
        "while",  "for",    "break", "continue", "switch", "case",  "default", "static",
    };
    auto consider = [&](std::string_view candidate) {
      size_t d = EditDistance(name, candidate, best_distance);
      if (d <= best_distance && d > 0 && (best.empty() || d < best_distance)) {
        best = candidate;
        best_distance = d;
      }
    };
    for (const Variable& v : vars_) {
      consider(v.name);
    }
    for (std::string_view k : kKeywordsToHint) {
      consider(k);
    }
    if (best.empty()) {
      return "";
    }
    return "; did you mean '" + std::string(best) + "'?";
  }

  // The hint of a misspelt function: a library function or one of the
  // file's a letter or two away.
  std::string FunctionHint(std::string_view name) const {
    if (name.size() <= 2) {
      return "";
    }
    std::string_view best;
    size_t best_distance = name.size() <= 4 ? 1 : 2;
    auto consider = [&](std::string_view candidate) {
      size_t d = EditDistance(name, candidate, best_distance);
      if (d <= best_distance && d > 0 && (best.empty() || d < best_distance)) {
        best = candidate;
        best_distance = d;
      }
    };
    for (const char* math : kMathNames) {
      consider(math);
    }
    for (const auto& [function, index] : functions_) {
      consider(function);
    }
    if (best.empty()) {
      return "";
    }
    return "; did you mean '" + std::string(best) + "'?";
  }

  // The edit distance of a and b (insertions, deletions, substitutions),
  // or more than `limit` when it exceeds it.
  static size_t EditDistance(std::string_view a, std::string_view b, size_t limit) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit ||
        a.size() > 64 || b.size() > 64) {
      return limit + 1;
    }
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
      row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
        diagonal = up;
      }
    }
    return row[b.size()];
  }

  // After a fault, skips to where the parse can go on: past the next ';',
  // or up to the '}' that closes the block being read (skipping whole inner
  // blocks), or the end. Lexer faults met on the way are kept too. A fault
  // at a token that starts a statement, after the failed statement's own
  // first token, resumes right there (a missing ';' before 'for').
  void Synchronise(uint32_t statement_start) {
    if (current_.kind != Tok::kError && StartsStatement(current_.kind) &&
        current_.offset != statement_start) {
      return;
    }
    Synchronise();
  }

  void Synchronise() {
    int braces = 0;
    while (true) {
      if (current_.kind == Tok::kError) {
        Keep(Fault{current_, current_error_});
        AdvanceRaw();
        continue;
      }
      switch (current_.kind) {
        case Tok::kEnd:
          return;
        case Tok::kSemicolon:
          if (braces == 0) {
            AdvanceRaw();
            return;
          }
          break;
        case Tok::kLBrace:
          ++braces;
          break;
        case Tok::kRBrace:
          if (braces == 0) {
            return;
          }
          if (--braces == 0) {
            AdvanceRaw();
            return;
          }
          break;
        default:
          break;
      }
      AdvanceRaw();
    }
  }

  // The current token. A lexer fault is reported when the parser reaches it.
  const Token& Peek() {
    if (current_.kind == Tok::kError) {
      Fail(current_, current_error_);
    }
    return current_;
  }

  // The token after the current one.
  const Token& PeekNext() {
    PeekNextKind();
    return Peek().kind == Tok::kEnd ? current_ : next_;
  }

  // The kind of the token after the current one.
  Tok PeekNextKind() {
    if (Peek().kind == Tok::kEnd) {
      return Tok::kEnd;
    }
    if (!has_next_) {
      next_ = Lex(&next_error_);
      has_next_ = true;
    }
    if (next_.kind == Tok::kError) {
      Fail(next_, next_error_);
    }
    return next_.kind;
  }

  // Steps over the current token, which the parser has looked at.
  void Advance() {
    AdvanceRaw();
    ++consumed_;
  }

  void AdvanceRaw() {
    if (current_.kind == Tok::kEnd) {
      return;
    }
    if (recording_ && assert_tokens_.size() < kMaxRecorded) {
      assert_tokens_.push_back(current_.text);
    }
    previous_ = current_;
    if (has_next_) {
      current_ = next_;
      current_error_ = std::move(next_error_);
      has_next_ = false;
    } else {
      current_ = Lex(&current_error_);
    }
  }

  bool Accept(Tok kind) {
    if (Peek().kind != kind) {
      return false;
    }
    Advance();
    return true;
  }

  Token Expect(Tok kind, const char* message) {
    Token t = Peek();
    if (t.kind != kind) {
      Fail(t, message);
    }
    Advance();
    return t;
  }

  static bool IsTypeKeyword(Tok kind) {
    return kind == Tok::kInt || kind == Tok::kLong || kind == Tok::kDouble || kind == Tok::kFloat ||
           kind == Tok::kShort || kind == Tok::kSigned || kind == Tok::kUnsigned ||
           kind == Tok::kBool;
  }

  // Whether the token starts a type: a type keyword, `const`, `void`, or a
  // typedef name of a header (the preprocessor tells them).
  static bool IsTypeStart(const Token& t) {
    if (IsTypeKeyword(t.kind) || t.kind == Tok::kConst || t.kind == Tok::kVoid ||
        t.kind == Tok::kStatic) {
      return true;
    }
    return t.kind == Tok::kTypedefName;
  }

  // The type names of <stdint.h> (and size_t) in the language, as glibc
  // defines them on a 64-bit machine; *out is their type.
  static bool StdintType(std::string_view name, Type* out) {
    struct Named {
      std::string_view name;
      Type type;
    };
    static constexpr Named kNames[] = {
        {"int16_t", Type::kShort},       {"uint16_t", Type::kUShort},
        {"int32_t", Type::kInt},         {"uint32_t", Type::kUInt},
        {"int64_t", Type::kLong},        {"uint64_t", Type::kULong},
        {"int_least16_t", Type::kShort}, {"uint_least16_t", Type::kUShort},
        {"int_least32_t", Type::kInt},   {"uint_least32_t", Type::kUInt},
        {"int_least64_t", Type::kLong},  {"uint_least64_t", Type::kULong},
        {"int_fast16_t", Type::kLong},   {"uint_fast16_t", Type::kULong},
        {"int_fast32_t", Type::kLong},   {"uint_fast32_t", Type::kULong},
        {"int_fast64_t", Type::kLong},   {"uint_fast64_t", Type::kULong},
        {"intmax_t", Type::kLong},       {"uintmax_t", Type::kULong},
        {"size_t", Type::kULong},
    };
    for (const Named& n : kNames) {
      if (n.name == name) {
        *out = n.type;
        return true;
      }
    }
    return false;
  }

  // The type keywords of one declaration, in any order, as C combines them.
  Type ParseTypeName(const char* message) {
    long_long_ = false;
    Token first = Peek();
    Type named;
    if (first.kind == Tok::kTypedefName && StdintType(first.text, &named)) {
      Advance();
      return named;
    }
    if (first.kind == Tok::kTypedefName &&
        (first.text == "int8_t" || first.text == "uint8_t" || first.text == "int_least8_t" ||
         first.text == "uint_least8_t" || first.text == "int_fast8_t" ||
         first.text == "uint_fast8_t")) {
      Fail(first, "'" + std::string(first.text) +
                      "' is a character type, which the language leaves out: use int16_t or int");
    }
    if (first.kind == Tok::kTypedefName) {
      Fail(first, "the type '" + std::string(first.text) + "' is not in the language");
    }
    if (!IsTypeKeyword(first.kind)) {
      Fail(first, message);
    }
    int ints = 0, longs = 0, shorts = 0, signs = 0, unsigneds = 0, doubles = 0, floats = 0,
        bools = 0;
    Token last = first;
    while (IsTypeKeyword(Peek().kind) || Peek().kind == Tok::kConst ||
           Peek().kind == Tok::kStatic) {
      Token t = Peek();
      Advance();
      switch (t.kind) {
        case Tok::kConst:
          pending_const_ = true;
          continue;
        case Tok::kStatic:
          pending_static_ = true;
          continue;
        case Tok::kInt:
          ++ints;
          break;
        case Tok::kLong:
          ++longs;
          break;
        case Tok::kShort:
          ++shorts;
          break;
        case Tok::kSigned:
          ++signs;
          break;
        case Tok::kUnsigned:
          ++unsigneds;
          break;
        case Tok::kDouble:
          ++doubles;
          break;
        case Tok::kFloat:
          ++floats;
          break;
        default:
          ++bools;
          break;
      }
      last = t;
      bool integer = ints + longs + shorts + signs + unsigneds > 0;
      if (doubles == 1 && longs > 0) {
        Fail(t,
             "'long double' is not in the language: its precision differs from machine to "
             "machine; use double");
      }
      if (ints > 1 || longs > 2 || shorts > 1 || (shorts > 0 && longs > 0) || signs > 1 ||
          unsigneds > 1 || (signs > 0 && unsigneds > 0) || doubles > 1 || floats > 1 || bools > 1 ||
          (doubles + floats + bools > 0 && integer) || doubles + floats + bools > 1) {
        Fail(t, "two types in one declaration");
      }
    }
    (void)last;
    if (doubles > 0) {
      return Type::kDouble;
    }
    if (floats > 0) {
      return Type::kFloat;
    }
    if (bools > 0) {
      return Type::kBool;
    }
    if (shorts > 0) {
      return unsigneds > 0 ? Type::kUShort : Type::kShort;
    }
    long_long_ = longs == 2;
    if (longs > 0) {
      return unsigneds > 0 ? Type::kULong : Type::kLong;
    }
    return unsigneds > 0 ? Type::kUInt : Type::kInt;
  }

  // ---- scopes

  int32_t OpenScope() {
    scope_marks_.push_back({static_cast<int32_t>(vars_.size()), next_slot_});
    return static_cast<int32_t>(scope_marks_.size());
  }

  void CloseScope(int32_t scope) {
    auto [var_mark, slot_mark] = scope_marks_[scope - 1];
    while (static_cast<int32_t>(vars_.size()) > var_mark) {
      const Variable& v = vars_.back();
      if (v.shadowed >= 0) {
        visible_[v.name] = v.shadowed;
      } else {
        visible_.erase(v.name);
      }
      vars_.pop_back();
    }
    next_slot_ = slot_mark;
    scope_marks_.pop_back();
  }

  int32_t CurrentScope() const {
    return static_cast<int32_t>(scope_marks_.size());
  }

  int32_t Declare(const Token& name, Type type, bool is_const, int32_t length = 0) {
    auto it = visible_.find(name.text);
    int32_t shadowed = -1;
    if (it != visible_.end()) {
      if (vars_[it->second].scope == CurrentScope()) {
        Fail(name, "variable declared twice in the same scope");
      }
      shadowed = it->second;
    }
    if (next_slot_ + std::max(length, 1) > kMaxVariables) {
      Fail(name, "too many variables alive at once");
    }
    int32_t slot = next_slot_;
    next_slot_ += std::max(length, 1);
    if (next_slot_ > max_slots_) {
      max_slots_ = next_slot_;
    }
    int32_t array = -1;
    if (length > 0) {
      array = static_cast<int32_t>(tree_->arrays.size());
      tree_->arrays.push_back({slot, length, 0, type, is_const});
    }
    vars_.push_back(
        {name.text, slot, type, is_const, CurrentScope(), shadowed, next_serial_++, array});
    visible_[name.text] = static_cast<int32_t>(vars_.size()) - 1;
    return slot;
  }

  const Variable* Lookup(std::string_view name) const {
    auto it = visible_.find(name);
    return it == visible_.end() ? nullptr : &vars_[it->second];
  }

  // ---- tree building

  // The operands of a node, by its kind (the fields they sit in are shared
  // with others).
  static std::array<int32_t, 3> Operands(const Expr& e) {
    switch (e.kind) {
      case ExprKind::kLiteral:
      case ExprKind::kVar:
      case ExprKind::kPreInc:
      case ExprKind::kPreDec:
      case ExprKind::kPostInc:
      case ExprKind::kPostDec:
        return {-1, -1, -1};
      case ExprKind::kConvert:
      case ExprKind::kPlus:
      case ExprKind::kNeg:
      case ExprKind::kNot:
      case ExprKind::kAssert:
      case ExprKind::kAssign:
      case ExprKind::kCompound:
      case ExprKind::kCompl:
      case ExprKind::kAbs:
      case ExprKind::kIndex:
      case ExprKind::kIndexStep:
      case ExprKind::kBound:
        return {e.a, -1, -1};
      case ExprKind::kIndexAssign:
      case ExprKind::kIndexCompound:
        return {e.a, e.b, -1};
      case ExprKind::kUserCall:
        return {-1, -1, -1};  // the arguments stand in Tree::lists
      case ExprKind::kComma:
      case ExprKind::kBinary:
      case ExprKind::kAnd:
      case ExprKind::kOr:
        return {e.a, e.b, -1};
      case ExprKind::kCall:
      case ExprKind::kConditional:
        break;
    }
    return {e.a, e.b, e.c};
  }

  // Refuses a tree that would outgrow its budget (budget.h).
  void CheckTreeSize(const Token& at) {
    if (!tree_budget_.Admits(*tree_)) {
      Fail(at, TreeBudget::Refusal());
    }
  }

  int32_t AddExpr(const Token& at, Expr e) {
    int32_t depth = 0;
    for (int32_t child : Operands(e)) {
      if (child >= 0 && tree_->exprs[child].depth > depth) {
        depth = tree_->exprs[child].depth;
      }
    }
    if (e.kind == ExprKind::kUserCall) {
      for (int32_t k = 0; k < e.b; ++k) {
        depth = std::max<int32_t>(depth, tree_->exprs[tree_->lists[e.a + k]].depth);
      }
    }
    if (depth + 1 > kMaxExpressionDepth) {
      Fail(at, "expression deeper than " + std::to_string(kMaxExpressionDepth) + " operations");
    }
    e.depth = static_cast<uint16_t>(depth + 1);
    CheckTreeSize(at);
    tree_->exprs.push_back(e);
    expr_at_.push_back(at.offset);
    return static_cast<int32_t>(tree_->exprs.size()) - 1;
  }

  // Drops the node just added for the variable that an assignment, '++' or
  // '--' changes: the changing node names the variable itself, and nothing
  // refers to the dropped one.
  void DropTarget(int32_t e) {
    if (static_cast<size_t>(e) + 1 == tree_->exprs.size() &&
        (tree_->exprs[e].kind == ExprKind::kVar || tree_->exprs[e].kind == ExprKind::kIndex)) {
      tree_->exprs.pop_back();
      expr_at_.pop_back();
    }
  }

  int32_t AddStmt(Stmt s) {
    CheckTreeSize(previous_);
    tree_->stmts.push_back(s);
    return static_cast<int32_t>(tree_->stmts.size()) - 1;
  }

  // Starts a full expression: the places of the nodes before it are no
  // longer needed, since a full expression refers to no earlier node.
  size_t BeginFullExpression() {
    expr_at_.clear();
    expr_at_base_ = tree_->exprs.size();
    return expr_at_base_;
  }

  // The token of a node of the current full expression.
  Token TokenOf(size_t expr) const {
    return TokenAt(text_, expr_at_[expr - expr_at_base_]);
  }

  Type TypeOf(int32_t e) const {
    return tree_->exprs[e].type;
  }

  // Refuses the call of a void function where a value is needed.
  void RequireValue(const Token& at, int32_t e) {
    if (TypeOf(e) == Type::kVoid) {
      Fail(at, "a void function's call has no value to use");
    }
  }

  // Wraps e in a conversion to `to` when its type differs.
  int32_t Convert(const Token& at, int32_t e, Type to) {
    RequireValue(at, e);
    if (TypeOf(e) == to) {
      return e;
    }
    Expr c;
    c.kind = ExprKind::kConvert;
    c.type = to;
    c.a = e;
    return AddExpr(at, c);
  }

  // ---- statements

  // The items of a block gather on items_ above those of the blocks around
  // it, and go to the tree's lists when the block closes. Empty statements
  // are left out, and a nested block left empty is the shared empty
  // statement: neither does anything, and a text of nothing but them takes
  // no memory per byte.
  int32_t ParseBlock(bool new_scope) {
    Expect(Tok::kLBrace, "expected '{'");
    int32_t scope = new_scope ? OpenScope() : 0;
    size_t mark = items_.size();
    const int32_t scopes = CurrentScope();
    while (current_.kind != Tok::kRBrace) {
      const size_t items = items_.size();
      const int loops = loops_;
      const uint32_t start = current_.offset;
      const int switches = switches_;
      const size_t switch_depth = switches_stack_.size();
      try {
        if (Peek().kind == Tok::kEnd) {
          Fail(Peek(), "expected '}' to close the block");
        }
        int32_t item;
        if (IsTypeStart(Peek())) {
          item = ParseDeclaration();
          Expect(Tok::kSemicolon, "expected ';' after the declaration");
        } else {
          item = ParseStatement();
        }
        if (item != empty_stmt_) {
          items_.push_back(item);
        }
      } catch (const Fault& f) {
        // The statement is dropped: what it opened is closed again, and the
        // parse goes on after it.
        Keep(f);
        if (current_.kind == Tok::kEnd) {
          throw Stop{};
        }
        while (CurrentScope() > scopes) {
          CloseScope(CurrentScope());
        }
        items_.resize(items);
        loops_ = loops;
        switches_ = switches;
        switches_stack_.resize(switch_depth);
        Synchronise(start);
        if (current_.kind == Tok::kEnd) {
          throw Stop{};
        }
      }
    }
    Advance();
    if (new_scope) {
      CloseScope(scope);
    }
    if (new_scope && items_.size() == mark) {
      return EmptyStmt();
    }
    return AddList(StmtKind::kBlock, mark);
  }

  // A statement list of the items from `mark` on, which it takes off items_.
  int32_t AddList(StmtKind kind, size_t mark) {
    Stmt s;
    s.kind = kind;
    s.first = static_cast<int32_t>(tree_->lists.size());
    s.count = static_cast<int32_t>(items_.size() - mark);
    tree_->lists.insert(tree_->lists.end(), items_.begin() + static_cast<std::ptrdiff_t>(mark),
                        items_.end());
    items_.resize(mark);
    return AddStmt(s);
  }

  int32_t EmptyStmt() {
    if (empty_stmt_ < 0) {
      empty_stmt_ = AddStmt(Stmt{});
    }
    return empty_stmt_;
  }

  // "[const] type name [= value] {, name [= value]}", without the ';'.
  int32_t ParseDeclaration() {
    bool is_const = false;
    Token start = Peek();
    Type type = ParseSpecifiers("expected a type after 'const'", /*allow_void=*/false, &is_const);
    // A static keeps its value between evaluations, unless it is a constant.
    const bool is_static = pending_static_;
    if (is_static && !is_const) {
      Fail(start, "'static' variables keep values between evaluations: use a local");
    }
    size_t mark = items_.size();
    do {
      Token name = Peek();
      if (name.kind == Tok::kStar) {
        Fail(name, "pointers are not in the language: declare the variable itself, or an array");
      }
      if (name.kind != Tok::kIdent) {
        Fail(name, "expected a variable name");
      }
      Advance();
      if (Peek().kind == Tok::kLParen) {
        Fail(Peek(), "functions cannot be declared here");
      }
      if (Peek().kind == Tok::kLBracket) {
        items_.push_back(ParseArray(name, type, is_const, is_static));
        continue;
      }
      // As in C, the variable is in scope from the end of its declarator on,
      // so its own initialiser already names it.
      int32_t slot = Declare(name, type, is_const);
      Stmt s;
      s.kind = StmtKind::kDecl;
      s.type = type;
      s.a = slot;
      if (Accept(Tok::kAssign)) {
        Token at = Peek();
        size_t first_expr = BeginFullExpression();
        int32_t value = ParseAssignment();
        s.b = Convert(at, value, type);
        Value ignored;
        if (is_static && !Fold(s.b, &ignored)) {
          Fail(at, "a static constant needs a constant initialiser");
        }
        CheckSequencing(first_expr, s.b, &name, slot);
        for (size_t i = first_expr; i < tree_->exprs.size(); ++i) {
          const Expr& e = tree_->exprs[i];
          if (e.kind == ExprKind::kVar && e.slot == slot) {
            s.c = 1;
          }
        }
      }
      items_.push_back(AddStmt(s));
    } while (Accept(Tok::kComma));
    if (items_.size() == mark + 1) {
      int32_t decl = items_.back();
      items_.pop_back();
      return decl;
    }
    return AddList(StmtKind::kBlock, mark);
  }

  // An array of the declaration being read, from its '[' on: one or two
  // constant sizes (the first may be left to the initialisers) and an
  // optional list of initialisers, the rest zero.
  int32_t ParseArray(const Token& name, Type type, bool is_const, bool is_static) {
    int32_t rows = ArraySize(/*may_be_empty=*/true);  // -1: the initialisers give it
    int32_t columns = 0;                              // 0: one dimension
    if (Peek().kind == Tok::kLBracket) {
      columns = ArraySize(/*may_be_empty=*/false);
      if (Peek().kind == Tok::kLBracket) {
        Fail(Peek(), "arrays of more than two dimensions are not in the language");
      }
    }
    const int32_t width = std::max(columns, 1);
    if (rows > 0 && static_cast<int64_t>(rows) * width > kMaxArrayElements - array_elements_) {
      Fail(previous_, ArrayLimit());
    }
    if (rows < 0 && Peek().kind != Tok::kAssign) {
      Fail(name, "an array without a size needs a list of initialisers");
    }
    // The initialisers, each with the element it sets.
    std::vector<std::pair<int32_t, int32_t>> values;
    int64_t end = 0;  // one past the last element set
    if (Accept(Tok::kAssign)) {
      Expect(Tok::kLBrace, "an array's initialiser is a list in braces, as in {0}");
      if (Peek().kind == Tok::kRBrace) {
        Fail(Peek(), "an empty initialiser is not in C17: write {0}");
      }
      size_t list_first = BeginFullExpression();
      const int64_t limit = rows < 0 ? int64_t{kMaxArrayElements} - array_elements_
                                     : static_cast<int64_t>(rows) * width;
      int64_t at = 0;  // the element the next loose value sets
      auto value = [&](int64_t place) {
        Token value_at = Peek();
        if (place >= limit) {
          Fail(value_at, rows < 0 ? ArrayLimit() : "more initialisers than the array has elements");
        }
        int32_t v = Convert(value_at, ParseAssignment(), type);
        Value ignored;
        if (is_static && !Fold(v, &ignored)) {
          Fail(value_at, "a static constant needs a constant initialiser");
        }
        values.emplace_back(static_cast<int32_t>(place), v);
        end = std::max(end, place + 1);
      };
      do {
        if (Peek().kind == Tok::kRBrace) {
          break;  // a trailing comma
        }
        if (Peek().kind == Tok::kLBrace && columns > 0) {
          // A row in braces starts at the next row.
          Advance();
          int64_t row = (at + columns - 1) / columns;
          int64_t k = 0;
          do {
            if (Peek().kind == Tok::kRBrace) {
              break;
            }
            if (k == columns) {
              Fail(Peek(), "more initialisers than a row has elements");
            }
            value(row * columns + k++);
          } while (Accept(Tok::kComma));
          Expect(Tok::kRBrace, "expected '}' after the row's initialisers");
          at = (row + 1) * columns;
          end = std::max(end, at);
          continue;
        }
        value(at++);
      } while (Accept(Tok::kComma));
      Expect(Tok::kRBrace, "expected '}' after the initialisers");
      // C leaves the order of the initialisers open: none may change a
      // variable.
      for (size_t i = list_first; i < tree_->exprs.size(); ++i) {
        if (Changes(tree_->exprs[i].kind)) {
          Fail(TokenOf(i),
               "an array's initialisers may not change variables: C leaves their "
               "order open");
        }
      }
    }
    if (rows < 0) {
      rows = static_cast<int32_t>((end + width - 1) / width);
    }
    const int32_t count = rows * width;
    array_elements_ += count;
    // In scope from here, after its initialisers, which cannot name it.
    Declare(name, type, is_const, count);
    tree_->arrays.back().columns = columns;
    Stmt s;
    s.kind = StmtKind::kArrayDecl;
    s.type = type;
    s.a = static_cast<int32_t>(tree_->arrays.size()) - 1;
    s.c = static_cast<int32_t>(tree_->lists.size());
    s.d = static_cast<int32_t>(values.size());
    for (auto [place, v] : values) {
      tree_->lists.push_back(place);
      tree_->lists.push_back(v);
    }
    return AddStmt(s);
  }

  // One size of an array, from its '[' to its ']': a positive integer
  // constant, or nothing (-1) where `may_be_empty`.
  int32_t ArraySize(bool may_be_empty) {
    Advance();
    Token at = Peek();
    if (at.kind == Tok::kRBracket && may_be_empty) {
      Advance();
      return -1;
    }
    size_t first = BeginFullExpression();
    int32_t size = Convert(at, ParseConditional(), Type::kLong);
    Value length{.l = 0};
    if (!Fold(size, &length)) {
      Fail(at, "an array's size must be an integer constant");
    }
    tree_->exprs.resize(first);
    expr_at_.clear();
    if (length.l <= 0) {
      Fail(at, "an array's size must be positive");
    }
    if (length.l > kMaxArrayElements - array_elements_) {
      Fail(at, ArrayLimit());
    }
    Expect(Tok::kRBracket, "expected ']' after the array's size");
    return static_cast<int32_t>(length.l);
  }

  static std::string ArrayLimit() {
    return "the arrays of a function may hold " + std::to_string(kMaxArrayElements) +
           " elements at most";
  }

  int32_t ParseStatement() {
    Nest nest(this);
    Token t = Peek();
    Stmt s;
    switch (t.kind) {
      case Tok::kLBrace:
        return ParseBlock(/*new_scope=*/true);
      case Tok::kSemicolon:
        Advance();
        return EmptyStmt();
      case Tok::kIf: {
        Advance();
        s.kind = StmtKind::kIf;
        s.a = ParseCondition();
        s.b = ParseStatement();
        if (Accept(Tok::kElse)) {
          s.c = ParseStatement();
        }
        return AddStmt(s);
      }
      case Tok::kWhile: {
        Advance();
        s.kind = StmtKind::kWhile;
        s.a = ParseCondition();
        ++loops_;
        s.b = ParseStatement();
        --loops_;
        return AddStmt(s);
      }
      case Tok::kDo: {
        Advance();
        s.kind = StmtKind::kDoWhile;
        ++loops_;
        s.a = ParseStatement();
        --loops_;
        Expect(Tok::kWhile, "expected 'while' after the body of 'do'");
        s.b = ParseCondition();
        Expect(Tok::kSemicolon, "expected ';' after 'do ... while (...)'");
        return AddStmt(s);
      }
      case Tok::kFor:
        return ParseFor();
      case Tok::kSwitch:
        return ParseSwitch();
      case Tok::kCase:
      case Tok::kDefault:
        return ParseCaseLabel();
      case Tok::kGoto: {
        Advance();
        Token name = Peek();
        if (name.kind != Tok::kIdent) {
          Fail(name, "expected a label's name after 'goto'");
        }
        Advance();
        Expect(Tok::kSemicolon, "expected ';'");
        s.kind = StmtKind::kGoto;
        s.b = LabelNumber(name);
        JumpPoint& label = labels_[s.b];
        if (label.defined) {
          CheckJump(name, label.top_serial, label.top_count, label.top_name);
        } else {
          label.pending.push_back({name, MaxSerial()});
        }
        return AddStmt(s);
      }
      case Tok::kBreak:
      case Tok::kContinue:
        Advance();
        if (t.kind == Tok::kBreak ? loops_ + switches_ == 0 : loops_ == 0) {
          Fail(t, t.kind == Tok::kBreak ? "'break' must stand inside a loop or a switch"
                                        : "'continue' must stand inside a loop");
        }
        s.kind = t.kind == Tok::kBreak ? StmtKind::kBreak : StmtKind::kContinue;
        Expect(Tok::kSemicolon, "expected ';'");
        return AddStmt(s);
      case Tok::kReturn: {
        Advance();
        Type type = CurrentFunction().return_type;
        s.kind = StmtKind::kReturn;
        if (type == Type::kVoid) {
          if (Peek().kind != Tok::kSemicolon) {
            Fail(Peek(), "a void function returns no value");
          }
          Advance();
          return AddStmt(s);
        }
        if (Peek().kind == Tok::kSemicolon) {
          Fail(Peek(), "'return' needs a value");
        }
        Token at = Peek();
        s.a = Convert(at, ParseFullExpression(), type);
        Expect(Tok::kSemicolon, "expected ';' after the return value");
        has_return_ = true;
        return AddStmt(s);
      }
      case Tok::kElse:
        Fail(t, "'else' without 'if'");
      case Tok::kInt:
      case Tok::kLong:
      case Tok::kDouble:
      case Tok::kConst:
      case Tok::kFloat:
      case Tok::kShort:
      case Tok::kSigned:
      case Tok::kUnsigned:
      case Tok::kBool:
        Fail(t, "a declaration cannot stand here; put it in a block");
      case Tok::kVoid:
        Fail(t, "only functions can be 'void'");
      case Tok::kIdent:
        if (PeekNextKind() == Tok::kColon) {
          return ParseLabel();
        }
        [[fallthrough]];
      default:
        s.kind = StmtKind::kExpr;
        s.a = ParseFullExpression();
        Expect(Tok::kSemicolon, "expected ';'");
        return AddStmt(s);
    }
  }

  // ---- switch, case, default, goto and labels

  // The place a jump goes to or leaves from, for the check that no jump
  // skips a declaration into the scope of its variable: the innermost
  // variable in scope (its serial number, the count of variables in scope
  // then, and its name).
  struct Pending {
    Token at;
    int32_t max_serial;  // the highest serial declared before the goto
  };
  struct JumpPoint {
    bool defined = false;
    int32_t top_serial = -1;
    int32_t top_count = 0;
    std::string_view top_name;
    std::vector<Pending> pending;  // gotos before the label
  };

  int32_t MaxSerial() const {
    return next_serial_ - 1;
  }

  // Refuses a jump from a point where `max_serial` variables had been
  // declared to a point whose innermost variable is `top_serial`, when the
  // jump would enter that variable's scope without its declaration.
  void CheckForward(const Token& at, int32_t max_serial, int32_t top_serial,
                    std::string_view top_name) {
    if (top_serial > max_serial) {
      Fail(at, "this jump skips the declaration of '" + std::string(top_name) +
                   "' into its scope, which would leave it without a value");
    }
  }

  // The same for a jump back to a label already read: every variable in
  // scope there must still be in scope here.
  void CheckJump(const Token& at, int32_t top_serial, int32_t top_count,
                 std::string_view top_name) {
    if (top_count == 0) {
      return;
    }
    if (static_cast<int32_t>(vars_.size()) < top_count ||
        vars_[top_count - 1].serial != top_serial) {
      Fail(at, "this jump enters the scope of '" + std::string(top_name) +
                   "' without its declaration, which would leave it without a value");
    }
  }

  int32_t LabelNumber(const Token& name) {
    auto [it, inserted] =
        label_numbers_.try_emplace(name.text, static_cast<int32_t>(labels_.size()));
    if (inserted) {
      labels_.emplace_back();
      label_names_.push_back(name);
    }
    return it->second;
  }

  int32_t ParseLabel() {
    Token name = Peek();
    Advance();
    Advance();  // :
    int32_t number = LabelNumber(name);
    JumpPoint& label = labels_[number];
    if (label.defined) {
      Fail(name, "label '" + std::string(name.text) + "' defined twice");
    }
    label.defined = true;
    label.top_count = static_cast<int32_t>(vars_.size());
    if (!vars_.empty()) {
      label.top_serial = vars_.back().serial;
      label.top_name = vars_.back().name;
    }
    for (const Pending& p : label.pending) {
      CheckForward(p.at, p.max_serial, label.top_serial, label.top_name);
    }
    label.pending.clear();
    Stmt s;
    s.kind = StmtKind::kLabel;
    s.b = number;
    s.a = LabeledStatement();
    return AddStmt(s);
  }

  // The statement after a label: C17 wants one, so a label cannot end a
  // block or stand before a declaration.
  int32_t LabeledStatement() {
    if (Peek().kind == Tok::kRBrace) {
      Fail(Peek(), "a label must be followed by a statement (write ';' for none)");
    }
    if (IsTypeStart(Peek())) {
      Fail(Peek(), "a label cannot stand before a declaration: put a ';' after it");
    }
    return ParseStatement();
  }

  struct SwitchContext {
    Type type;
    int32_t max_serial;
    bool has_default = false;
    std::vector<int64_t> values;
    std::vector<int32_t> labels;  // the kCase and kDefault statements
  };

  int32_t ParseSwitch() {
    Advance();
    Expect(Tok::kLParen, "expected '(' after 'switch'");
    Token at = Peek();
    int32_t value = ParseFullExpression();
    RequireValue(at, value);
    Type type = Promote(TypeOf(value));
    if (IsFloating(type)) {
      Fail(at, "'switch' needs an integer value");
    }
    value = Convert(at, value, type);
    Expect(Tok::kRParen, "expected ')'");
    switches_stack_.push_back({type, MaxSerial(), false, {}, {}});
    ++switches_;
    int32_t body = ParseStatement();
    --switches_;
    SwitchContext context = std::move(switches_stack_.back());
    switches_stack_.pop_back();
    Stmt s;
    s.kind = StmtKind::kSwitch;
    s.a = value;
    s.b = body;
    s.c = static_cast<int32_t>(tree_->lists.size());
    s.d = static_cast<int32_t>(context.labels.size());
    tree_->lists.insert(tree_->lists.end(), context.labels.begin(), context.labels.end());
    return AddStmt(s);
  }

  int32_t ParseCaseLabel() {
    Token t = Peek();
    Advance();
    if (switches_stack_.empty()) {
      Fail(t, t.kind == Tok::kCase ? "'case' must stand inside a switch"
                                   : "'default' must stand inside a switch");
    }
    Stmt s;
    s.kind = t.kind == Tok::kCase ? StmtKind::kCase : StmtKind::kDefault;
    if (t.kind == Tok::kCase) {
      Token at = Peek();
      size_t first = BeginFullExpression();
      int32_t e = ParseConditional();
      int64_t v = 0;
      if (!ConstantInteger(e, &v)) {
        Fail(at, "a case needs an integer constant");
      }
      tree_->exprs.resize(first);  // the constant is all that is kept
      expr_at_.clear();
      SwitchContext& context = switches_stack_.back();
      Value in{.l = v};
      Value converted;
      ConvertValue(Type::kLong, context.type, in, &converted);
      v = IsWide(context.type) ? converted.l : converted.i;
      for (int64_t other : context.values) {
        if (other == v) {
          Fail(at, "duplicate case value");
        }
      }
      context.values.push_back(v);
      s.b = static_cast<int32_t>(static_cast<uint64_t>(v) & 0xffffffffu);
      s.c = static_cast<int32_t>(static_cast<uint64_t>(v) >> 32);
    } else if (switches_stack_.back().has_default) {
      Fail(t, "a switch has one 'default' at most");
    } else {
      switches_stack_.back().has_default = true;
    }
    Expect(Tok::kColon, t.kind == Tok::kCase ? "expected ':' after the case's value"
                                             : "expected ':' after 'default'");
    SwitchContext& context = switches_stack_.back();
    if (!vars_.empty()) {
      CheckForward(t, context.max_serial, vars_.back().serial, vars_.back().name);
    }
    s.d = static_cast<int32_t>(context.labels.size());
    int32_t index = AddStmt(s);  // placed before its statement; a is filled in below
    switches_stack_.back().labels.push_back(index);
    int32_t labeled = LabeledStatement();
    tree_->stmts[index].a = labeled;
    return index;
  }

  // The value of an integer constant expression of the nodes read, or false
  // when the expression is not one.
  bool ConstantInteger(int32_t index, int64_t* out) const {
    const Expr& e = tree_->exprs[index];
    int64_t a = 0;
    int64_t b = 0;
    switch (e.kind) {
      case ExprKind::kLiteral:
        if (IsFloating(e.type) || e.is_const) {
          return false;
        }
        *out = e.int_value;
        return true;
      case ExprKind::kPlus:
        return ConstantInteger(e.a, out);
      case ExprKind::kConvert: {
        if (IsFloating(e.type) || !ConstantInteger(e.a, &a)) {
          return false;
        }
        Value in{.l = a};
        Value converted;
        ConvertValue(Type::kLong, e.type, in, &converted);
        *out = IsWide(e.type)       ? converted.l
               : IsUnsigned(e.type) ? static_cast<int64_t>(converted.u)
                                    : converted.i;
        return true;
      }
      case ExprKind::kNeg:
        if (!ConstantInteger(e.a, &a)) {
          return false;
        }
        *out = static_cast<int64_t>(0ull - static_cast<uint64_t>(a));
        return true;
      case ExprKind::kCompl:
        if (!ConstantInteger(e.a, &a)) {
          return false;
        }
        *out = ~a;
        return true;
      case ExprKind::kNot:
        if (!ConstantInteger(e.a, &a)) {
          return false;
        }
        *out = a == 0;
        return true;
      case ExprKind::kBinary:
        break;
      default:
        return false;
    }
    if (!ConstantInteger(e.a, &a) || !ConstantInteger(e.b, &b)) {
      return false;
    }
    auto ua = static_cast<uint64_t>(a);
    auto ub = static_cast<uint64_t>(b);
    switch (e.op) {
      case BinOp::kAdd:
        *out = static_cast<int64_t>(ua + ub);
        return true;
      case BinOp::kSub:
        *out = static_cast<int64_t>(ua - ub);
        return true;
      case BinOp::kMul:
        *out = static_cast<int64_t>(ua * ub);
        return true;
      case BinOp::kAnd:
        *out = a & b;
        return true;
      case BinOp::kOr:
        *out = a | b;
        return true;
      case BinOp::kXor:
        *out = a ^ b;
        return true;
      case BinOp::kShl:
        if (b < 0 || b >= 63 || a < 0) {
          return false;
        }
        *out = static_cast<int64_t>(ua << b);
        return true;
      case BinOp::kEq:
        *out = a == b;
        return true;
      case BinOp::kNe:
        *out = a != b;
        return true;
      default:
        // Division, remainder, ordering and right shifts depend on the
        // operands' signedness and width: left to a plain literal.
        return false;
    }
  }

  int32_t ParseCondition() {
    Expect(Tok::kLParen, "expected '('");
    Token at = Peek();
    int32_t e = ParseFullExpression();
    RequireValue(at, e);
    Expect(Tok::kRParen, "expected ')'");
    return e;
  }

  int32_t ParseFor() {
    Advance();
    Expect(Tok::kLParen, "expected '(' after 'for'");
    // The loop is a scope of its own: a declaration in its first clause is
    // visible in the loop only.
    int32_t scope = OpenScope();
    Stmt s;
    s.kind = StmtKind::kFor;
    if (IsTypeStart(Peek())) {
      s.a = ParseDeclaration();
    } else if (Peek().kind != Tok::kSemicolon) {
      Stmt init;
      init.kind = StmtKind::kExpr;
      init.a = ParseFullExpression();
      s.a = AddStmt(init);
    }
    Expect(Tok::kSemicolon, "expected ';' in 'for'");
    if (Peek().kind != Tok::kSemicolon) {
      Token at = Peek();
      s.b = ParseFullExpression();
      RequireValue(at, s.b);
    }
    Expect(Tok::kSemicolon, "expected ';' in 'for'");
    if (Peek().kind != Tok::kRParen) {
      s.c = ParseFullExpression();
    }
    Expect(Tok::kRParen, "expected ')' in 'for'");
    ++loops_;
    s.d = ParseStatement();
    --loops_;
    CloseScope(scope);
    return AddStmt(s);
  }

  // ---- expressions

  // An expression that is not part of another: the value of an expression
  // statement, a condition, a clause of 'for', a return value. The end of
  // one is a sequence point of C.
  int32_t ParseFullExpression() {
    size_t first = BeginFullExpression();
    int32_t e = ParseExpression();
    CheckSequencing(first, e, nullptr, -1);
    return e;
  }

  // The name of a slot of a variable in scope.
  std::string_view NameOf(int32_t slot) const {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].slot == slot) {
        return vars_[i].name;
      }
    }
    return "?";
  }

  // Refuses a full expression (the nodes from `first` up to its root
  // `root`) that sequencing.h refuses, at the node it names or, for the
  // variable `target` that the expression initialises, at its name.
  void CheckSequencing(size_t first, int32_t root, const Token* target_at, int32_t target) {
    Unsequenced fault;
    if (!pilang::CheckSequencing(*tree_, first, root, target, &fault)) {
      Fail(fault.node < 0 ? *target_at : TokenOf(static_cast<size_t>(fault.node)),
           UnsequencedMessage(NameOf(fault.slot), fault.twice));
    }
  }

  // The comma operator: a chain, built in a loop.
  int32_t ParseExpression() {
    int32_t e = ParseAssignment();
    while (Peek().kind == Tok::kComma) {
      Token op = Peek();
      Advance();
      int32_t rhs = ParseAssignment();
      Expr x;
      x.kind = ExprKind::kComma;
      x.type = TypeOf(rhs);
      x.a = e;
      x.b = rhs;
      e = AddExpr(op, x);
    }
    return e;
  }

  static bool IsAssignOp(Tok kind) {
    return kind == Tok::kAssign || kind == Tok::kPlusAssign || kind == Tok::kMinusAssign ||
           kind == Tok::kStarAssign || kind == Tok::kSlashAssign || kind == Tok::kPercentAssign ||
           kind == Tok::kAmpAssign || kind == Tok::kPipeAssign || kind == Tok::kCaretAssign ||
           kind == Tok::kShlAssign || kind == Tok::kShrAssign;
  }

  // Checks that the element e may be changed; returns its array.
  int32_t ElementTarget(const Token& at, int32_t e) {
    int32_t array = tree_->exprs[e].slot;
    if (tree_->arrays[array].is_const) {
      Fail(at, "cannot change a const array");
    }
    return array;
  }

  // An assignment or compound assignment to an element of an array.
  int32_t ElementAssignment(const Token& op, const Token& at, Expr e, int32_t index, int32_t rhs) {
    e.a = index;
    if (op.kind == Tok::kAssign) {
      e.kind = ExprKind::kIndexAssign;
      e.b = Convert(at, rhs, e.type);
      return AddExpr(op, e);
    }
    e.kind = ExprKind::kIndexCompound;
    e.op = CompoundOp(op.kind);
    RequireValue(at, rhs);
    bool shift = e.op == BinOp::kShl || e.op == BinOp::kShr;
    e.operand_type = shift ? Promote(e.type) : Common(e.type, TypeOf(rhs));
    if (const char* fault =
            OperandFault(e.op, shift ? Common(e.type, TypeOf(rhs)) : e.operand_type)) {
      Fail(op, fault);
    }
    e.b = Convert(at, rhs, shift ? Type::kLong : e.operand_type);
    return AddExpr(op, e);
  }

  static BinOp CompoundOp(Tok kind) {
    switch (kind) {
      case Tok::kPlusAssign:
        return BinOp::kAdd;
      case Tok::kMinusAssign:
        return BinOp::kSub;
      case Tok::kStarAssign:
        return BinOp::kMul;
      case Tok::kSlashAssign:
        return BinOp::kDiv;
      case Tok::kAmpAssign:
        return BinOp::kAnd;
      case Tok::kPipeAssign:
        return BinOp::kOr;
      case Tok::kCaretAssign:
        return BinOp::kXor;
      case Tok::kShlAssign:
        return BinOp::kShl;
      case Tok::kShrAssign:
        return BinOp::kShr;
      default:
        return BinOp::kMod;
    }
  }

  // ++ or -- of an element of an array.
  int32_t ElementStep(const Token& op, const Token& at, int32_t target, bool up, bool post) {
    Expr e;
    e.kind = ExprKind::kIndexStep;
    e.slot = ElementTarget(at, target);
    e.type = TypeOf(target);
    e.a = tree_->exprs[target].a;
    e.op = up ? BinOp::kAdd : BinOp::kSub;
    e.unused = post ? 1 : 0;
    DropTarget(target);
    return AddExpr(op, e);
  }

  // Checks that e names a variable that may be changed; returns its slot.
  int32_t Target(const Token& at, int32_t e, const char* message) {
    const Expr& x = tree_->exprs[e];
    if (const char* fault = TargetFault(x, message)) {
      Fail(at, fault);
    }
    return x.slot;
  }

  int32_t ParseAssignment() {
    Nest nest(this);
    Token start = Peek();
    int32_t lhs = ParseConditional();
    Token op = Peek();
    if (!IsAssignOp(op.kind)) {
      return lhs;
    }
    const bool element = tree_->exprs[lhs].kind == ExprKind::kIndex;
    int32_t slot = element
                       ? ElementTarget(start, lhs)
                       : Target(start, lhs, "the left side of an assignment must be a variable");
    Expr e;
    e.type = TypeOf(lhs);
    e.slot = slot;
    int32_t index = element ? tree_->exprs[lhs].a : -1;
    DropTarget(lhs);
    Advance();
    Token at = Peek();
    int32_t rhs = ParseAssignment();
    if (element) {
      return ElementAssignment(op, at, e, index, rhs);
    }
    if (op.kind == Tok::kAssign) {
      e.kind = ExprKind::kAssign;
      e.a = Convert(at, rhs, e.type);
      return AddExpr(op, e);
    }
    e.kind = ExprKind::kCompound;
    switch (op.kind) {
      case Tok::kPlusAssign:
        e.op = BinOp::kAdd;
        break;
      case Tok::kMinusAssign:
        e.op = BinOp::kSub;
        break;
      case Tok::kStarAssign:
        e.op = BinOp::kMul;
        break;
      case Tok::kSlashAssign:
        e.op = BinOp::kDiv;
        break;
      case Tok::kAmpAssign:
        e.op = BinOp::kAnd;
        break;
      case Tok::kPipeAssign:
        e.op = BinOp::kOr;
        break;
      case Tok::kCaretAssign:
        e.op = BinOp::kXor;
        break;
      case Tok::kShlAssign:
        e.op = BinOp::kShl;
        break;
      case Tok::kShrAssign:
        e.op = BinOp::kShr;
        break;
      default:
        e.op = BinOp::kMod;
        break;
    }
    RequireValue(at, rhs);
    bool shift = e.op == BinOp::kShl || e.op == BinOp::kShr;
    e.operand_type = shift ? Promote(e.type) : Common(e.type, TypeOf(rhs));
    if (const char* fault =
            OperandFault(e.op, shift ? Common(e.type, TypeOf(rhs)) : e.operand_type)) {
      Fail(op, fault);
    }
    // A shift's count keeps its own value: it is taken as a long.
    e.a = Convert(at, rhs, shift ? Type::kLong : e.operand_type);
    return AddExpr(op, e);
  }

  int32_t ParseConditional() {
    int32_t cond = ParseBinary(1);
    Token q = Peek();
    if (q.kind != Tok::kQuestion) {
      return cond;
    }
    RequireValue(q, cond);
    Advance();
    Nest nest(this);
    Token at_a = Peek();
    int32_t a = ParseExpression();
    Expect(Tok::kColon, "expected ':' in '?:'");
    Token at_b = Peek();
    int32_t b = ParseConditional();
    Expr e;
    e.kind = ExprKind::kConditional;
    e.type = Common(TypeOf(a), TypeOf(b));
    e.a = cond;
    e.b = Convert(at_a, a, e.type);
    e.c = Convert(at_b, b, e.type);
    return AddExpr(q, e);
  }

  // Binding strength of a binary operator, 0 for none.
  static int Precedence(Tok kind) {
    switch (kind) {
      case Tok::kOrOr:
        return 1;
      case Tok::kAndAnd:
        return 2;
      case Tok::kPipe:
        return 3;
      case Tok::kCaret:
        return 4;
      case Tok::kAmp:
        return 5;
      case Tok::kEq:
      case Tok::kNe:
        return 6;
      case Tok::kLt:
      case Tok::kLe:
      case Tok::kGt:
      case Tok::kGe:
        return 7;
      case Tok::kShl:
      case Tok::kShr:
        return 8;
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

  // Precedence climbing: a chain of one level is built in a loop, so only
  // the (at most ten) levels recurse.
  int32_t ParseBinary(int min_precedence) {
    int32_t lhs = ParseUnary();
    while (true) {
      Token op = Peek();
      int precedence = Precedence(op.kind);
      if (precedence == 0 || precedence < min_precedence) {
        return lhs;
      }
      Advance();
      int32_t rhs = ParseBinary(precedence + 1);
      lhs = MakeBinary(op, lhs, rhs);
    }
  }

  int32_t MakeBinary(const Token& op, int32_t lhs, int32_t rhs) {
    RequireValue(op, lhs);
    RequireValue(op, rhs);
    Expr e;
    e.a = lhs;
    e.b = rhs;
    if (op.kind == Tok::kAndAnd || op.kind == Tok::kOrOr) {
      e.kind = op.kind == Tok::kAndAnd ? ExprKind::kAnd : ExprKind::kOr;
      e.type = Type::kInt;
      return AddExpr(op, e);
    }
    e.kind = ExprKind::kBinary;
    Type common = Common(TypeOf(lhs), TypeOf(rhs));
    e.operand_type = common;
    switch (op.kind) {
      case Tok::kPlus:
        e.op = BinOp::kAdd;
        break;
      case Tok::kMinus:
        e.op = BinOp::kSub;
        break;
      case Tok::kStar:
        e.op = BinOp::kMul;
        break;
      case Tok::kSlash:
        e.op = BinOp::kDiv;
        break;
      case Tok::kPercent:
        e.op = BinOp::kMod;
        break;
      case Tok::kEq:
        e.op = BinOp::kEq;
        break;
      case Tok::kNe:
        e.op = BinOp::kNe;
        break;
      case Tok::kLt:
        e.op = BinOp::kLt;
        break;
      case Tok::kLe:
        e.op = BinOp::kLe;
        break;
      case Tok::kGt:
        e.op = BinOp::kGt;
        break;
      case Tok::kAmp:
        e.op = BinOp::kAnd;
        break;
      case Tok::kPipe:
        e.op = BinOp::kOr;
        break;
      case Tok::kCaret:
        e.op = BinOp::kXor;
        break;
      case Tok::kShl:
      case Tok::kShr: {
        // The result has the left operand's type; the count keeps its own
        // value, taken as a long.
        e.op = op.kind == Tok::kShl ? BinOp::kShl : BinOp::kShr;
        if (const char* fault = OperandFault(e.op, common)) {
          Fail(op, fault);
        }
        e.operand_type = Promote(TypeOf(lhs));
        e.type = e.operand_type;
        e.a = Convert(op, lhs, e.operand_type);
        e.b = Convert(op, rhs, Type::kLong);
        return AddExpr(op, e);
      }
      default:
        e.op = BinOp::kGe;
        break;
    }
    e.type = ResultType(e.op, common);
    if (const char* fault = OperandFault(e.op, common)) {
      Fail(op, fault);
    }
    e.a = Convert(op, lhs, common);
    e.b = Convert(op, rhs, common);
    return AddExpr(op, e);
  }

  int32_t ParseUnary() {
    Token t = Peek();
    switch (t.kind) {
      case Tok::kSizeof:
        return ParseSizeof();
      case Tok::kAmp:
        Fail(t,
             "addresses are not in the language: a definition reaches only its own values, "
             "so pass the value itself");
      case Tok::kStar:
        Fail(t, "pointers are not in the language: use the variable itself");
      case Tok::kPlus:
      case Tok::kMinus:
      case Tok::kBang:
      case Tok::kTilde: {
        Nest nest(this);
        Advance();
        Token at = Peek();
        int32_t operand = ParseUnary();
        RequireValue(at, operand);
        Expr e;
        e.type = Promote(TypeOf(operand));
        e.a = t.kind == Tok::kBang ? operand : Convert(at, operand, e.type);
        e.operand_type = t.kind == Tok::kBang ? TypeOf(operand) : e.type;
        if (t.kind == Tok::kPlus) {
          e.kind = ExprKind::kPlus;
        }
        if (t.kind == Tok::kMinus) {
          e.kind = ExprKind::kNeg;
        }
        if (t.kind == Tok::kBang) {
          e.kind = ExprKind::kNot;
          e.type = Type::kInt;
        }
        if (t.kind == Tok::kTilde) {
          if (IsFloating(e.type)) {
            Fail(t, "'~' needs an integer operand");
          }
          e.kind = ExprKind::kCompl;
        }
        return AddExpr(t, e);
      }
      case Tok::kPlusPlus:
      case Tok::kMinusMinus: {
        Nest nest(this);
        Advance();
        Token at = Peek();
        int32_t operand = ParseUnary();
        if (tree_->exprs[operand].kind == ExprKind::kIndex) {
          return ElementStep(t, at, operand, t.kind == Tok::kPlusPlus, false);
        }
        Expr e;
        e.kind = t.kind == Tok::kPlusPlus ? ExprKind::kPreInc : ExprKind::kPreDec;
        e.slot = Target(at, operand, "'++' and '--' need a variable");
        e.type = TypeOf(operand);
        DropTarget(operand);
        return AddExpr(t, e);
      }
      case Tok::kLParen: {
        if (!IsTypeStart(PeekNext())) {
          break;
        }
        Nest nest(this);
        Advance();
        bool is_const = false;
        Type to = ParseSpecifiers("expected a type in the cast", /*allow_void=*/true, &is_const);
        Expect(Tok::kRParen, "expected ')' after the type of the cast");
        int32_t operand = ParseUnary();
        if (TypeOf(operand) == to || to == Type::kVoid) {
          // A cast to the operand's own type still makes a value, not a variable.
          Expr e;
          e.kind = ExprKind::kPlus;
          e.type = to;
          e.a = operand;
          return AddExpr(t, e);
        }
        return Convert(t, operand, to);
      }
      default:
        break;
    }
    return ParsePostfix();
  }

  int32_t ParsePostfix() {
    Token start = Peek();
    int32_t e = ParsePrimary();
    while (Peek().kind == Tok::kPlusPlus || Peek().kind == Tok::kMinusMinus) {
      Token op = Peek();
      if (tree_->exprs[e].kind == ExprKind::kIndex) {
        Advance();
        e = ElementStep(op, start, e, op.kind == Tok::kPlusPlus, true);
        continue;
      }
      Expr x;
      x.kind = op.kind == Tok::kPlusPlus ? ExprKind::kPostInc : ExprKind::kPostDec;
      x.slot = Target(start, e, "'++' and '--' need a variable");
      x.type = TypeOf(e);
      DropTarget(e);
      Advance();
      e = AddExpr(op, x);
    }
    return e;
  }

  int32_t ParsePrimary() {
    Token t = Peek();
    switch (t.kind) {
      case Tok::kIntLit:
        Advance();
        return IntLiteral(t);
      case Tok::kFloatLit:
        Advance();
        return FloatLiteral(t);
      case Tok::kAssert:
        return ParseAssert();
      case Tok::kIdent:
        Advance();
        return Name(t);
      case Tok::kLParen: {
        Advance();
        int32_t e = ParseExpression();
        Expect(Tok::kRParen, "expected ')'");
        return e;
      }
      case Tok::kEnd:
        Fail(t, "unexpected end of text");
      case Tok::kStringLit:
        Fail(t, "strings are not in the language (only main may print them)");
      default:
        Fail(t, "expected an expression");
    }
  }

  // The type of a literal, by C's rules (literals.h), as a type of the
  // language.
  Type TypeOfLiteral(const Token& t, LitType type) {
    switch (type) {
      case LitType::kInt:
        return Type::kInt;
      case LitType::kLong:
      case LitType::kLongLong:
        return Type::kLong;
      case LitType::kDouble:
        return Type::kDouble;
      case LitType::kUInt:
        return Type::kUInt;
      case LitType::kULong:
      case LitType::kULongLong:
        return Type::kULong;
      case LitType::kFloat:
        return Type::kFloat;
    }
    Fail(t, "literal of no type of the language");
  }

  int32_t IntLiteral(const Token& t) {
    Literal literal = ParseLiteral(t.text);
    if (literal.error != nullptr) {
      Fail(t, literal.error);
    }
    Expr e;
    e.kind = ExprKind::kLiteral;
    e.type = TypeOfLiteral(t, literal.type);
    e.int_value = static_cast<int64_t>(literal.bits);
    return AddExpr(t, e);
  }

  int32_t FloatLiteral(const Token& t) {
    Literal literal = ParseLiteral(t.text);
    if (literal.error != nullptr) {
      Fail(t, literal.error);
    }
    Expr e;
    e.kind = ExprKind::kLiteral;
    e.type = TypeOfLiteral(t, literal.type);
    e.double_value = literal.value;
    return AddExpr(t, e);
  }

  // assert(e) of <assert.h>: an evaluation error naming the condition and
  // its line when the condition is 0.
  int32_t ParseAssert() {
    Token name = Peek();
    Advance();
    Token open = Expect(Tok::kLParen, "expected '(' after 'assert'");
    Token at = Peek();
    assert_tokens_.clear();
    recording_ = true;
    int32_t condition = ParseAssignment();
    recording_ = false;
    Token close = Expect(Tok::kRParen, "expected ')' after the condition of 'assert'");
    // The condition as written where both parentheses stand in the text
    // itself; as the tokens a macro's expansion made it of otherwise.
    const char* base = text_.data();
    std::string joined;
    std::string_view spelled;
    if (open.text.data() == base + open.offset && close.text.data() == base + close.offset &&
        close.offset > open.offset) {
      spelled = text_.substr(open.offset + 1, close.offset - open.offset - 1);
    } else {
      for (const std::string_view& piece : assert_tokens_) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
        // literal added to a temporary string at -O2.
        if (!joined.empty()) {
          joined += ' ';
        }
        joined.append(piece);
      }
      spelled = joined;
    }
    // The reply's reason stays within 80 characters.
    constexpr size_t kMaxSpelled = 40;
    std::string shown;
    for (char c : spelled) {
      if (shown.size() == kMaxSpelled) {
        shown += "...";
        break;
      }
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u > 0x7e) {
        c = ' ';
      }
      if (c != ' ' || (!shown.empty() && shown.back() != ' ')) {
        shown += c;
      }
    }
    while (!shown.empty() && shown.back() == ' ') {
      shown.pop_back();
    }
    Expr e;
    e.kind = ExprKind::kAssert;
    e.type = Type::kVoid;
    e.a = condition;
    (void)at;
    e.slot = static_cast<int32_t>(tree_->messages.size());
    tree_->messages.push_back("assertion '" + shown + "' failed at line " +
                              std::to_string(name.line));
    return AddExpr(name, e);
  }

  // The bytes of a scalar type as the C compilers of a 64-bit machine lay
  // them out.
  static int64_t SizeOf(Type type) {
    switch (type) {
      case Type::kShort:
      case Type::kUShort:
        return 2;
      case Type::kBool:
        return 1;
      case Type::kLong:
      case Type::kULong:
      case Type::kDouble:
        return 8;
      default:
        return 4;
    }
  }

  // sizeof of a type in parentheses, of an array's name, or of an
  // expression, which is not evaluated: an unsigned long constant (size_t).
  int32_t ParseSizeof() {
    Nest nest(this);
    Token t = Peek();
    Advance();
    int64_t size = 0;
    bool parenthesised = Peek().kind == Tok::kLParen;
    if (parenthesised && IsTypeStart(PeekNext())) {
      Advance();
      bool is_const = false;
      Type type = ParseSpecifiers("expected a type after 'sizeof ('", false, &is_const);
      Expect(Tok::kRParen, "expected ')' after the type");
      size = SizeOf(type);
    } else {
      // An array's name alone, as in sizeof t / sizeof t[0].
      Token name = parenthesised ? PeekNext() : Peek();
      const Variable* v = name.kind == Tok::kIdent ? Lookup(name.text) : nullptr;
      if (v != nullptr && v->array >= 0) {
        if (parenthesised) {
          Advance();
        }
        Advance();
        // A row or an element: their indices are not evaluated.
        const Array& array = tree_->arrays[v->array];
        int indices = 0;
        while (Peek().kind == Tok::kLBracket && indices < (array.columns > 0 ? 2 : 1)) {
          Advance();
          size_t first = tree_->exprs.size();
          size_t marks = expr_at_.size();
          ParseExpression();
          tree_->exprs.resize(first);
          expr_at_.resize(marks);
          Expect(Tok::kRBracket, "expected ']' after the index");
          ++indices;
        }
        size = SizeOf(v->type) * (indices == 0                        ? array.length
                                  : indices == 1 && array.columns > 0 ? array.columns
                                                                      : 1);
        if (parenthesised) {
          Expect(Tok::kRParen, "expected ')'");
        }
      } else {
        // The operand is not evaluated: its nodes are dropped.
        size_t first = tree_->exprs.size();
        size_t marks = expr_at_.size();
        int32_t e = ParseUnary();
        RequireValue(name, e);
        size = SizeOf(TypeOf(e));
        tree_->exprs.resize(first);
        expr_at_.resize(marks);
      }
    }
    Expr e;
    e.kind = ExprKind::kLiteral;
    e.type = Type::kULong;
    e.int_value = size;
    return AddExpr(t, e);
  }

  // An element of an array, `a[i]`: the name of an array stands for
  // nothing else here (there are no pointers).
  int32_t Element(const Token& t, const Variable& v) {
    if (Peek().kind != Tok::kLBracket) {
      Fail(t, "an array can only be indexed, as in '" + std::string(t.text) +
                  "[i]': there are no pointers in the language");
    }
    Advance();
    Token at = Peek();
    int32_t index = ParseExpression();
    RequireValue(at, index);
    if (IsFloating(TypeOf(index))) {
      Fail(at, "an array's index must be an integer");
    }
    Expect(Tok::kRBracket, "expected ']' after the index");
    const Array& array = tree_->arrays[v.array];
    int32_t flat = Convert(at, index, Type::kLong);
    if (array.columns > 0) {
      // t[i][j]: each index within its own bound, then the element i * columns + j.
      if (Peek().kind != Tok::kLBracket) {
        Fail(Peek(), "a row of an array of arrays is not a value: index it again, as in '" +
                         std::string(t.text) + "[i][j]'");
      }
      Advance();
      Token at2 = Peek();
      int32_t column = ParseExpression();
      RequireValue(at2, column);
      if (IsFloating(TypeOf(column))) {
        Fail(at2, "an array's index must be an integer");
      }
      Expect(Tok::kRBracket, "expected ']' after the index");
      const int64_t rows = array.length / array.columns;
      const int64_t i = LiteralIndex(flat);
      const int64_t j = LiteralIndex(column);
      if (i >= 0 && i < rows && j >= 0 && j < array.columns) {
        // Both indices literals inside their sizes: the element is known.
        flat = IntegerNode(at, Type::kLong, i * array.columns + j);
        if (Peek().kind == Tok::kLBracket) {
          Fail(Peek(), "arrays of more than two dimensions are not in the language");
        }
        Expr e;
        e.kind = ExprKind::kIndex;
        e.type = v.type;
        e.slot = v.array;
        e.a = flat;
        return AddExpr(t, e);
      }
      int32_t row = Bound(at, flat, array.length / array.columns);
      int32_t columns = IntegerNode(at, Type::kLong, array.columns);
      int32_t start = IndexArithmetic(at, row, columns, BinOp::kMul);
      flat = IndexArithmetic(
          at2, start, Bound(at2, Convert(at2, column, Type::kLong), array.columns), BinOp::kAdd);
    }
    if (Peek().kind == Tok::kLBracket) {
      Fail(Peek(), "arrays of more than two dimensions are not in the language");
    }
    Expr e;
    e.kind = ExprKind::kIndex;
    e.type = v.type;
    e.slot = v.array;
    e.a = flat;
    return AddExpr(t, e);
  }

  // The value of an integer literal index (through its conversion), or -1.
  int64_t LiteralIndex(int32_t index) const {
    const Expr* e = &tree_->exprs[index];
    if (e->kind == ExprKind::kConvert) {
      e = &tree_->exprs[e->a];
    }
    if (e->kind != ExprKind::kLiteral || IsFloating(e->type) || e->is_const) {
      return -1;
    }
    return e->int_value;
  }

  // The long index e, checked against `length` when it runs.
  int32_t Bound(const Token& at, int32_t e, int32_t length) {
    Expr b;
    b.kind = ExprKind::kBound;
    b.type = Type::kLong;
    b.a = e;
    b.slot = length;
    return AddExpr(at, b);
  }

  int32_t IntegerNode(const Token& at, Type type, int64_t value) {
    Expr e;
    e.kind = ExprKind::kLiteral;
    e.type = type;
    e.int_value = value;
    return AddExpr(at, e);
  }

  // lhs op rhs, both of one integer type, made where no token stands for it.
  int32_t IndexArithmetic(const Token& at, int32_t lhs, int32_t rhs, BinOp op) {
    Expr e;
    e.kind = ExprKind::kBinary;
    e.op = op;
    e.type = TypeOf(lhs);
    e.operand_type = e.type;
    e.a = lhs;
    e.b = rhs;
    return AddExpr(at, e);
  }

  // A variable, or a call of one of the math functions.
  int32_t Name(const Token& t) {
    if (const Variable* v = Lookup(t.text)) {
      if (v->array >= 0) {
        return Element(t, *v);
      }
      Expr e;
      e.kind = ExprKind::kVar;
      e.type = v->type;
      e.slot = v->slot;
      e.is_const = v->is_const;
      return AddExpr(t, e);
    }
    if (auto it = globals_.find(t.text); it != globals_.end()) {
      // A constant outside the functions is its value; not one of C's
      // constant expressions, though (is_const marks it), so it cannot size
      // an array, label a case or initialise another constant.
      const Global& g = it->second;
      Expr e;
      e.kind = ExprKind::kLiteral;
      e.type = g.type;
      e.is_const = true;
      if (g.type == Type::kDouble) {
        e.double_value = g.value.d;
      } else if (g.type == Type::kFloat) {
        e.double_value = g.value.f;
      } else if (IsWide(g.type)) {
        e.int_value = g.value.l;
      } else {
        e.int_value = IsUnsigned(g.type) ? int64_t{g.value.u} : int64_t{g.value.i};
      }
      return AddExpr(t, e);
    }
    if (Peek().kind != Tok::kLParen) {
      for (const char* math : kMathNames) {
        if (t.text == math) {
          Fail(t, "a math function can only be called by its name, as in 'sqrt(x)'");
        }
      }
      if (functions_.count(t.text) != 0) {
        Fail(t, "a function can only be called by its name, as in 'f(x)'");
      }
      Fail(t, "undeclared variable" + SpellingHint(t.text));
    }
    if (auto it = functions_.find(t.text); it != functions_.end()) {
      return UserCall(t, it->second);
    }
    if (IsOutputFunction(t.text)) {
      return OutputCall(t);
    }
    if (const char* why = RefusedCall(t.text)) {
      Fail(t, why);
    }
    if (t.text == "abs" || t.text == "labs" || t.text == "llabs") {
      return IntegerAbs(t);
    }
    int fn = -1;
    for (int i = 0; i < kMathCount; ++i) {
      if (t.text == kMathNames[i]) {
        fn = i;
      }
    }
    if (fn < 0) {
      Fail(t, "unknown function: declare or define it before its call" + FunctionHint(t.text));
    }
    if (fn >= kFirstIncludedMath && !pp_.Includes(Header::kMath)) {
      Fail(t, "'" + std::string(t.text) + "' needs #include <math.h>");
    }
    const MathSig sig = kMathSig[fn];
    const int arity = MathArity(sig);
    const bool is_float = sig == MathSig::F || sig == MathSig::FF || sig == MathSig::FI ||
                          sig == MathSig::LF || sig == MathSig::IF || sig == MathSig::FFF;
    const bool int_second = sig == MathSig::DI || sig == MathSig::FI;
    Advance();
    Expr e;
    e.kind = ExprKind::kCall;
    e.type = Type::kDouble;
    e.fn = static_cast<MathFn>(fn);
    const char* count = arity == 3   ? "this function takes three arguments"
                        : arity == 2 ? "this function takes two arguments"
                                     : "this function takes one argument";
    for (int i = 0; i < arity; ++i) {
      if (i > 0) {
        Expect(Tok::kComma, count);
      }
      Token at = Peek();
      if (at.kind == Tok::kRParen) {
        Fail(at, count);
      }
      // Each argument takes the parameter's type first, as C converts it,
      // and reaches the function as a double that holds it exactly.
      Type param = i == 1 && int_second ? Type::kInt : is_float ? Type::kFloat : Type::kDouble;
      int32_t arg = Convert(at, Convert(at, ParseAssignment(), param), Type::kDouble);
      (i == 0 ? e.a : i == 1 ? e.b : e.c) = arg;
    }
    if (Peek().kind == Tok::kComma) {
      Fail(Peek(), count);
    }
    Expect(Tok::kRParen, "expected ')' after the arguments");
    int32_t call = AddExpr(t, e);
    switch (sig) {
      case MathSig::L:
      case MathSig::LF:
        // The rounded double, converted: out of a long's range it is an
        // evaluation error, where C leaves the value unspecified.
        return Convert(t, call, Type::kLong);
      case MathSig::I:
      case MathSig::IF:
        return Convert(t, call, Type::kInt);
      case MathSig::F:
      case MathSig::FF:
      case MathSig::FI:
      case MathSig::FFF:
        return Convert(t, call, Type::kFloat);
      default:
        return call;
    }
  }

  // abs, labs and llabs of <stdlib.h>: the absolute value of the most
  // negative value has no type to hold it, an evaluation error.
  int32_t IntegerAbs(const Token& t) {
    if (!pp_.Includes(Header::kStdlib)) {
      Fail(t, "'" + std::string(t.text) + "' needs #include <stdlib.h>");
    }
    Type type = t.text == "abs" ? Type::kInt : Type::kLong;
    Advance();
    Token at = Peek();
    if (at.kind == Tok::kRParen) {
      Fail(at, "this function takes one argument");
    }
    int32_t arg = Convert(at, ParseAssignment(), type);
    if (Peek().kind == Tok::kComma) {
      Fail(Peek(), "this function takes one argument");
    }
    Expect(Tok::kRParen, "expected ')' after the arguments");
    Expr e;
    e.kind = ExprKind::kAbs;
    e.type = type;
    e.a = arg;
    return AddExpr(t, e);
  }

  // Why a call of a library function that is not in the language is
  // refused, or null for a name that is none of them.
  static const char* RefusedCall(std::string_view name) {
    if (name == "rand" || name == "srand" || name == "random" || name == "srandom" ||
        name == "drand48" || name == "srand48" || name == "lrand48") {
      return "the C library's random numbers keep hidden state between calls, so a result would "
             "depend on earlier requests: use a generator of your own in local variables "
             "(e.g. x = x * 1103515245 + 12345)";
    }
    constexpr std::string_view kInputOutput[] = {
        "fprintf", "sprintf", "snprintf", "scanf",  "fscanf", "sscanf", "getchar", "gets",
        "fgets",   "fputs",   "fputc",    "putc",   "getc",   "fgetc",  "fopen",   "fclose",
        "fflush",  "fread",   "fwrite",   "perror", "remove", "rename", "system",  "getenv"};
    for (std::string_view io : kInputOutput) {
      if (name == io) {
        return "input and output reach outside the evaluation: take the call out";
      }
    }
    constexpr std::string_view kOutside[] = {
        "malloc", "calloc", "realloc", "free",    "exit", "abort", "_Exit", "atexit", "quick_exit",
        "time",   "clock",  "qsort",   "bsearch", "atoi", "atol",  "atof",  "strtol", "strtod"};
    for (std::string_view out : kOutside) {
      if (name == out) {
        return "this library function reaches outside the evaluation or needs pointers: take "
               "the call out";
      }
    }
    return nullptr;
  }

  // A call of a function of the file.
  int32_t UserCall(const Token& t, int32_t index) {
    if (t.text == "pi" && !InMain()) {
      Fail(t, "pi is where an evaluation starts: it cannot be called (but from main)");
    }
    if (t.text == "main") {
      Fail(t, "main is never run, so it cannot be called");
    }
    Advance();
    std::vector<int32_t> args;
    const size_t count = tree_->functions[index].params.size();
    if (Peek().kind != Tok::kRParen) {
      do {
        Token at = Peek();
        if (args.size() == count) {
          Fail(at, "too many arguments to '" + std::string(t.text) + "'");
        }
        int32_t arg = ParseAssignment();
        args.push_back(Convert(at, arg, tree_->functions[index].params[args.size()]));
      } while (Accept(Tok::kComma));
    }
    if (args.size() < count) {
      Fail(Peek(), "too few arguments to '" + std::string(t.text) + "'");
    }
    Expect(Tok::kRParen, "expected ')' after the arguments");
    tree_->functions[index].called = true;
    Expr e;
    e.kind = ExprKind::kUserCall;
    e.type = tree_->functions[index].return_type;
    e.slot = index;
    e.a = static_cast<int32_t>(tree_->lists.size());
    e.b = static_cast<int32_t>(args.size());
    tree_->lists.insert(tree_->lists.end(), args.begin(), args.end());
    return AddExpr(t, e);
  }

  // printf, puts or putchar: checked in main, which is never run, and
  // refused elsewhere. The call stands for an int.
  int32_t OutputCall(const Token& t) {
    if (InMain() && !pp_.Includes(Header::kStdio)) {
      Fail(t, "'" + std::string(t.text) + "' needs #include <stdio.h>");
    }
    if (!InMain()) {
      Fail(t, "'" + std::string(t.text) +
                  "' writes output, which an evaluation has no place for: take the call out "
                  "(it may stand in main, which is never run)");
    }
    Advance();
    if (Peek().kind != Tok::kRParen) {
      do {
        if (Peek().kind == Tok::kStringLit) {
          Advance();
          continue;
        }
        Token at = Peek();
        RequireValue(at, ParseAssignment());
      } while (Accept(Tok::kComma));
    }
    Expect(Tok::kRParen, "expected ')' after the arguments");
    Expr e;
    e.kind = ExprKind::kLiteral;
    e.int_value = 0;
    return AddExpr(t, e);
  }

  std::string_view text_;
  Preprocessor pp_;
  Token current_;
  std::string current_error_;  // the message of current_ when it is a fault
  Token next_;                 // the token after current_, once PeekNextKind has lexed it
  std::string next_error_;
  // The tokens of an assert's condition, while it is read (recording_): its
  // text where a macro's expansion made it. Only the first few are shown.
  static constexpr size_t kMaxRecorded = 32;
  bool recording_ = false;
  std::vector<std::string_view> assert_tokens_;
  bool has_next_ = false;
  Token previous_;
  size_t consumed_ = 0;  // tokens stepped over
  Tree* tree_;
  int depth_ = 0;
  int loops_ = 0;
  bool has_return_ = false;
  // Where the token of each node of the current full expression starts in
  // the text, from node expr_at_base_ on.
  std::vector<uint32_t> expr_at_;
  size_t expr_at_base_ = 0;
  TreeBudget tree_budget_;
  std::vector<Diagnostic>* diagnostics_;
  int32_t empty_stmt_ = -1;     // the one kEmpty statement, once there is one
  std::vector<int32_t> items_;  // statements of the blocks being parsed, innermost last
  std::vector<Variable> vars_;
  std::unordered_map<std::string_view, int32_t> visible_;
  std::vector<std::pair<int32_t, int32_t>> scope_marks_;  // vars_ size and next slot at each open
  int32_t next_slot_ = 0;
  int32_t max_slots_ = 0;
  int32_t function_ = -1;  // the function whose body is being read
  int switches_ = 0;
  std::vector<SwitchContext> switches_stack_;
  std::vector<JumpPoint> labels_;  // of the current function, by number
  std::vector<Token> label_names_;
  std::unordered_map<std::string_view, int32_t> label_numbers_;
  int32_t next_serial_ = 0;        // of the next variable declared in the function
  int32_t array_elements_ = 0;     // of the arrays of the function so far
  bool pending_const_ = false;     // a `const` among the type keywords being read
  bool pending_static_ = false;    // a `static` among them
  bool long_long_ = false;         // the type read last was spelled with `long long`
  bool return_long_long_ = false;  // so was the type of the function being read
  struct Spelling {
    std::vector<uint8_t> params;
    uint8_t result;
  };
  std::vector<Spelling> spellings_;  // of Tree::functions, by index
  struct Global {
    Type type;
    Value value;
  };
  std::unordered_map<std::string_view, Global> globals_;     // the constants outside functions
  std::unordered_map<std::string_view, int32_t> functions_;  // by name, into Tree::functions
};

}  // namespace

bool Parse(std::string_view text, Tree* out, std::vector<Diagnostic>* diagnostics) {
  *out = Tree{};
  diagnostics->clear();
  // The parser keeps the places of tokens in four bytes.
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    diagnostics->push_back({1, 1, 0, "definition too large: more than 4 GiB of text",
                            std::string(text.substr(0, 1)), false});
    return false;
  }
  Parser parser(text, out, diagnostics);
  parser.Run();
  return diagnostics->empty();
}

}  // namespace pilang
