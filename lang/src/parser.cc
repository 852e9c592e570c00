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
    if (Peek().kind == Tok::kEnd) {
      Fail(Peek(), consumed_ == 0 && !pp_.ReadDirective() ? "empty definition"
                                                          : "expected the function 'pi'");
    }
    tree_->return_type = ParseTypeName("expected the return type 'double', 'int' or 'long'");
    Token name = Peek();
    if (name.kind != Tok::kIdent) {
      Fail(name, "expected the function name 'pi'");
    }
    if (name.text != "pi") {
      Fail(name, "the function must be named 'pi'");
    }
    tree_->name_line = name.line;
    tree_->name_column = name.column;
    tree_->name_offset = name.offset;
    Advance();
    Expect(Tok::kLParen, "expected '(' after 'pi'");
    int32_t scope = OpenScope();
    bool is_const = Accept(Tok::kConst);
    Token type_token = Peek();
    if (type_token.kind != Tok::kInt && type_token.kind != Tok::kLong) {
      Fail(type_token, "the parameter must be of type 'int' or 'long'");
    }
    tree_->param_type = type_token.kind == Tok::kInt ? Type::kInt : Type::kLong;
    Advance();
    Token param = Peek();
    if (param.kind != Tok::kIdent) {
      Fail(param, "expected the parameter's name");
    }
    Advance();
    Declare(param, tree_->param_type, is_const);
    if (Peek().kind == Tok::kComma) {
      Fail(Peek(), "pi takes exactly one parameter");
    }
    Expect(Tok::kRParen, "expected ')' after the parameter");
    if (Peek().kind != Tok::kLBrace) {
      Fail(Peek(), "expected '{' to open the function body");
    }
    // The body's outermost block shares the parameter's scope, as in C.
    tree_->body = ParseBlock(/*new_scope=*/false);
    Token closing = previous_;
    CloseScope(scope);
    // A return statement refused above counts as one.
    if (!has_return_ && diagnostics_->empty()) {
      Fail(closing, "pi has no return statement");
    }
    Token after = Peek();
    if (after.kind == Tok::kInt || after.kind == Tok::kLong || after.kind == Tok::kDouble ||
        after.kind == Tok::kConst) {
      Fail(after, "only one function is allowed");
    }
    if (after.kind != Tok::kEnd) {
      Fail(after, "only comments may follow the function");
    }
    tree_->slot_count = max_slots_;
  }

 private:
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

  // The hint of a misspelt name: a variable in scope a letter or two away.
  std::string SpellingHint(std::string_view name) const {
    std::string_view best;
    if (name.size() <= 2) {
      return "";  // too short for a guess
    }
    size_t best_distance = name.size() <= 4 ? 1 : 2;
    for (const Variable& v : vars_) {
      size_t d = EditDistance(name, v.name, best_distance);
      if (d <= best_distance && d > 0 && (best.empty() || d < best_distance)) {
        best = v.name;
        best_distance = d;
      }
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

  static bool IsTypeName(Tok kind) {
    return kind == Tok::kInt || kind == Tok::kLong || kind == Tok::kDouble;
  }

  Type ParseTypeName(const char* message) {
    Token t = Peek();
    if (!IsTypeName(t.kind)) {
      Fail(t, message);
    }
    Advance();
    if (t.kind == Tok::kInt) {
      return Type::kInt;
    }
    if (t.kind == Tok::kLong) {
      if (IsTypeName(Peek().kind)) {
        Fail(Peek(), "only 'int', 'long' and 'double' are types here");
      }
      return Type::kLong;
    }
    return Type::kDouble;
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

  int32_t Declare(const Token& name, Type type, bool is_const) {
    auto it = visible_.find(name.text);
    int32_t shadowed = -1;
    if (it != visible_.end()) {
      if (vars_[it->second].scope == CurrentScope()) {
        Fail(name, "variable declared twice in the same scope");
      }
      shadowed = it->second;
    }
    if (next_slot_ >= kMaxVariables) {
      Fail(name, "too many variables alive at once");
    }
    int32_t slot = next_slot_++;
    if (next_slot_ > max_slots_) {
      max_slots_ = next_slot_;
    }
    vars_.push_back({name.text, slot, type, is_const, CurrentScope(), shadowed});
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
        return {e.a, -1, -1};
      case ExprKind::kBinary:
      case ExprKind::kAnd:
      case ExprKind::kOr:
      case ExprKind::kCall:
        return {e.a, e.b, -1};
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
        tree_->exprs[e].kind == ExprKind::kVar) {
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

  // Wraps e in a conversion to `to` when its type differs.
  int32_t Convert(const Token& at, int32_t e, Type to) {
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
      try {
        if (Peek().kind == Tok::kEnd) {
          Fail(Peek(), "expected '}' to close the block");
        }
        int32_t item;
        if (Peek().kind == Tok::kConst || IsTypeName(Peek().kind)) {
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
    bool is_const = Accept(Tok::kConst);
    Type type = ParseTypeName("expected a type after 'const'");
    size_t mark = items_.size();
    do {
      Token name = Peek();
      if (name.kind != Tok::kIdent) {
        Fail(name, "expected a variable name");
      }
      Advance();
      if (Peek().kind == Tok::kLParen) {
        Fail(Peek(), "functions cannot be declared here");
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
      case Tok::kBreak:
      case Tok::kContinue:
        Advance();
        if (loops_ == 0) {
          Fail(t, "'break' and 'continue' must stand inside a loop");
        }
        s.kind = t.kind == Tok::kBreak ? StmtKind::kBreak : StmtKind::kContinue;
        Expect(Tok::kSemicolon, "expected ';'");
        return AddStmt(s);
      case Tok::kReturn: {
        Advance();
        if (Peek().kind == Tok::kSemicolon) {
          Fail(Peek(), "'return' needs a value");
        }
        Token at = Peek();
        s.kind = StmtKind::kReturn;
        s.a = Convert(at, ParseFullExpression(), tree_->return_type);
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
        Fail(t, "a declaration cannot stand here; put it in a block");
      case Tok::kIdent:
        if (PeekNextKind() == Tok::kColon) {
          Fail(t, "labels are not in the language");
        }
        [[fallthrough]];
      default:
        s.kind = StmtKind::kExpr;
        s.a = ParseFullExpression();
        Expect(Tok::kSemicolon, "expected ';'");
        return AddStmt(s);
    }
  }

  int32_t ParseCondition() {
    Expect(Tok::kLParen, "expected '('");
    int32_t e = ParseFullExpression();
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
    if (Peek().kind == Tok::kConst || IsTypeName(Peek().kind)) {
      s.a = ParseDeclaration();
    } else if (Peek().kind != Tok::kSemicolon) {
      Stmt init;
      init.kind = StmtKind::kExpr;
      init.a = ParseFullExpression();
      s.a = AddStmt(init);
    }
    Expect(Tok::kSemicolon, "expected ';' in 'for'");
    if (Peek().kind != Tok::kSemicolon) {
      s.b = ParseFullExpression();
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

  int32_t ParseExpression() {
    int32_t e = ParseAssignment();
    if (Peek().kind == Tok::kComma) {
      Fail(Peek(), "the comma operator is not in the language");
    }
    return e;
  }

  static bool IsAssignOp(Tok kind) {
    return kind == Tok::kAssign || kind == Tok::kPlusAssign || kind == Tok::kMinusAssign ||
           kind == Tok::kStarAssign || kind == Tok::kSlashAssign || kind == Tok::kPercentAssign;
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
    int32_t slot = Target(start, lhs, "the left side of an assignment must be a variable");
    Expr e;
    e.type = TypeOf(lhs);
    e.slot = slot;
    DropTarget(lhs);
    Advance();
    Token at = Peek();
    int32_t rhs = ParseAssignment();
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
      default:
        e.op = BinOp::kMod;
        break;
    }
    e.operand_type = Common(e.type, TypeOf(rhs));
    if (const char* fault = OperandFault(e.op, e.operand_type)) {
      Fail(op, fault);
    }
    e.a = Convert(at, rhs, e.operand_type);
    return AddExpr(op, e);
  }

  int32_t ParseConditional() {
    int32_t cond = ParseBinary(1);
    Token q = Peek();
    if (q.kind != Tok::kQuestion) {
      return cond;
    }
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
      case Tok::kEq:
      case Tok::kNe:
        return 3;
      case Tok::kLt:
      case Tok::kLe:
      case Tok::kGt:
      case Tok::kGe:
        return 4;
      case Tok::kPlus:
      case Tok::kMinus:
        return 5;
      case Tok::kStar:
      case Tok::kSlash:
      case Tok::kPercent:
        return 6;
      default:
        return 0;
    }
  }

  // Precedence climbing: a chain of one level is built in a loop, so only
  // the (at most six) levels recurse.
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
      case Tok::kPlus:
      case Tok::kMinus:
      case Tok::kBang: {
        Nest nest(this);
        Advance();
        int32_t operand = ParseUnary();
        Expr e;
        e.a = operand;
        e.type = TypeOf(operand);
        e.operand_type = e.type;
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
        return AddExpr(t, e);
      }
      case Tok::kPlusPlus:
      case Tok::kMinusMinus: {
        Nest nest(this);
        Advance();
        Token at = Peek();
        int32_t operand = ParseUnary();
        Expr e;
        e.kind = t.kind == Tok::kPlusPlus ? ExprKind::kPreInc : ExprKind::kPreDec;
        e.slot = Target(at, operand, "'++' and '--' need a variable");
        e.type = TypeOf(operand);
        DropTarget(operand);
        return AddExpr(t, e);
      }
      case Tok::kLParen: {
        Tok next = PeekNextKind();
        if (next != Tok::kConst && !IsTypeName(next)) {
          break;
        }
        Nest nest(this);
        Advance();
        Accept(Tok::kConst);
        Type to = ParseTypeName("expected a type in the cast");
        Expect(Tok::kRParen, "expected ')' after the type of the cast");
        int32_t operand = ParseUnary();
        if (TypeOf(operand) == to) {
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
      case Tok::kStringLit:
        Fail(t, "strings are not in the language");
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
      default:
        Fail(t, "unsigned and float literals are not yet in the language");
    }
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
    int32_t condition = ParseAssignment();
    Token close = Expect(Tok::kRParen, "expected ')' after the condition of 'assert'");
    std::string_view spelled = text_.substr(open.offset + 1, close.offset - open.offset - 1);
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
    e.type = Type::kInt;
    e.a = condition;
    (void)at;
    e.slot = static_cast<int32_t>(tree_->messages.size());
    tree_->messages.push_back("assertion '" + shown + "' failed at line " +
                              std::to_string(name.line));
    return AddExpr(name, e);
  }

  // A variable, or a call of one of the math functions.
  int32_t Name(const Token& t) {
    if (const Variable* v = Lookup(t.text)) {
      Expr e;
      e.kind = ExprKind::kVar;
      e.type = v->type;
      e.slot = v->slot;
      e.is_const = v->is_const;
      return AddExpr(t, e);
    }
    if (Peek().kind != Tok::kLParen) {
      for (const char* math : kMathNames) {
        if (t.text == math) {
          Fail(t, "a math function can only be called by its name, as in 'sqrt(x)'");
        }
      }
      Fail(t, "undeclared variable" + SpellingHint(t.text));
    }
    int fn = -1;
    for (int i = 0; i < kMathCount; ++i) {
      if (t.text == kMathNames[i]) {
        fn = i;
      }
    }
    if (fn < 0) {
      Fail(t, "unknown function (only the math functions may be called)");
    }
    int arity = kMathArity[fn];
    Advance();
    Expr e;
    e.kind = ExprKind::kCall;
    e.type = Type::kDouble;
    e.fn = static_cast<MathFn>(fn);
    for (int i = 0; i < arity; ++i) {
      if (i > 0) {
        Expect(Tok::kComma, "this function takes two arguments");
      }
      Token at = Peek();
      if (at.kind == Tok::kRParen) {
        Fail(at,
             arity == 2 ? "this function takes two arguments" : "this function takes one argument");
      }
      int32_t arg = Convert(at, ParseAssignment(), Type::kDouble);
      (i == 0 ? e.a : e.b) = arg;
    }
    if (Peek().kind == Tok::kComma) {
      Fail(Peek(),
           arity == 2 ? "this function takes two arguments" : "this function takes one argument");
    }
    Expect(Tok::kRParen, "expected ')' after the arguments");
    return AddExpr(t, e);
  }

  std::string_view text_;
  Preprocessor pp_;
  Token current_;
  std::string current_error_;  // the message of current_ when it is a fault
  Token next_;                 // the token after current_, once PeekNextKind has lexed it
  std::string next_error_;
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

bool Parse(std::string_view text, Tree* out, std::string* error) {
  std::vector<Diagnostic> diagnostics;
  if (Parse(text, out, &diagnostics)) {
    return true;
  }
  const Diagnostic& d = diagnostics.front();
  *error = FormatError(d.line, d.column, d.message, d.near, d.at_end);
  return false;
}

}  // namespace pilang
