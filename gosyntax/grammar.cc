// A recursive-descent parser for Go source files, one function per grammar
// production. Errors are recorded with the messages and positions that Go
// programmers know from the standard toolchain; at most one parser error is
// kept per line and the parse gives up once more than ten are recorded.

#include "gosyntax/grammar.h"

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "gosyntax/limits.h"
#include "gosyntax/scanner.h"
#include "gosyntax/tree_builder.h"

namespace gosyntax {
namespace {

// Thrown to abandon a parse that has produced too many errors or nests too
// deeply; caught in ParseSourceFile.
struct Bailout {};

// Token sets that error recovery skips to.
enum class SyncSet { kStmtStart, kDeclStart, kExprEnd };

// Tells Advance whether recovery may stop at t. The sets hold only tokens that open or close a
// construct unmistakably. An identifier, for instance, could start a statement but could also be a
// leftover of the broken one, so kStmtStart leaves it out. Likewise neither import nor func ends a
// kDeclStart skip.
bool InSyncSet(SyncSet set, Token t) {
  switch (set) {
    case SyncSet::kStmtStart:
      switch (t) {
        case Token::BREAK:
        case Token::CONST:
        case Token::CONTINUE:
        case Token::DEFER:
        case Token::FALLTHROUGH:
        case Token::FOR:
        case Token::GO:
        case Token::GOTO:
        case Token::IF:
        case Token::RETURN:
        case Token::SELECT:
        case Token::SWITCH:
        case Token::TYPE:
        case Token::VAR:
          return true;
        default:
          return false;
      }
    case SyncSet::kDeclStart:
      return t == Token::CONST || t == Token::TYPE || t == Token::VAR;
    case SyncSet::kExprEnd:
      switch (t) {
        case Token::COMMA:
        case Token::COLON:
        case Token::SEMICOLON:
        case Token::RPAREN:
        case Token::RBRACK:
        case Token::RBRACE:
          return true;
        default:
          return false;
      }
  }
  return false;
}

// What ParseSimpleStmt accepts beyond a simple statement: a labeled
// statement (kLabelOk) or a range clause (kRangeOk).
enum class SimpleMode { kBasic, kLabelOk, kRangeOk };

// The expression after "type T[" read as a type parameter name and its
// constraint: P *C, P (C), P A|B, or P alone (constraint null). The name is
// null when the expression cannot be read so.
struct NameSplit {
  // When this is null, type holds the whole expression that was passed in, not a constraint, so
  // test name before using type.
  Ident* name;
  Node* type;
};

// A parameter as first read: a name, a type, or both.
struct ParamEntry {
  // A lone identifier is first stored here with type null, even if it turns out to be a type. In
  // "(a, b int)" the entry for a is a name, in "(a, b)" it is a type, and only ParseParameterList,
  // which sees the whole list, can tell.
  Ident* name;
  Node* type;
};

Node* Unparen(Node* x) {
  while (auto* p = As<ParenExpr>(x)) x = p->x;
  return x;
}

// Holds one token of lookahead in tok_, pos_ and lit_. A production is entered with tok_ on its
// first token and returns with tok_ on the first token after it. Errors are recorded and parsing
// goes on with placeholder nodes; Bailout is the one way a parse stops early. Flags such as
// in_rhs_ and expr_lev_ are saved and put back by hand, so they keep stale values after a Bailout
// and the object must not parse again.
class Parser {
 public:
  // These three maxima only grow during a parse, so they can still be read after a Bailout has
  // unwound the productions.
  int DeepestNestLevel() const { return max_nest_lev_; }
  int DeepestLiteral() const { return max_literal_depth_; }
  int LargestGenericGroup() const { return max_generic_group_; }

  // Loads the first token, so the object is ready for ParseSourceFile. An error the scanner finds
  // in that token is already in the list when ParseSourceFile makes its first check.
  Parser(Arena& arena, SourceFile* file, std::string_view src, ErrorList* errors)
      : file_(file), errors_(errors), tree_(arena) {
    scanner_.Init(file, src, errors, &arena);
    params_scratch_.reserve(64);
    Next();
  }

  File* ParseSourceFile();

 private:
  // ---- Tokens and errors ----
  void Next() { tok_ = scanner_.Scan(&pos_, &lit_); }

  // Compares the line with the last recorded error only, and the scanner adds to the same list, so
  // a lexical error also silences a parser error on its line. The line test comes before the limit
  // test, so a further error on that line is dropped rather than ending the parse. With a limit of
  // ten, the eleventh error is still added (n is 10) and the next one on another line throws (n is
  // 11). Callers must expect the throw.
  [[gnu::noinline, gnu::cold]] void Error(Pos pos, std::string msg) {
    Position epos = file_->PositionFor(pos);
    size_t n = errors_->errors.size();
    if (n > 0 && errors_->errors[n - 1].pos.line == epos.line) return;
    if (n > static_cast<size_t>(kLimits.errors)) throw Bailout{};
    errors_->Add(std::move(epos), std::move(msg));
  }

  // The "found" part is added only when pos is the current token, because tok_ and lit_ describe
  // nothing else. A semicolon that the scanner inserted at a line end has the literal "\n" and is
  // shown as "newline", since the user never typed it. Literals appear as their source text, other
  // tokens by quoted name, as in "expected ')', found '}'".
  [[gnu::noinline, gnu::cold]] void ErrorExpected(Pos pos, std::string_view what) {
    std::string msg = "expected ";
    msg += what;
    if (pos == pos_) {
      if (tok_ == Token::SEMICOLON && lit_ == "\n") {
        msg += ", found newline";
      } else if (IsLiteral(tok_)) {
        msg += ", found ";
        msg += lit_;
      } else {
        msg += ", found '";
        msg += TokenName(tok_);
        msg += "'";
      }
    }
    Error(pos, std::move(msg));
  }

  static std::string Quoted(Token t) {
    std::string s = "'";
    s += TokenName(t);
    s += "'";
    return s;
  }

  // Consumes the current token even when it is the wrong one, which guarantees that callers make
  // progress. The position returned on a mismatch is that of the wrong token, so a non-zero result
  // does not prove that t was there.
  Pos Expect(Token t) {
    Pos pos = pos_;
    if (tok_ != t) ErrorExpected(pos, Quoted(t));
    Next();
    return pos;
  }

  // Like Expect, but the position is 0 when the token is missing.
  Pos Expect2(Token t) {
    Pos pos = 0;
    if (tok_ == t) {
      pos = pos_;
    } else {
      ErrorExpected(pos_, Quoted(t));
    }
    Next();
    return pos;
  }

  // Handles a list whose last element is followed by a line break without a comma, where the
  // scanner has inserted a semicolon. That semicolon is reported and dropped, so the closing token
  // on the next line can still match. A written ";" has another literal and gets the plain message
  // from Expect.
  Pos ExpectClosing(Token t, std::string_view context) {
    if (tok_ != t && tok_ == Token::SEMICOLON && lit_ == "\n") [[unlikely]] {
      std::string msg = "missing ',' before newline in ";
      msg += context;
      Error(pos_, std::move(msg));
      Next();
    }
    return Expect(t);
  }

  // The semicolon may be missing before ")" or "}", as in "{ f() }", and the closer is then left
  // for the enclosing production. A comma is taken as a mistyped semicolon and consumed. After
  // anything else the rest is skipped up to a statement keyword, which can pass over several
  // lines, because neither semicolons nor identifiers are in kStmtStart.
  void ExpectSemi() {
    if (tok_ == Token::RPAREN || tok_ == Token::RBRACE) return;
    switch (tok_) {
      case Token::COMMA:
        ErrorExpected(pos_, "';'");
        Next();
        break;
      case Token::SEMICOLON:
        Next();
        break;
      default:
        ErrorExpected(pos_, "';'");
        Advance(SyncSet::kStmtStart);
    }
  }

  // Returns false only at the closing token. After an error it returns true, and the calling loops
  // then call Next, so the offending token is consumed and each round advances. At end of file it
  // returns true as well, so a loop built on it has to test for EOF_ itself.
  bool AtComma(std::string_view context, Token follow) {
    if (tok_ == Token::COMMA) return true;
    if (tok_ != follow) [[unlikely]] {
      std::string msg = "missing ','";
      if (tok_ == Token::SEMICOLON && lit_ == "\n") msg += " before newline";
      msg += " in ";
      msg += context;
      Error(pos_, std::move(msg));
      return true;  // carry on as if the comma were there
    }
    return false;
  }

  // Skips to the next token of `set`, making sure that repeated recovery at
  // one place ends.
  void Advance(SyncSet set) {
    for (; tok_ != Token::EOF_; Next()) {
      if (InSyncSet(set, tok_)) {
        // Advance may return without consuming anything, so a caller that fails again at the same
        // token could loop for ever. The first stop at a position stores it with count 0, ten more
        // stops there are allowed, and the next call moves past the token.
        if (pos_ == sync_pos_ && sync_cnt_ < 10) {
          sync_cnt_++;
          return;
        }
        if (pos_ > sync_pos_) {
          sync_pos_ = pos_;
          sync_cnt_ = 0;
          return;
        }
      }
    }
  }

  // Positions computed by arithmetic, such as the end of a node whose closing token was missing,
  // can lie beyond the source. With base 1 and size 100 the end of file is 101, so 102 becomes 101
  // and 50 stays 50.
  Pos SafePos(Pos pos) {
    Pos eof = file_->base + file_->size;
    return pos > eof ? eof : pos;
  }

  // ---- Nesting ----
  void IncNest() {
    // The limit needs testing only at a new maximum: a depth reached before has already passed the
    // test. This keeps the common path to one increment and one comparison.
    if (++nest_lev_ > max_nest_lev_) NewNestRecord();
  }
  [[gnu::noinline]] void NewNestRecord() {
    max_nest_lev_ = nest_lev_;
    // The maximum is stored before this test, so after a Bailout the reported depth is one more
    // than the limit. The throw is needed in addition to Error, which may quietly drop the message
    // when its line already has an error.
    if (nest_lev_ > kLimits.nest_level) {
      Error(pos_, "exceeded max nesting depth");
      throw Bailout{};
    }
  }
  // Counts one level for the lifetime of a recursive production and takes it back on every return
  // path. If IncNest throws in the constructor, the destructor does not run and nest_lev_ stays
  // one too high, which nobody reads once the parse is abandoned.
  struct NestGuard {
    explicit NestGuard(Parser* p) : p(p) { p->IncNest(); }
    ~NestGuard() { p->nest_lev_--; }
    Parser* p;
  };
  // Counts the levels a loop adds, to take them all back at its end.
  struct NestCount {
    explicit NestCount(Parser* p) : p(p) {}
    ~NestCount() { p->nest_lev_ -= n; }
    // n goes up before IncNest, which itself raises nest_lev_ before it can throw, so the
    // destructor subtracts exactly what was added even during a Bailout.
    void Inc() {
      n++;
      p->IncNest();
    }
    Parser* p;
    int n = 0;
  };

  // ---- Parentheses ----
  // What stands inside the parentheses of the latest parenthesised node, so
  // that looking through many nested parentheses stays linear.
  void NoteParen(ParenExpr* p) {
    // When p directly wraps the node noted last, its answer is reused instead of walking down
    // again. For "(((T)))" the innermost pair unwraps T, and the two outer pairs copy that result
    // in one step each. Without this, n nested pairs would cost about n*n/2 steps.
    Node* inner = p->x == last_paren_ ? last_paren_inner_ : Unparen(p->x);
    last_paren_ = p;
    last_paren_inner_ = inner;
  }
  // Only the node noted last is answered at once. Any other x is walked in full, with the same
  // result.
  Node* StripParens(Node* x) { return x == last_paren_ ? last_paren_inner_ : Unparen(x); }

  // ---- Nodes ----
  template <class T>
  T* New() {
    return tree_.New<T>();
  }
  template <class T>
  List<T> ListOf(T* one) {
    return tree_.ListOf(one);
  }

  // An identifier whose name is the source text `name` at `pos`.
  Ident* NewIdent(Pos pos, std::string_view name) {
    auto* id = New<Ident>();
    id->name_pos = pos;
    // Only the length is stored, not the text. The name is the stretch of source that starts at
    // name_pos, so the caller must pass exactly the text found there.
    id->name.length = static_cast<uint32_t>(name.size());
    return id;
  }
  // The blank identifier put at `pos` where a name is missing.
  Ident* NewBlankIdent(Pos pos) {
    auto* id = New<Ident>();
    id->name_pos = pos;
    return id;
  }
  BadExpr* NewBadExpr(Pos from, Pos to) {
    auto* b = New<BadExpr>();
    b->from = from;
    b->to = to;
    return b;
  }
  FieldList* NewFieldList(Pos opening, List<Field> list, Pos closing) {
    auto* l = New<FieldList>();
    l->opening = opening;
    l->list = list;
    l->closing = closing;
    return l;
  }
  BadStmt* NewBadStmt(Pos from, Pos to) {
    auto* b = New<BadStmt>();
    b->from = from;
    b->to = to;
    return b;
  }
  // Expects at least one argument; callers deal with an empty list before they come here. The
  // number of arguments picks the node, not the commas written: "x[a,]" has one argument and
  // becomes an IndexExpr, while "x[a, b]" becomes an IndexListExpr.
  Node* PackIndexExpr(Node* x, Pos lbrack, List<Node> args, Pos rbrack) {
    if (args.size == 1) {
      auto* ix = New<IndexExpr>();
      ix->x = x;
      ix->lbrack = lbrack;
      ix->index = args[0];
      ix->rbrack = rbrack;
      return ix;
    }
    auto* ix = New<IndexListExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->indices = args;
    ix->rbrack = rbrack;
    return ix;
  }

  // ---- Identifiers and lists ----
  Ident* ParseIdent();
  List<Ident> ParseIdentList();
  List<Node> ParseExprList();
  List<Node> ParseList(bool in_rhs);

  // ---- Types ----
  Node* ParseType();
  Node* ParseQualifiedIdent(Ident* ident);
  Node* ParseTypeName(Ident* ident);
  ArrayType* ParseArrayType(Pos lbrack, Node* len);
  Node* ParseArrayFieldOrTypeInstance(Ident* x, Ident** name);
  Field* ParseFieldDecl();
  StructType* ParseStructType();
  StarExpr* ParsePointerType();
  Ellipsis* ParseDotsType();
  ParamEntry ParseParamDecl(Ident* name, bool type_sets_ok);
  List<Field> ParseParameterList(Ident* name0, Node* typ0, Token closing);
  void ParseParameters(bool accept_tparams, FieldList** tparams, FieldList** params);
  FieldList* ParseResult();
  FuncType* ParseFuncType();
  Field* ParseMethodSpec();
  Node* EmbeddedElem(Node* x);
  Node* EmbeddedTerm();
  InterfaceType* ParseInterfaceType();
  MapType* ParseMapType();
  ChanType* ParseChanType();
  Node* ParseTypeInstance(Node* type);
  Node* TryIdentOrType();

  // ---- Blocks ----
  List<Node> ParseStmtList();
  BlockStmt* ParseBody();
  BlockStmt* ParseBlockStmt();

  // ---- Expressions ----
  Node* ParseFuncTypeOrLit();
  Node* ParseOperand();
  Node* ParseSelector(Node* x);
  Node* ParseTypeAssertion(Node* x);
  Node* ParseIndexOrSliceOrInstance(Node* x);
  CallExpr* ParseCallOrConversion(Node* fun);
  Node* ParseValue();
  Node* ParseElement();
  List<Node> ParseElementList();
  CompositeLit* ParseLiteralValue(Node* type);
  Node* ParsePrimaryExpr(Node* x);
  Node* ParseUnaryExpr();
  Node* ParseBinaryExpr(Node* x, int prec1, bool check);
  Node* ParseExpr();
  Node* ParseRhs();
  Node* ParseRhsOrType();
  // Most operands pass the check at once.
  Node* CheckExpr(Node* x) {
    return ClassOf(x->kind) == NodeClass::kExpr ? x : CheckNonIdentExpr(x);
  }
  // Only an array type, bare or within parentheses, can have the length "..." that is refused
  // here, so every other kind passes without a call.
  Node* CheckExprOrType(Node* x) {
    return x->kind != NodeKind::ParenExpr && x->kind != NodeKind::ArrayType ? x
                                                                            : CheckParenOrArray(x);
  }
  Node* CheckNonIdentExpr(Node* x);
  Node* CheckParenOrArray(Node* x);
  void CheckAssignStmt(AssignStmt* as);

  // ---- Statements ----
  Node* ParseSimpleStmt(SimpleMode mode, bool* is_range);
  CallExpr* ParseCallExpr(std::string_view call_type);
  Node* ParseGoStmt();
  Node* ParseDeferStmt();
  ReturnStmt* ParseReturnStmt();
  BranchStmt* ParseBranchStmt(Token tok);
  Node* MakeExpr(Node* s, std::string_view want);
  void ParseIfHeader(Node** init, Node** cond);
  IfStmt* ParseIfStmt();
  CaseClause* ParseCaseClause(bool type_switch);
  List<Node> ParseTypeList();
  bool IsTypeSwitchGuard(Node* s);
  Node* ParseSwitchStmt();
  CommClause* ParseCommClause();
  SelectStmt* ParseSelectStmt();
  Node* ParseForStmt();
  Node* ParseStmt();

  // ---- Declarations ----
  Node* ParseImportSpec(Token keyword, int iota);
  Node* ParseValueSpec(Token keyword, int iota);
  void ParseGenericType(TypeSpec* spec, Pos open, Ident* name0, Node* typ0);
  // Splits `x` into a type parameter and its constraint; `force` when the
  // constraint need not look like a type element (more parameters follow).
  NameSplit SplitTypeParam(Node* x, bool force);
  Node* ParseTypeSpec(Token keyword, int iota);
  Node* ParseSpec(Token keyword, int iota);
  GenDecl* ParseGenDecl(Token keyword);
  FuncDecl* ParseFuncDecl();
  Node* ParseDecl(SyncSet sync);

  SourceFile* file_;
  ErrorList* errors_;
  Scanner scanner_;

  Token tok_ = Token::ILLEGAL;
  Pos pos_ = 0;
  // The literal of the current token. For a semicolon it is "\n" when the scanner inserted it at a
  // line end, which several messages and EmptyStmt depend on.
  std::string_view lit_;

  int expr_lev_ = 0;  // < 0 in a control clause, >= 0 in an expression
  // While set, ParseBinaryExpr reads "=" as a mistyped "==". It must be false on the left side of
  // a statement, where "=" has to end the expression and start an assignment.
  bool in_rhs_ = false;
  int nest_lev_ = 0;
  // Counts open composite literal braces apart from nest_lev_, with a limit of its own.
  int literal_depth_ = 0;
  int max_literal_depth_ = 0;
  int max_nest_lev_ = 0;
  int max_generic_group_ = 0;  // most generic type specs in one declaration
  // A cache of one entry, kept by NoteParen: the parenthesised node built last and the node found
  // inside all its parentheses.
  Node* last_paren_ = nullptr;
  Node* last_paren_inner_ = nullptr;
  // The last place where Advance stopped, and how many more times it has stopped there since.
  Pos sync_pos_ = 0;
  int sync_cnt_ = 0;

  TreeBuilder tree_;
  // Used as a stack by ParseParameterList. A parameter may itself have a function type, so an
  // inner list pushes its entries above those of the outer list and removes them before it
  // returns.
  std::vector<ParamEntry> params_scratch_;
};

// ---- Identifiers and lists ----

Ident* Parser::ParseIdent() {
  if (tok_ == Token::IDENT) {
    Ident* id = NewIdent(pos_, lit_);
    Next();
    return id;
  }
  // The position is saved first because Expect moves on to the next token, and the blank
  // identifier has to stand where the name was expected. The result is never null, so callers need
  // no test.
  Pos pos = pos_;
  Expect(Token::IDENT);
  return NewBlankIdent(pos);
}

List<Ident> Parser::ParseIdentList() {
  ListBuilder<Ident> names(tree_);
  names.Push(ParseIdent());
  while (tok_ == Token::COMMA) {
    Next();
    names.Push(ParseIdent());
  }
  return names.Finish();
}

List<Node> Parser::ParseExprList() {
  ListBuilder<Node> exprs(tree_);
  exprs.Push(CheckExpr(ParseExpr()));
  while (tok_ == Token::COMMA) {
    Next();
    exprs.Push(CheckExpr(ParseExpr()));
  }
  return exprs.Finish();
}

// The old flag is put back because lists nest: a function literal on a right-hand side contains
// statements that parse their left sides with the flag off, and the rest of the outer expression
// needs it on again.
List<Node> Parser::ParseList(bool in_rhs) {
  bool old = in_rhs_;
  in_rhs_ = in_rhs;
  List<Node> list = ParseExprList();
  in_rhs_ = old;
  return list;
}

// ---- Types ----

Node* Parser::ParseType() {
  // The variant that insists on a type and never returns null. On failure the tokens up to a
  // comma, colon, semicolon or closing bracket are skipped, and the BadExpr spans them, so an
  // enclosing list can carry on at its own separator.
  Node* type = TryIdentOrType();
  if (type == nullptr) {
    Pos pos = pos_;
    ErrorExpected(pos, "type");
    Advance(SyncSet::kExprEnd);
    return NewBadExpr(pos, pos_);
  }
  return type;
}

Node* Parser::ParseQualifiedIdent(Ident* ident) {
  Node* type = ParseTypeName(ident);
  if (tok_ == Token::LBRACK) type = ParseTypeInstance(type);
  return type;
}

Node* Parser::ParseTypeName(Ident* ident) {
  if (ident == nullptr) ident = ParseIdent();
  if (tok_ == Token::PERIOD) {
    Next();
    auto* sel = New<SelectorExpr>();
    sel->x = ident;
    sel->sel = ParseIdent();
    return sel;
  }
  return ident;
}

// The caller has consumed "[". A len that is passed in was already read while deciding what the
// bracket meant; with null it is read here. If len is still null at the end, the node is a slice
// type. Raising expr_lev_ allows composite literals inside the brackets, even in a control clause.
ArrayType* Parser::ParseArrayType(Pos lbrack, Node* len) {
  if (len == nullptr) {
    expr_lev_++;
    if (tok_ == Token::ELLIPSIS) {
      auto* e = New<Ellipsis>();
      e->ellipsis = pos_;
      len = e;
      Next();
    } else if (tok_ != Token::RBRACK) {
      len = ParseRhs();
    }
    expr_lev_--;
  }
  if (tok_ == Token::COMMA) {
    Error(pos_, "unexpected comma; expecting ]");
    Next();
  }
  Expect(Token::RBRACK);
  auto* a = New<ArrayType>();
  a->lbrack = lbrack;
  a->len = len;
  a->elt = ParseType();
  return a;
}

// After a field or parameter name x and "[": either an array or slice type
// (the name stays a name) or an instantiated type (`*name` becomes null).
Node* Parser::ParseArrayFieldOrTypeInstance(Ident* x, Ident** name) {
  // Reads the bracket contents before knowing what they are. "a []T" has no argument and is a
  // slice; "a [n]T" has one argument and a type after it and is an array; "T[P]" and "T[P, Q]"
  // have no type after them or too many arguments, and are instantiated types with x as the
  // generic type.
  Pos lbrack = Expect(Token::LBRACK);
  ListBuilder<Node> elems(tree_);
  if (tok_ != Token::RBRACK) {
    expr_lev_++;
    elems.Push(ParseRhsOrType());
    while (tok_ == Token::COMMA) {
      Next();
      elems.Push(ParseRhsOrType());
    }
    expr_lev_--;
  }
  Pos rbrack = Expect(Token::RBRACK);
  List<Node> args = elems.Finish();

  *name = x;
  if (args.empty()) {
    auto* a = New<ArrayType>();
    a->lbrack = lbrack;
    a->elt = ParseType();
    return a;
  }
  if (args.size == 1) {
    // With one argument, what follows the bracket decides. TryIdentOrType consumes nothing when no
    // type starts here, so falling through to the instantiated type needs no backing up.
    Node* elt = TryIdentOrType();
    if (elt != nullptr) {
      auto* a = New<ArrayType>();
      a->lbrack = lbrack;
      a->len = args[0];
      a->elt = elt;
      return a;
    }
  }
  *name = nullptr;
  return PackIndexExpr(x, lbrack, args, rbrack);
}

// One identifier of lookahead is not enough to tell a named field from an embedded type, so the
// name is read first and the token after it decides. The result has an empty names list when the
// field is embedded.
Field* Parser::ParseFieldDecl() {
  List<Ident> names;
  Node* type = nullptr;
  if (tok_ == Token::IDENT) {
    Ident* name = ParseIdent();
    if (tok_ == Token::PERIOD || tok_ == Token::STRING || tok_ == Token::SEMICOLON ||
        tok_ == Token::RBRACE) {
      // An embedded type.
      type = name;
      if (tok_ == Token::PERIOD) type = ParseQualifiedIdent(name);
    } else {
      ListBuilder<Ident> idents(tree_);
      idents.Push(name);
      while (tok_ == Token::COMMA) {
        Next();
        idents.Push(ParseIdent());
      }
      // One name and "[" may be an array field or an instantiated
      // embedded type.
      if (idents.size() == 1 && tok_ == Token::LBRACK) {
        names = idents.Finish();
        Ident* kept;
        type = ParseArrayFieldOrTypeInstance(name, &kept);
        // No kept name means that the identifier was the generic type of an embedded field such as
        // "T[int]". It is now part of type, so it must not be listed as a field name too.
        if (kept == nullptr) names = List<Ident>{};
      } else {
        names = idents.Finish();
        type = ParseType();
      }
    }
  } else {
    // An embedded type, possibly instantiated or in parentheses.
    type = ParseType();
  }

  BasicLit* tag = nullptr;
  if (tok_ == Token::STRING) {
    tag = New<BasicLit>();
    tag->value_pos = pos_;
    tag->lit_kind = tok_;
    tag->value = lit_;
    Next();
  }
  ExpectSemi();

  auto* f = New<Field>();
  f->names = names;
  f->type = type;
  f->tag = tag;
  return f;
}

StructType* Parser::ParseStructType() {
  Pos pos = Expect(Token::STRUCT);
  Pos lbrace = Expect(Token::LBRACE);
  ListBuilder<Field> fields(tree_);
  // A field cannot start with "(", but taking it here gives a better error.
  while (tok_ == Token::IDENT || tok_ == Token::MUL || tok_ == Token::LPAREN) {
    fields.Push(ParseFieldDecl());
  }
  List<Field> list = fields.Finish();
  Pos rbrace = Expect(Token::RBRACE);
  auto* s = New<StructType>();
  s->struct_pos = pos;
  s->fields = NewFieldList(lbrace, list, rbrace);
  return s;
}

StarExpr* Parser::ParsePointerType() {
  auto* s = New<StarExpr>();
  s->star = Expect(Token::MUL);
  s->x = ParseType();
  return s;
}

Ellipsis* Parser::ParseDotsType() {
  auto* e = New<Ellipsis>();
  e->ellipsis = Expect(Token::ELLIPSIS);
  e->elt = ParseType();
  return e;
}

// Reads one entry without deciding what a lone identifier means. A non-null name is an identifier
// that the caller has already consumed, and tok_ is then the token after it. type_sets_ok is set
// for type parameters and admits "~T" and "A | B". Both members stay null when no parameter starts
// here, and ParseParameterList drops such an entry.
ParamEntry Parser::ParseParamDecl(Ident* name, bool type_sets_ok) {
  ParamEntry f{nullptr, nullptr};
  Token tok = name != nullptr ? Token::IDENT : tok_;
  if (name == nullptr && type_sets_ok && tok_ == Token::TILDE) {
    return {nullptr, EmbeddedElem(nullptr)};
  }

  switch (tok) {
    case Token::IDENT:
      f.name = name != nullptr ? name : ParseIdent();
      switch (tok_) {
        case Token::IDENT:
        case Token::MUL:
        case Token::ARROW:
        case Token::FUNC:
        case Token::CHAN:
        case Token::MAP:
        case Token::STRUCT:
        case Token::INTERFACE:
        case Token::LPAREN:
          f.type = ParseType();
          break;
        case Token::LBRACK:
          // Clears f.name when the identifier proves to be a generic type, as in "T[int]", and
          // keeps it for "a [4]int".
          f.type = ParseArrayFieldOrTypeInstance(f.name, &f.name);
          break;
        case Token::ELLIPSIS:
          f.type = ParseDotsType();
          return f;
        case Token::PERIOD:
          f.type = ParseQualifiedIdent(f.name);
          f.name = nullptr;
          break;
        case Token::TILDE:
          if (type_sets_ok) {
            f.type = EmbeddedElem(nullptr);
            return f;
          }
          break;
        case Token::OR:
          if (type_sets_ok) {
            // In "P | Q" the identifier just read is the first term of a union, not a parameter
            // name, so it moves into the type.
            f.type = EmbeddedElem(f.name);
            f.name = nullptr;
            return f;
          }
          break;
        default:
          break;
      }
      break;
    case Token::MUL:
    case Token::ARROW:
    case Token::FUNC:
    case Token::LBRACK:
    case Token::CHAN:
    case Token::MAP:
    case Token::STRUCT:
    case Token::INTERFACE:
    case Token::LPAREN:
      f.type = ParseType();
      break;
    case Token::ELLIPSIS:
      f.type = ParseDotsType();
      return f;
    default:
      ErrorExpected(pos_, "')'");
      Advance(SyncSet::kExprEnd);
      break;
  }

  // The type just read may be the first term of a union, as in "P []int | string", where the loop
  // in EmbeddedElem picks up the rest.
  if (type_sets_ok && tok_ == Token::OR && f.type != nullptr) f.type = EmbeddedElem(f.type);
  return f;
}

// Parses up to the closing token but leaves it for the caller. name0 and typ0 are parts of the
// first parameter that the caller had to read in order to recognise the list; typ0 counts only
// together with name0. Entries are collected raw, then resolved as a whole, because whether an
// identifier is a name or a type depends on its neighbours.
List<Field> Parser::ParseParameterList(Ident* name0, Node* typ0, Token closing) {
  const bool tparams = closing == Token::RBRACK;
  const bool type_sets_ok = tparams;

  Pos pos = name0 != nullptr ? name0->name_pos : pos_;
  // Entries below this mark belong to enclosing lists that are still being read, so they must not
  // be touched.
  size_t pmark = params_scratch_.size();
  size_t named = 0;

  while (name0 != nullptr || (tok_ != closing && tok_ != Token::EOF_)) {
    ParamEntry par;
    if (typ0 != nullptr) {
      // The constraint the caller read may stop before a "|", and this takes the remaining terms.
      if (type_sets_ok) typ0 = EmbeddedElem(typ0);
      par = {name0, typ0};
    } else {
      par = ParseParamDecl(name0, type_sets_ok);
    }
    name0 = nullptr;
    typ0 = nullptr;
    if (par.name != nullptr || par.type != nullptr) {
      params_scratch_.push_back(par);
      if (par.name != nullptr && par.type != nullptr) named++;
    }
    if (!AtComma("parameter list", closing)) break;
    Next();
  }

  size_t count = params_scratch_.size() - pmark;
  if (count == 0) return List<Field>{};
  // This pointer is valid only while nothing is pushed to params_scratch_. It is taken after the
  // last entry is read, because parsing a nested list may reallocate the vector.
  ParamEntry* list = params_scratch_.data() + pmark;

  if (named == 0) {
    // Only types, or only names that are really type names.
    for (size_t i = 0; i < count; i++) {
      if (list[i].name != nullptr) {
        list[i].type = list[i].name;
        list[i].name = nullptr;
      }
    }
    if (tparams) Error(pos, "all type parameters must be named");
  } else if (named != count) {
    // Some named: all must be; each name takes the type after it.
    bool ok = true;
    Node* type = nullptr;
    Pos missing_name = pos;
    // Going backwards gives each bare name the type that follows it. In "a, b int, c string" c
    // keeps string, b keeps int, and a takes the int last seen. In "a int, []string" the second
    // entry lacks a name and gets a blank one. In "a int, b" nothing follows b, so it gets a
    // BadExpr. In the end every entry has both parts.
    for (size_t i = count; i-- > 0;) {
      ParamEntry& par = list[i];
      if (par.type != nullptr) {
        type = par.type;
        if (par.name == nullptr) {
          ok = false;
          missing_name = NodePos(par.type);
          par.name = NewBlankIdent(NodePos(type));
        }
      } else if (type != nullptr) {
        par.type = type;
      } else {
        ok = false;
        missing_name = par.name->name_pos;
        par.type = NewBadExpr(par.name->name_pos, pos_);
      }
    }
    if (!ok) {
      if (tparams) {
        Error(missing_name, "all type parameters must be named");
      } else {
        Error(pos, "mixed named and unnamed parameters");
      }
    }
  }

  // Errors above may have bailed out; the entries are still ours here.
  list = params_scratch_.data() + pmark;
  ListBuilder<Field> fields(tree_);
  if (named == 0) {
    for (size_t i = 0; i < count; i++) {
      auto* f = New<Field>();
      f->type = list[i].type;
      fields.Push(f);
    }
  } else {
    // Neighbouring entries become one field when they share the same type node, not merely an
    // equal type. In "a, b int" the pass above copied the pointer, so both names go into one
    // field. In "a int, b int" there are two nodes and thus two fields, as written.
    size_t i = 0;
    while (i < count) {
      size_t j = i;
      while (j < count && list[j].type == list[i].type) j++;
      auto* f = New<Field>();
      f->type = list[i].type;
      ListBuilder<Ident> names(tree_);
      for (size_t k = i; k < j; k++) names.Push(list[k].name);
      f->names = names.Finish();
      fields.Push(f);
      i = j;
    }
  }
  // Gives the stack back to the enclosing list, which finds its own entries on top again.
  params_scratch_.resize(pmark);
  return fields.Finish();
}

// Sets *tparams to null when type parameters are not accepted, not present, or empty after an
// error, so callers can take non-null to mean at least one field. *params is always a list,
// possibly an empty one.
void Parser::ParseParameters(bool accept_tparams, FieldList** tparams, FieldList** params) {
  *tparams = nullptr;
  if (accept_tparams && tok_ == Token::LBRACK) {
    Pos opening = pos_;
    Next();
    List<Field> list = ParseParameterList(nullptr, nullptr, Token::RBRACK);
    Pos rbrack = Expect(Token::RBRACK);
    auto* tp = NewFieldList(opening, list, rbrack);
    size_t nfields = 0;
    for (Field* f : list) nfields += f->names.empty() ? 1 : f->names.size;
    if (nfields == 0) {
      Error(rbrack, "empty type parameter list");
    } else {
      *tparams = tp;
    }
  }

  Pos opening = Expect(Token::LPAREN);
  List<Field> fields;
  if (tok_ != Token::RPAREN) fields = ParseParameterList(nullptr, nullptr, Token::RPAREN);
  Pos rparen = Expect(Token::RPAREN);
  *params = NewFieldList(opening, fields, rparen);
}

// Returns null for a function without results. A single unparenthesised type becomes a list with
// both bracket positions 0, which tells "func() int" from "func() (int)".
FieldList* Parser::ParseResult() {
  if (tok_ == Token::LPAREN) {
    FieldList *tparams, *results;
    ParseParameters(false, &tparams, &results);
    return results;
  }
  Node* type = TryIdentOrType();
  if (type != nullptr) {
    auto* f = New<Field>();
    f->type = type;
    return NewFieldList(0, ListOf(f), 0);
  }
  return nullptr;
}

FuncType* Parser::ParseFuncType() {
  Pos pos = Expect(Token::FUNC);
  FieldList *tparams, *params;
  ParseParameters(true, &tparams, &params);
  // The type parameters were read to give this message and to keep the parser in step. They are
  // not stored in the FuncType.
  if (tparams != nullptr) Error(tparams->opening, "function type must have no type parameters");
  auto* t = New<FuncType>();
  t->func = pos;
  t->params = params;
  t->results = ParseResult();
  return t;
}

// Reads a method or an embedded type, both of which may begin with a name. names is left empty for
// an embedded type, and ParseInterfaceType relies on that to decide whether "|" terms may follow.
Field* Parser::ParseMethodSpec() {
  List<Ident> idents;
  Node* type = nullptr;
  Node* x = ParseTypeName(nullptr);
  if (auto* ident = As<Ident>(x)) {
    if (tok_ == Token::LBRACK) {
      // A generic method or an embedded instantiated type.
      Pos lbrack = pos_;
      Next();
      expr_lev_++;
      Node* arg = ParseExpr();
      expr_lev_--;
      Ident* name0 = As<Ident>(arg);
      // In "m[P any]()" the identifier P is followed by another token than "," or "]", so it
      // starts a type parameter. In "T[P]" or "T[P, Q]" it is a type argument, and the collected
      // arguments go to the branch below.
      if (name0 != nullptr && tok_ != Token::COMMA && tok_ != Token::RBRACK) {
        // Interface methods have no type parameters; read them anyway to
        // report that well and carry on.
        ParseParameterList(name0, nullptr, Token::RBRACK);
        Expect(Token::RBRACK);
        Error(lbrack, "interface method must have no type parameters");
        FieldList *tparams, *params;
        ParseParameters(false, &tparams, &params);
        auto* ft = New<FuncType>();
        ft->params = params;
        ft->results = ParseResult();
        idents = ListOf(ident);
        type = ft;
      } else {
        ListBuilder<Node> args(tree_);
        args.Push(arg);
        if (AtComma("type argument list", Token::RBRACK)) {
          expr_lev_++;
          Next();
          while (tok_ != Token::RBRACK && tok_ != Token::EOF_) {
            args.Push(ParseType());
            if (!AtComma("type argument list", Token::RBRACK)) break;
            Next();
          }
          expr_lev_--;
        }
        List<Node> list = args.Finish();
        Pos rbrack = ExpectClosing(Token::RBRACK, "type argument list");
        type = PackIndexExpr(ident, lbrack, list, rbrack);
      }
    } else if (tok_ == Token::LPAREN) {
      FieldList *tparams, *params;
      ParseParameters(false, &tparams, &params);
      auto* ft = New<FuncType>();
      ft->params = params;
      ft->results = ParseResult();
      idents = ListOf(ident);
      type = ft;
    } else {
      type = x;  // an embedded type
    }
  } else {
    type = x;
    if (tok_ == Token::LBRACK) type = ParseTypeInstance(type);
  }
  auto* f = New<Field>();
  f->names = idents;
  f->type = type;
  return f;
}

// Builds a union that leans to the left: "A | B | C" becomes (A | B) | C. x is the first term if
// the caller already has it, or null. Without a following "|" the term comes back unchanged, so
// callers may use this on any constraint.
Node* Parser::EmbeddedElem(Node* x) {
  if (x == nullptr) x = EmbeddedTerm();
  while (tok_ == Token::OR) {
    auto* b = New<BinaryExpr>();
    b->op_pos = pos_;
    b->op = Token::OR;
    Next();
    b->x = x;
    b->y = EmbeddedTerm();
    x = b;
  }
  return x;
}

Node* Parser::EmbeddedTerm() {
  if (tok_ == Token::TILDE) {
    auto* u = New<UnaryExpr>();
    u->op_pos = pos_;
    u->op = Token::TILDE;
    Next();
    u->x = ParseType();
    return u;
  }
  Node* t = TryIdentOrType();
  if (t == nullptr) {
    Pos pos = pos_;
    ErrorExpected(pos, "~ term or type");
    Advance(SyncSet::kExprEnd);
    return NewBadExpr(pos, pos_);
  }
  return t;
}

InterfaceType* Parser::ParseInterfaceType() {
  Pos pos = Expect(Token::INTERFACE);
  Pos lbrace = Expect(Token::LBRACE);
  ListBuilder<Field> elems(tree_);
  // Ends at the first token that starts no element. That need not be "}", and the Expect after the
  // loop reports it if it is not.
  for (;;) {
    if (tok_ == Token::IDENT) {
      Field* f = ParseMethodSpec();
      // Only embedded types can form unions. A method has a name in its field and must end here.
      if (f->names.empty()) f->type = EmbeddedElem(f->type);
      ExpectSemi();
      elems.Push(f);
    } else if (tok_ == Token::TILDE) {
      auto* f = New<Field>();
      f->type = EmbeddedElem(nullptr);
      ExpectSemi();
      elems.Push(f);
    } else if (Node* t = TryIdentOrType()) {
      auto* f = New<Field>();
      f->type = EmbeddedElem(t);
      ExpectSemi();
      elems.Push(f);
    } else {
      break;
    }
  }
  List<Field> list = elems.Finish();
  Pos rbrace = Expect(Token::RBRACE);
  auto* methods = NewFieldList(lbrace, list, rbrace);
  auto* t = New<InterfaceType>();
  t->interface = pos;
  t->methods = methods;
  return t;
}

MapType* Parser::ParseMapType() {
  auto* m = New<MapType>();
  m->map = Expect(Token::MAP);
  Expect(Token::LBRACK);
  m->key = ParseType();
  Expect(Token::RBRACK);
  m->value = ParseType();
  return m;
}

// Covers "chan T", "chan<- T" and "<-chan T". An arrow directly after chan always belongs to that
// chan, so "chan <-chan T" is read as chan<- (chan T), following the rule that the arrow binds to
// the leftmost chan possible. arrow remains unset for a two-way channel.
ChanType* Parser::ParseChanType() {
  auto* c = New<ChanType>();
  c->begin = pos_;
  c->dir = kChanSend | kChanRecv;
  if (tok_ == Token::CHAN) {
    Next();
    if (tok_ == Token::ARROW) {
      c->arrow = pos_;
      Next();
      c->dir = kChanSend;
    }
  } else {
    c->arrow = Expect(Token::ARROW);
    Expect(Token::CHAN);
    c->dir = kChanRecv;
  }
  c->value = ParseType();
  return c;
}

Node* Parser::ParseTypeInstance(Node* type) {
  Pos opening = Expect(Token::LBRACK);
  expr_lev_++;
  ListBuilder<Node> args(tree_);
  while (tok_ != Token::RBRACK && tok_ != Token::EOF_) {
    args.Push(ParseType());
    if (!AtComma("type argument list", Token::RBRACK)) break;
    Next();
  }
  expr_lev_--;
  List<Node> list = args.Finish();
  Pos closing = ExpectClosing(Token::RBRACK, "type argument list");
  if (list.empty()) {
    // "T[]" has no argument to pack, so an IndexExpr is built around a BadExpr that spans the
    // space between the brackets.
    ErrorExpected(closing, "type argument list");
    auto* ix = New<IndexExpr>();
    ix->x = type;
    ix->lbrack = opening;
    ix->index = NewBadExpr(opening + 1, closing);
    ix->rbrack = closing;
    return ix;
  }
  return PackIndexExpr(type, opening, list, closing);
}

// Returns null, with no token consumed and no error recorded, when the current token starts no
// type. Callers use this to test for optional types; ParseType turns the null into an error.
// Nested types recurse through here, so this is where their depth is counted.
Node* Parser::TryIdentOrType() {
  NestGuard nest(this);
  switch (tok_) {
    case Token::IDENT: {
      Node* type = ParseTypeName(nullptr);
      if (tok_ == Token::LBRACK) type = ParseTypeInstance(type);
      return type;
    }
    case Token::LBRACK: {
      Pos lbrack = Expect(Token::LBRACK);
      return ParseArrayType(lbrack, nullptr);
    }
    case Token::STRUCT:
      return ParseStructType();
    case Token::MUL:
      return ParsePointerType();
    case Token::FUNC:
      return ParseFuncType();
    case Token::INTERFACE:
      return ParseInterfaceType();
    case Token::MAP:
      return ParseMapType();
    case Token::CHAN:
    case Token::ARROW:
      return ParseChanType();
    case Token::LPAREN: {
      auto* p = New<ParenExpr>();
      p->lparen = pos_;
      Next();
      p->x = ParseType();
      p->rparen = Expect(Token::RPAREN);
      // Must come after p->x is set, since the cache looks at the node inside.
      NoteParen(p);
      return p;
    }
    default:
      return nullptr;
  }
}

// ---- Blocks ----

List<Node> Parser::ParseStmtList() {
  // Serves blocks as well as case clauses, which is why case and default end the list too. Inside
  // a plain block a stray "case" therefore surfaces as a missing "}". Stopping at end of file
  // keeps an unclosed block from looping.
  ListBuilder<Node> stmts(tree_);
  while (tok_ != Token::CASE && tok_ != Token::DEFAULT && tok_ != Token::RBRACE &&
         tok_ != Token::EOF_) {
    stmts.Push(ParseStmt());
  }
  return stmts.Finish();
}

// A function's body: a block, which the grammar names apart because it is
// where the function's parameters are in scope.
BlockStmt* Parser::ParseBody() {
  return ParseBlockStmt();
}

BlockStmt* Parser::ParseBlockStmt() {
  auto* b = New<BlockStmt>();
  b->lbrace = Expect(Token::LBRACE);
  b->list = ParseStmtList();
  // Leaves rbrace at 0 when the brace is missing, so that the position of some other token is not
  // taken for the end of the block.
  b->rbrace = Expect2(Token::RBRACE);
  return b;
}

// ---- Expressions ----

Node* Parser::ParseFuncTypeOrLit() {
  // The type is read first and a "{" after it makes a function literal. Raising expr_lev_ matters
  // in a control clause: there the level is -1, and inside the body it becomes 0, so statements in
  // the body can use composite literals such as T{}.
  FuncType* type = ParseFuncType();
  if (tok_ != Token::LBRACE) return type;
  expr_lev_++;
  BlockStmt* body = ParseBody();
  expr_lev_--;
  auto* f = New<FuncLit>();
  f->type = type;
  f->body = body;
  return f;
}

Node* Parser::ParseOperand() {
  switch (tok_) {
    case Token::IDENT: {
      // An identifier must be taken alone. TryIdentOrType below would read a following "[" as type
      // arguments, and "a[i]" would never reach the index handling in ParsePrimaryExpr.
      Ident* id = NewIdent(pos_, lit_);
      Next();
      return id;
    }
    case Token::INT:
    case Token::FLOAT:
    case Token::IMAG:
    case Token::CHAR:
    case Token::STRING: {
      auto* b = New<BasicLit>();
      b->value_pos = pos_;
      b->lit_kind = tok_;
      b->value = lit_;
      Next();
      return b;
    }
    case Token::LPAREN: {
      auto* p = New<ParenExpr>();
      p->lparen = pos_;
      Next();
      // Parentheses lift the ban on composite literals in a control clause. In "if x == (T{}) {"
      // the level goes from -1 to 0 for the inner part, so the first "{" opens a literal and the
      // second opens the block.
      expr_lev_++;
      p->x = ParseRhsOrType();  // a type may stand in parentheses too
      expr_lev_--;
      p->rparen = Expect(Token::RPAREN);
      NoteParen(p);
      return p;
    }
    case Token::FUNC:
      return ParseFuncTypeOrLit();
    default:
      break;
  }
  if (Node* type = TryIdentOrType()) return type;  // a literal's type or a conversion
  Pos pos = pos_;
  ErrorExpected(pos, "operand");
  // Nothing is skipped when the current token is itself a statement keyword, so a forgotten
  // operand before "return" does not swallow that statement.
  Advance(SyncSet::kStmtStart);
  return NewBadExpr(pos, pos_);
}

// The caller has seen the name after the period.
Node* Parser::ParseSelector(Node* x) {
  auto* s = New<SelectorExpr>();
  s->x = x;
  s->sel = NewIdent(pos_, lit_);
  Next();
  return s;
}

// A null type in the result stands for "x.(type)". IsTypeSwitchAssert recognises a type switch by
// it, so an ordinary assertion has to carry a type; ParseType guarantees that by returning a
// BadExpr on failure.
Node* Parser::ParseTypeAssertion(Node* x) {
  auto* t = New<TypeAssertExpr>();
  t->x = x;
  t->lparen = Expect(Token::LPAREN);
  if (tok_ == Token::TYPE) {
    Next();  // x.(type) of a type switch
  } else {
    t->type = ParseType();
  }
  t->rparen = Expect(Token::RPAREN);
  return t;
}

// "a[i]", "a[i:j:k]" and "F[int, string]" start alike, so the first item is read as an expression
// or a type, and the token after it picks the form: a colon means a slice, a comma a list of type
// arguments, and anything else a plain index.
Node* Parser::ParseIndexOrSliceOrInstance(Node* x) {
  Pos lbrack = Expect(Token::LBRACK);
  if (tok_ == Token::RBRACK) {
    // An empty index: complain, but keep a tree.
    ErrorExpected(pos_, "operand");
    Pos rbrack = pos_;
    Next();
    auto* ix = New<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = NewBadExpr(rbrack, rbrack);
    ix->rbrack = rbrack;
    return ix;
  }
  expr_lev_++;
  Node* index[3] = {nullptr, nullptr, nullptr};
  Pos colons[2] = {0, 0};
  ListBuilder<Node> elems(tree_);
  bool instance = false;
  // An index or a type argument: types are allowed here.
  if (tok_ != Token::COLON) index[0] = ParseRhsOrType();
  int ncolons = 0;
  if (tok_ == Token::COLON) {
    // index[0], index[1] and index[2] are low, high and max, and a bound that is left out stays
    // null. For "a[1::3]" the first colon is followed by another, so index[1] remains null, and
    // the second colon fills index[2] with 3. The 3-index check below then reports the missing
    // second index.
    while (tok_ == Token::COLON && ncolons < 2) {
      colons[ncolons] = pos_;
      ncolons++;
      Next();
      if (tok_ != Token::COLON && tok_ != Token::RBRACK && tok_ != Token::EOF_) {
        index[ncolons] = ParseRhs();
      }
    }
  } else if (tok_ == Token::COMMA) {
    instance = true;
    elems.Push(index[0]);
    while (tok_ == Token::COMMA) {
      Next();
      // A comma may stand before "]", so "F[int,]" is accepted and adds no argument.
      if (tok_ != Token::RBRACK && tok_ != Token::EOF_) elems.Push(ParseType());
    }
  }
  expr_lev_--;
  List<Node> args = elems.Finish();
  Pos rbrack = Expect(Token::RBRACK);

  if (ncolons > 0) {
    auto* s = New<SliceExpr>();
    if (ncolons == 2) {
      s->slice3 = true;
      if (index[1] == nullptr) {
        Error(colons[0], "2nd index required in 3-index slice");
        index[1] = NewBadExpr(colons[0] + 1, colons[1]);
      }
      if (index[2] == nullptr) {
        Error(colons[1], "3rd index required in 3-index slice");
        index[2] = NewBadExpr(colons[1] + 1, rbrack);
      }
    }
    s->x = x;
    s->lbrack = lbrack;
    s->low = index[0];
    s->high = index[1];
    s->max = index[2];
    s->rbrack = rbrack;
    return s;
  }
  if (!instance) {
    auto* ix = New<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = index[0];
    ix->rbrack = rbrack;
    return ix;
  }
  return PackIndexExpr(x, lbrack, args, rbrack);
}

CallExpr* Parser::ParseCallOrConversion(Node* fun) {
  auto* c = New<CallExpr>();
  c->fun = fun;
  c->lparen = Expect(Token::LPAREN);
  expr_lev_++;
  ListBuilder<Node> args(tree_);
  // An argument followed by "..." has to be the last. Its position makes c->ellipsis non-zero and
  // ends the loop, after an optional comma. In "f(a..., b)" the b is thus left for ExpectClosing
  // to report.
  while (tok_ != Token::RPAREN && tok_ != Token::EOF_ && c->ellipsis == 0) {
    args.Push(ParseRhsOrType());  // a type may stand here too: make(T, n)
    if (tok_ == Token::ELLIPSIS) {
      c->ellipsis = pos_;
      Next();
    }
    if (!AtComma("argument list", Token::RPAREN)) break;
    Next();
  }
  expr_lev_--;
  c->args = args.Finish();
  c->rparen = ExpectClosing(Token::RPAREN, "argument list");
  return c;
}

Node* Parser::ParseValue() {
  if (tok_ == Token::LBRACE) return ParseLiteralValue(nullptr);
  return CheckExpr(ParseExpr());
}

Node* Parser::ParseElement() {
  // Both sides go through ParseValue, so a key may be a literal value without a type as well, as
  // in "{1, 2}: x" within a map of structs.
  Node* x = ParseValue();
  if (tok_ == Token::COLON) {
    auto* kv = New<KeyValueExpr>();
    kv->key = x;
    kv->colon = pos_;
    Next();
    kv->value = ParseValue();
    x = kv;
  }
  return x;
}

List<Node> Parser::ParseElementList() {
  ListBuilder<Node> elts(tree_);
  while (tok_ != Token::RBRACE && tok_ != Token::EOF_) {
    elts.Push(ParseElement());
    if (!AtComma("composite literal", Token::RBRACE)) break;
    Next();
  }
  return elts.Finish();
}

CompositeLit* Parser::ParseLiteralValue(Node* type) {
  // Literal values nest without counting as nesting levels; beyond a
  // million the reference runs out of stack, and so would we.
  if (++literal_depth_ > max_literal_depth_) max_literal_depth_ = literal_depth_;
  // Bails out with a separate throw because Error may drop the message. literal_depth_ is not
  // lowered on that path; the maximum has already been stored and the parse is over.
  if (literal_depth_ > kLimits.literal_depth) {
    Error(pos_, "exceeded max nesting depth");
    throw Bailout{};
  }
  auto* c = New<CompositeLit>();
  c->type = type;
  c->lbrace = Expect(Token::LBRACE);
  // Inside the braces literals are allowed again. In "range []T{T{}}" the outer literal stands at
  // level -1, and its elements are parsed at level 0.
  expr_lev_++;
  if (tok_ != Token::RBRACE) c->elts = ParseElementList();
  expr_lev_--;
  c->rbrace = ExpectClosing(Token::RBRACE, "composite literal");
  literal_depth_--;
  return c;
}

// Parses an operand and then the selectors, assertions, indexes, calls and literal values that
// follow it, wrapping x anew each time, so "a.b(c)[d]" has the index as its outermost node. A
// non-null x is an operand that the caller has already consumed.
Node* Parser::ParsePrimaryExpr(Node* x) {
  if (x == nullptr) x = ParseOperand();
  // Each step of the chain nests the tree one level deeper.
  NestCount nest(this);
  for (;;) {
    // Counts the final round too, the one that only returns. "a.b.c" adds three levels: two
    // selectors and the round that finds no further suffix. The destructor takes them all back.
    nest.Inc();
    switch (tok_) {
      case Token::PERIOD:
        Next();
        if (tok_ == Token::IDENT) {
          x = ParseSelector(CheckExprOrType(x));
        } else if (tok_ == Token::LPAREN) {
          x = ParseTypeAssertion(CheckExpr(x));
        } else {
          Pos pos = pos_;
          ErrorExpected(pos, "selector or type assertion");
          // A "}" is left alone because it most likely closes the enclosing block, which would
          // otherwise run on. Other tokens are consumed to make progress.
          if (tok_ != Token::RBRACE) Next();  // make progress
          auto* s = New<SelectorExpr>();
          s->x = x;
          s->sel = NewBlankIdent(pos);
          x = s;
        }
        break;
      case Token::LBRACK:
        x = ParseIndexOrSliceOrInstance(CheckExpr(x));
        break;
      case Token::LPAREN:
        x = ParseCallOrConversion(CheckExprOrType(x));
        break;
      case Token::LBRACE: {
        // Does "{" open a composite literal or a block?
        Node* t = StripParens(x);
        switch (t->kind) {
          case NodeKind::BadExpr:
          case NodeKind::Ident:
          case NodeKind::SelectorExpr:
          case NodeKind::IndexExpr:
          case NodeKind::IndexListExpr:
            // In a control clause a "{" after a name opens the block. In "if x == y {" the level
            // is -1, so y is returned as it is. In "v := T{}" the level is at least 0 and the
            // brace starts a literal.
            if (expr_lev_ < 0) return x;
            break;
          // These types cannot be values by themselves, so a "{" after them opens a literal at any
          // level. This is what makes "for _, v := range []int{1, 2} {" work without parentheses.
          case NodeKind::ArrayType:
          case NodeKind::StructType:
          case NodeKind::MapType:
            break;
          default:
            return x;
        }
        // t differs from x only when parentheses were stripped, as in "(T){1}". The error is
        // recorded and the literal still parsed, so the braces stay balanced for what follows.
        if (t != x) Error(NodePos(t), "cannot parenthesize type in composite literal");
        x = ParseLiteralValue(x);
        break;
      }
      default:
        return x;
    }
  }
}

Node* Parser::ParseUnaryExpr() {
  NestGuard nest(this);
  switch (tok_) {
    case Token::ADD:
    case Token::SUB:
    case Token::NOT:
    case Token::XOR:
    case Token::AND:
    case Token::TILDE: {
      auto* u = New<UnaryExpr>();
      u->op_pos = pos_;
      u->op = tok_;
      Next();
      u->x = CheckExpr(ParseUnaryExpr());
      return u;
    }
    case Token::ARROW: {
      Pos arrow = pos_;
      Next();
      // "<-" then a channel type is a receive-only channel type; "<-" then
      // an expression is a receive. The arrow moves onto the channel type:
      //   <- (chan T)    =>  (<-chan T)
      //   <- (chan<- T)  =>  (<-chan (<-T))
      Node* x = ParseUnaryExpr();
      if (auto* type = As<ChanType>(x)) {
        uint8_t dir = kChanSend;
        // Each round makes one channel type receive-only and hands the arrow it had to the next
        // type inside. For "<-chan<- chan U", x arrives as chan<- (chan U); the outer type takes
        // the leading arrow, its own arrow passes to the inner one, and the result is <-chan
        // (<-chan U). The loop ends at a channel that had no send arrow to pass on.
        while (type != nullptr && dir == kChanSend) {
          if (type->dir == kChanRecv) ErrorExpected(type->arrow, "'chan'");
          Pos inner_arrow = type->arrow;
          type->begin = arrow;
          type->arrow = arrow;
          arrow = inner_arrow;
          dir = type->dir;
          type->dir = kChanRecv;
          type = As<ChanType>(type->value);
        }
        // An arrow is left over with no channel type to take it, as in "<-chan<- int".
        if (dir == kChanSend) ErrorExpected(arrow, "channel type");
        return x;
      }
      auto* u = New<UnaryExpr>();
      u->op_pos = arrow;
      u->op = Token::ARROW;
      u->x = CheckExpr(x);
      return u;
    }
    case Token::MUL: {
      auto* s = New<StarExpr>();
      s->star = pos_;
      Next();
      // Serves both a dereference and a pointer type, which look the same here, so the operand may
      // be a type.
      s->x = CheckExprOrType(ParseUnaryExpr());
      return s;
    }
    default:
      return ParsePrimaryExpr(nullptr);
  }
}

// Precedence climbing: takes operators that bind at least as tightly as prec1. Tokens that are not
// binary operators must have a precedence below 1, or ParseExpr would not stop at them. With check
// false, operands may be types, which ParseTypeSpec needs in order to read "P *[]int" before it
// knows that this is a type parameter.
Node* Parser::ParseBinaryExpr(Node* x, int prec1, bool check) {
  if (x == nullptr) x = ParseUnaryExpr();
  NestCount nest(this);
  for (;;) {
    nest.Inc();
    Token op = tok_;
    // Only the local op changes, not tok_. The Expect below therefore sees "=" where it wants
    // "==", reports that, and parsing goes on as if a comparison had been written.
    if (in_rhs_ && op == Token::ASSIGN) op = Token::EQL;
    int prec = Precedence(op);
    if (prec < prec1) return x;
    auto* b = New<BinaryExpr>();
    b->op_pos = Expect(op);
    b->op = op;
    // Asking for a higher precedence on the right makes operators of equal rank group to the left.
    // In "a - b - c" the right side of the first minus stops at the second, giving (a - b) - c. In
    // "a + b * c" the right side takes the tighter "*", giving a + (b * c).
    Node* y = ParseBinaryExpr(nullptr, prec + 1, check);
    if (check) {
      x = CheckExpr(x);
      y = CheckExpr(y);
    }
    b->x = x;
    b->y = y;
    x = b;
  }
}

Node* Parser::ParseExpr() {
  // The operands of a binary expression are checked, but the result itself is not and may be a
  // type. Callers pass it to CheckExpr or CheckExprOrType, depending on what their place allows.
  return ParseBinaryExpr(nullptr, 1, true);
}

Node* Parser::ParseRhs() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Node* x = CheckExpr(ParseExpr());
  in_rhs_ = old;
  return x;
}

// Differs from ParseRhs in letting a type through, for places such as call arguments and brackets
// where either may stand.
Node* Parser::ParseRhsOrType() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Node* x = CheckExprOrType(ParseExpr());
  in_rhs_ = old;
  return x;
}

// Complains when x is a type, or an expression that only stands inside
// another ("..." or k: v), rather than an expression.
Node* Parser::CheckNonIdentExpr(Node* x) {
  // Looks through parentheses, so "(x)" passes and "([]int)" does not. The BadExpr that replaces x
  // covers the same source range, so that positions of enclosing nodes hold.
  if (ClassOf(StripParens(x)->kind) == NodeClass::kExpr) return x;
  ErrorExpected(NodePos(x), "expression");
  return NewBadExpr(NodePos(x), SafePos(NodeEnd(x)));
}

// Complains when x is the array type [...]T, which only a composite
// literal may have.
Node* Parser::CheckParenOrArray(Node* x) {
  if (auto* a = As<ArrayType>(StripParens(x))) {
    if (auto* len = As<Ellipsis>(a->len)) {
      Error(len->ellipsis, "expected array length, found '...'");
      return NewBadExpr(NodePos(x), SafePos(NodeEnd(x)));
    }
  }
  return x;
}

// Only reports; the left side stays in the tree as written, so code that reads a ":=" statement
// cannot assume identifiers there when errors were recorded.
void Parser::CheckAssignStmt(AssignStmt* as) {
  for (Node* x : as->lhs) {
    if (x->kind != NodeKind::Ident) ErrorExpected(NodePos(x), "identifier on left side of :=");
  }
}

// ---- Statements ----

Node* Parser::ParseSimpleStmt(SimpleMode mode, bool* is_range) {
  *is_range = false;
  // Parsed with in_rhs_ off, so that "=" ends the list and is seen by the switch below. The list
  // has at least one element, which makes x[0] valid from here on.
  List<Node> x = ParseList(false);

  switch (tok_) {
    case Token::DEFINE:
    case Token::ASSIGN:
    case Token::ADD_ASSIGN:
    case Token::SUB_ASSIGN:
    case Token::MUL_ASSIGN:
    case Token::QUO_ASSIGN:
    case Token::REM_ASSIGN:
    case Token::AND_ASSIGN:
    case Token::OR_ASSIGN:
    case Token::XOR_ASSIGN:
    case Token::SHL_ASSIGN:
    case Token::SHR_ASSIGN:
    case Token::AND_NOT_ASSIGN: {
      auto* as = New<AssignStmt>();
      as->lhs = x;
      as->tok_pos = pos_;
      as->tok = tok_;
      Next();
      // A range clause is wrapped as a unary expression with the operator RANGE and becomes the
      // sole right-hand side. ParseForStmt counts on exactly this shape when *is_range is true.
      // After "+=" and the like, "range" is left to fail as an operand.
      if (mode == SimpleMode::kRangeOk && tok_ == Token::RANGE &&
          (as->tok == Token::DEFINE || as->tok == Token::ASSIGN)) {
        auto* r = New<UnaryExpr>();
        r->op_pos = pos_;
        r->op = Token::RANGE;
        Next();
        r->x = ParseRhs();
        as->rhs = ListOf<Node>(r);
        *is_range = true;
      } else {
        as->rhs = ParseList(true);
      }
      if (as->tok == Token::DEFINE) CheckAssignStmt(as);
      return as;
    }
    default:
      break;
  }

  // A list such as "a, b" is fine before an assignment operator only. The error is recorded and
  // the rest goes on with the first expression alone.
  if (x.size > 1) ErrorExpected(NodePos(x[0]), "1 expression");

  switch (tok_) {
    case Token::COLON: {
      Pos colon = pos_;
      Next();
      if (auto* label = As<Ident>(x[0]); mode == SimpleMode::kLabelOk && label != nullptr) {
        auto* s = New<LabeledStmt>();
        s->label = label;
        s->colon = colon;
        // The labelled statement reads its own semicolon, so ParseStmt must not expect another one
        // after a label. For a label just before "}", ParseStmt supplies an empty statement.
        s->stmt = ParseStmt();
        return s;
      }
      Error(colon, "illegal label declaration");
      return NewBadStmt(NodePos(x[0]), colon + 1);
    }
    case Token::ARROW: {
      auto* s = New<SendStmt>();
      s->chan = x[0];
      s->arrow = pos_;
      Next();
      s->value = ParseRhs();
      return s;
    }
    case Token::INC:
    case Token::DEC: {
      auto* s = New<IncDecStmt>();
      s->x = x[0];
      s->tok_pos = pos_;
      s->tok = tok_;
      Next();
      return s;
    }
    default: {
      auto* s = New<ExprStmt>();
      s->x = x[0];
      return s;
    }
  }
}

// Returns null when the expression is not a call, and the caller then builds a BadStmt. A BadExpr
// has already been reported and gets no second message. Parentheses are not looked through, so "go
// (f())" is refused.
CallExpr* Parser::ParseCallExpr(std::string_view call_type) {
  Node* x = ParseRhsOrType();  // a conversion may stand here: (T)(x)
  if (auto* call = As<CallExpr>(x)) return call;
  if (x->kind != NodeKind::BadExpr) {
    std::string msg = "function must be invoked in ";
    msg += call_type;
    msg += " statement";
    Error(SafePos(NodeEnd(x)), std::move(msg));
  }
  return nullptr;
}

Node* Parser::ParseGoStmt() {
  Pos pos = Expect(Token::GO);
  CallExpr* call = ParseCallExpr("go");
  ExpectSemi();
  // The bad statement covers just the keyword: 2 is the length of "go", as 5 is that of "defer"
  // below.
  if (call == nullptr) return NewBadStmt(pos, pos + 2);
  auto* s = New<GoStmt>();
  s->go = pos;
  s->call = call;
  return s;
}

Node* Parser::ParseDeferStmt() {
  Pos pos = Expect(Token::DEFER);
  CallExpr* call = ParseCallExpr("defer");
  ExpectSemi();
  if (call == nullptr) return NewBadStmt(pos, pos + 5);
  auto* s = New<DeferStmt>();
  s->defer = pos;
  s->call = call;
  return s;
}

ReturnStmt* Parser::ParseReturnStmt() {
  auto* s = New<ReturnStmt>();
  s->return_pos = pos_;
  Expect(Token::RETURN);
  if (tok_ != Token::SEMICOLON && tok_ != Token::RBRACE) s->results = ParseList(true);
  ExpectSemi();
  return s;
}

BranchStmt* Parser::ParseBranchStmt(Token tok) {
  auto* s = New<BranchStmt>();
  s->tok_pos = Expect(tok);
  s->tok = tok;
  // A label is optional here for the other keywords, including goto. After fallthrough an
  // identifier is not taken, so ExpectSemi reports it.
  if (tok != Token::FALLTHROUGH && tok_ == Token::IDENT) s->label = ParseIdent();
  ExpectSemi();
  return s;
}

// Unwraps the expression of a header's statement. Null goes in and comes out as null, which stands
// for an omitted condition or tag. "if a = b {" arrives as an assignment and gives "expected
// boolean expression, found assignment"; the hint about composite literals is there because a "{"
// cut short by the control clause rule often leads here.
Node* Parser::MakeExpr(Node* s, std::string_view want) {
  if (s == nullptr) return nullptr;
  if (auto* es = As<ExprStmt>(s)) return es->x;
  std::string msg = "expected ";
  msg += want;
  msg += ", found ";
  msg += s->kind == NodeKind::AssignStmt ? "assignment" : "simple statement";
  msg += " (missing parentheses around composite literal?)";
  Error(NodePos(s), std::move(msg));
  return NewBadExpr(NodePos(s), SafePos(NodeEnd(s)));
}

// Leaves *cond non-null on every path, with a BadExpr where there is no condition, so the IfStmt
// has one in any case. *init is null unless a separate first statement was written.
void Parser::ParseIfHeader(Node** init, Node** cond) {
  *init = nullptr;
  *cond = nullptr;
  if (tok_ == Token::LBRACE) {
    Error(pos_, "missing condition in if statement");
    *cond = NewBadExpr(pos_, pos_);
    return;
  }

  int prev_lev = expr_lev_;
  // Set to -1 rather than lowered by one, because an enclosing expression may have raised the
  // level, and the rule about "{" needs a negative value whatever came before.
  expr_lev_ = -1;

  bool is_range;
  if (tok_ != Token::SEMICOLON) {
    // Take a variable declaration, but complain.
    if (tok_ == Token::VAR) {
      Next();
      Error(pos_, "var declaration not allowed in 'IF' initializer");
    }
    *init = ParseSimpleStmt(SimpleMode::kBasic, &is_range);
  }

  Node* cond_stmt = nullptr;
  Pos semi_pos = 0;
  bool semi_newline = false;
  if (tok_ != Token::LBRACE) {
    if (tok_ == Token::SEMICOLON) {
      semi_pos = pos_;
      semi_newline = lit_ == "\n";
      Next();
    } else {
      Expect(Token::SEMICOLON);
    }
    if (tok_ != Token::LBRACE) cond_stmt = ParseSimpleStmt(SimpleMode::kBasic, &is_range);
  } else {
    // Without a semicolon the first statement was the condition after all: in "if x > 0 {" it
    // moves from init to cond. In "if x := f(); x > 0 {" the first part stays as init.
    cond_stmt = *init;
    *init = nullptr;
  }

  if (cond_stmt != nullptr) {
    *cond = MakeExpr(cond_stmt, "boolean expression");
  } else if (semi_pos != 0) {
    // For "if x := f()" with "{" on the next line, the scanner's own semicolon stands where the
    // brace should be, so the message speaks of the newline, not of a missing condition.
    if (semi_newline) {
      Error(semi_pos, "unexpected newline, expecting { after if clause");
    } else {
      Error(semi_pos, "missing condition in if statement");
    }
  }
  if (*cond == nullptr) *cond = NewBadExpr(pos_, pos_);
  expr_lev_ = prev_lev;
}

IfStmt* Parser::ParseIfStmt() {
  // An "else if" chain recurses here directly without passing through ParseStmt, so the depth has
  // to be counted in this function as well.
  NestGuard nest(this);
  auto* s = New<IfStmt>();
  s->if_pos = Expect(Token::IF);
  Node* init;
  Node* cond;
  ParseIfHeader(&init, &cond);
  s->init = init;
  s->cond = cond;
  s->body = ParseBlockStmt();
  if (tok_ == Token::ELSE) {
    Next();
    if (tok_ == Token::IF) {
      // The nested if statement ends by reading its own semicolon, so none is expected here,
      // unlike after a plain else block.
      s->else_stmt = ParseIfStmt();
    } else if (tok_ == Token::LBRACE) {
      s->else_stmt = ParseBlockStmt();
      ExpectSemi();
    } else {
      ErrorExpected(pos_, "if statement or block");
      s->else_stmt = NewBadStmt(pos_, pos_);
    }
  } else {
    ExpectSemi();
  }
  return s;
}

CaseClause* Parser::ParseCaseClause(bool type_switch) {
  auto* c = New<CaseClause>();
  c->case_pos = pos_;
  if (tok_ == Token::CASE) {
    Next();
    // The kind of switch is known by now and decides how the list is read: types for a type
    // switch, expressions with in_rhs_ on otherwise. A default clause keeps an empty list.
    c->list = type_switch ? ParseTypeList() : ParseList(true);
  } else {
    Expect(Token::DEFAULT);
  }
  c->colon = Expect(Token::COLON);
  c->body = ParseStmtList();
  return c;
}

List<Node> Parser::ParseTypeList() {
  ListBuilder<Node> types(tree_);
  types.Push(ParseType());
  while (tok_ == Token::COMMA) {
    Next();
    types.Push(ParseType());
  }
  return types.Finish();
}

static bool IsTypeSwitchAssert(Node* x) {
  auto* a = As<TypeAssertExpr>(x);
  return a != nullptr && a->type == nullptr;
}

bool Parser::IsTypeSwitchGuard(Node* s) {
  if (auto* es = As<ExprStmt>(s)) return IsTypeSwitchAssert(es->x);
  if (auto* as = As<AssignStmt>(s)) {
    // Recognises "v := x.(type)", with one operand on each side. The form with "=" is reported but
    // still counts as a guard; otherwise the case lists would be parsed as expressions and bring
    // further errors.
    if (as->lhs.size == 1 && as->rhs.size == 1 && IsTypeSwitchAssert(as->rhs[0])) {
      if (as->tok == Token::ASSIGN) {
        Error(as->tok_pos, "expected ':=', found '='");  // take v = x.(type), but complain
        return true;
      }
      if (as->tok == Token::DEFINE) return true;
    }
  }
  return false;
}

Node* Parser::ParseSwitchStmt() {
  Pos pos = Expect(Token::SWITCH);
  Node* s1 = nullptr;
  Node* s2 = nullptr;
  bool is_range;
  if (tok_ != Token::LBRACE) {
    int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (tok_ != Token::SEMICOLON) s2 = ParseSimpleStmt(SimpleMode::kBasic, &is_range);
    if (tok_ == Token::SEMICOLON) {
      Next();
      // A semicolon shows that what was read first was the init statement, so it moves over and s2
      // is free for the tag. Both may be missing, as in "switch {" or "switch x := f(); {".
      s1 = s2;
      s2 = nullptr;
      if (tok_ != Token::LBRACE) s2 = ParseSimpleStmt(SimpleMode::kBasic, &is_range);
    }
    expr_lev_ = prev_lev;
  }

  // Must be settled before the clauses are read, since ParseCaseClause needs to know whether its
  // lists hold types.
  bool type_switch = IsTypeSwitchGuard(s2);
  auto* body = New<BlockStmt>();
  body->lbrace = Expect(Token::LBRACE);
  ListBuilder<Node> clauses(tree_);
  while (tok_ == Token::CASE || tok_ == Token::DEFAULT) clauses.Push(ParseCaseClause(type_switch));
  body->list = clauses.Finish();
  body->rbrace = Expect(Token::RBRACE);
  ExpectSemi();

  if (type_switch) {
    auto* ts = New<TypeSwitchStmt>();
    ts->switch_pos = pos;
    ts->init = s1;
    ts->assign = s2;
    ts->body = body;
    return ts;
  }
  auto* sw = New<SwitchStmt>();
  sw->switch_pos = pos;
  sw->init = s1;
  sw->tag = MakeExpr(s2, "switch expression");
  sw->body = body;
  return sw;
}

CommClause* Parser::ParseCommClause() {
  auto* c = New<CommClause>();
  c->case_pos = pos_;
  if (tok_ == Token::CASE) {
    Next();
    // Read with in_rhs_ off so that "case v = <-c:" stops at "=", and the token after the list
    // selects a send, an assignment or a bare expression.
    List<Node> lhs = ParseList(false);
    if (tok_ == Token::ARROW) {
      if (lhs.size > 1) ErrorExpected(NodePos(lhs[0]), "1 expression");
      auto* s = New<SendStmt>();
      s->chan = lhs[0];
      s->arrow = pos_;
      Next();
      s->value = ParseRhs();
      c->comm = s;
    } else if (tok_ == Token::ASSIGN || tok_ == Token::DEFINE) {
      if (lhs.size > 2) {
        ErrorExpected(NodePos(lhs[0]), "1 or 2 expressions");
        lhs.Truncate(2);
      }
      auto* as = New<AssignStmt>();
      as->lhs = lhs;
      as->tok = tok_;
      as->tok_pos = pos_;
      Next();
      as->rhs = ListOf(ParseRhs());
      if (as->tok == Token::DEFINE) CheckAssignStmt(as);
      c->comm = as;
    } else {
      if (lhs.size > 1) ErrorExpected(NodePos(lhs[0]), "1 expression");
      auto* es = New<ExprStmt>();
      es->x = lhs[0];
      c->comm = es;
    }
  } else {
    Expect(Token::DEFAULT);
  }
  c->colon = Expect(Token::COLON);
  c->body = ParseStmtList();
  return c;
}

SelectStmt* Parser::ParseSelectStmt() {
  auto* s = New<SelectStmt>();
  s->select = Expect(Token::SELECT);
  auto* body = New<BlockStmt>();
  body->lbrace = Expect(Token::LBRACE);
  ListBuilder<Node> clauses(tree_);
  while (tok_ == Token::CASE || tok_ == Token::DEFAULT) clauses.Push(ParseCommClause());
  body->list = clauses.Finish();
  body->rbrace = Expect(Token::RBRACE);
  ExpectSemi();
  s->body = body;
  return s;
}

// Handles an endless loop, a loop with only a condition, a three-part loop and the range forms.
// The header is read into s1, s2 and s3 first, and the node is built after the body, so even a
// rejected range clause leaves the parser behind the whole statement.
Node* Parser::ParseForStmt() {
  Pos pos = Expect(Token::FOR);
  Node* s1 = nullptr;
  Node* s2 = nullptr;
  Node* s3 = nullptr;
  bool is_range = false;
  bool unused;
  if (tok_ != Token::LBRACE) {
    int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (tok_ != Token::SEMICOLON) {
      if (tok_ == Token::RANGE) {
        // for range x
        auto* r = New<UnaryExpr>();
        r->op_pos = pos_;
        r->op = Token::RANGE;
        Next();
        r->x = ParseRhs();
        // "for range x" is given the same shape as "for k, v := range x", an assignment whose left
        // side is empty, so the code after the body handles both alike.
        auto* as = New<AssignStmt>();
        as->rhs = ListOf<Node>(r);
        s2 = as;
        is_range = true;
      } else {
        s2 = ParseSimpleStmt(SimpleMode::kRangeOk, &is_range);
      }
    }
    if (!is_range && tok_ == Token::SEMICOLON) {
      Next();
      // The first statement was an init, not the condition. For "for i := 0; i < n; i++ {" s1
      // becomes "i := 0", and s2 and s3 are read next. For "for ;; {" all three stay null.
      s1 = s2;
      s2 = nullptr;
      if (tok_ != Token::SEMICOLON) s2 = ParseSimpleStmt(SimpleMode::kBasic, &unused);
      ExpectSemi();
      if (tok_ != Token::LBRACE) s3 = ParseSimpleStmt(SimpleMode::kBasic, &unused);
    }
    expr_lev_ = prev_lev;
  }

  BlockStmt* body = ParseBlockStmt();
  ExpectSemi();

  if (is_range) {
    // The casts here and below hold because is_range is set only along with an AssignStmt whose
    // sole right-hand side is the RANGE unary expression.
    auto* as = static_cast<AssignStmt*>(s2);
    Node* key = nullptr;
    Node* value = nullptr;
    switch (as->lhs.size) {
      case 0:
        break;
      case 1:
        key = as->lhs[0];
        break;
      case 2:
        key = as->lhs[0];
        value = as->lhs[1];
        break;
      default:
        ErrorExpected(NodePos(as->lhs[as->lhs.size - 1]), "at most 2 expressions");
        return NewBadStmt(pos, SafePos(NodeEnd(body)));
    }
    auto* r = New<RangeStmt>();
    r->for_pos = pos;
    r->key = key;
    r->value = value;
    r->tok_pos = as->tok_pos;
    r->tok = as->tok;
    r->x = static_cast<UnaryExpr*>(as->rhs[0])->x;
    r->body = body;
    return r;
  }

  auto* f = New<ForStmt>();
  f->for_pos = pos;
  f->init = s1;
  f->cond = MakeExpr(s2, "boolean or range expression");
  f->post = s3;
  f->body = body;
  return f;
}

Node* Parser::ParseStmt() {
  // Statements nest through here, so blocks within blocks count towards the depth limit. Each case
  // below takes care of its own terminating semicolon.
  NestGuard nest(this);
  switch (tok_) {
    case Token::CONST:
    case Token::TYPE:
    case Token::VAR: {
      auto* s = New<DeclStmt>();
      // A bad declaration inside a function recovers at statement keywords, unlike one at the top
      // level.
      s->decl = ParseDecl(SyncSet::kStmtStart);
      return s;
    }
    case Token::IDENT:
    case Token::INT:
    case Token::FLOAT:
    case Token::IMAG:
    case Token::CHAR:
    case Token::STRING:
    case Token::FUNC:
    case Token::LPAREN:
    case Token::LBRACK:
    case Token::STRUCT:
    case Token::MAP:
    case Token::CHAN:
    case Token::INTERFACE:
    case Token::ADD:
    case Token::SUB:
    case Token::MUL:
    case Token::AND:
    case Token::XOR:
    case Token::ARROW:
    case Token::NOT: {
      bool is_range;
      Node* s = ParseSimpleStmt(SimpleMode::kLabelOk, &is_range);
      // A labeled statement has read its own end.
      if (s->kind != NodeKind::LabeledStmt) ExpectSemi();
      return s;
    }
    case Token::GO:
      return ParseGoStmt();
    case Token::DEFER:
      return ParseDeferStmt();
    case Token::RETURN:
      return ParseReturnStmt();
    case Token::BREAK:
    case Token::CONTINUE:
    case Token::GOTO:
    case Token::FALLTHROUGH:
      return ParseBranchStmt(tok_);
    case Token::LBRACE: {
      BlockStmt* b = ParseBlockStmt();
      ExpectSemi();
      return b;
    }
    case Token::IF:
      return ParseIfStmt();
    case Token::SWITCH:
      return ParseSwitchStmt();
    case Token::SELECT:
      return ParseSelectStmt();
    case Token::FOR:
      return ParseForStmt();
    case Token::SEMICOLON: {
      auto* s = New<EmptyStmt>();
      s->semicolon = pos_;
      s->implicit = lit_ == "\n";
      Next();
      return s;
    }
    case Token::RBRACE: {
      // The semicolon before a closing "}" may be left out.
      auto* s = New<EmptyStmt>();
      // The brace is not consumed, because it closes the enclosing block. ParseStmtList stops at
      // "}" by itself, so this case is reached for a label that has no statement after it.
      s->semicolon = pos_;
      s->implicit = true;
      return s;
    }
    default: {
      Pos pos = pos_;
      ErrorExpected(pos, "statement");
      Advance(SyncSet::kStmtStart);
      return NewBadStmt(pos, pos_);
    }
  }
}

// ---- Declarations ----

// Reports whether the import path literal `lit` names a path that can be
// imported: not empty, only graphic characters, no blanks and none of a few
// punctuation characters.
static bool IsValidImport(std::string_view lit) {
  static constexpr std::string_view kIllegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  std::string s;
  if (!base::UnquoteString(lit, &s)) return false;
  for (size_t i = 0; i < s.size();) {
    int width;
    int32_t r = base::DecodeRune(std::string_view(s).substr(i), &width);
    i += static_cast<size_t>(width);
    if (r == base::kRuneError) return false;
    // The range test must come before the cast. U+0121, for example, would be cut to 0x21, which
    // is "!", and wrongly refused.
    if (r < 0x80 && kIllegal.find(static_cast<char>(r)) != std::string_view::npos) return false;
    if (!base::IsGraphic(r, base::kGoUnicode) || u_isUWhiteSpace(r)) return false;
  }
  return !s.empty();
}

Node* Parser::ParseImportSpec(Token, int) {
  Ident* ident = nullptr;
  if (tok_ == Token::PERIOD) {
    // The dot of an import into the file's own scope is kept as a name of length 1, matching the
    // one character at pos_.
    ident = NewIdent(pos_, ".");
    Next();
  } else if (tok_ == Token::IDENT) {
    ident = ParseIdent();
  }

  Pos pos = pos_;
  std::string_view path;
  if (tok_ == Token::STRING) {
    path = lit_;
    if (!IsValidImport(path)) {
      std::string msg = "invalid import path: ";
      msg += path;
      Error(pos, std::move(msg));
    }
    Next();
  } else {
    // path stays empty here, and the ImportSpec still gets a literal node, so a spec has a path
    // node even after an error.
    Expect(Token::STRING);
  }
  ExpectSemi();

  auto* lit = New<BasicLit>();
  lit->value_pos = pos;
  lit->lit_kind = Token::STRING;
  lit->value = path;
  auto* spec = New<ImportSpec>();
  spec->name = ident;
  spec->path = lit;
  return spec;
}

// iota is the index of the spec within its parenthesised group and 0 outside one. The checks at
// the end use it; the value itself is not stored in the tree.
Node* Parser::ParseValueSpec(Token keyword, int iota) {
  Pos pos = pos_;
  auto* spec = New<ValueSpec>();
  spec->names = ParseIdentList();
  spec->type = TryIdentOrType();
  // Initial values are always taken, for a more tolerant parse.
  if (tok_ == Token::ASSIGN) {
    Next();
    spec->values = ParseList(true);
  }
  ExpectSemi();

  if (keyword == Token::VAR) {
    if (spec->type == nullptr && spec->values.empty()) {
      Error(pos, "missing variable type or initialization");
    }
  } else if (keyword == Token::CONST) {
    // A constant may leave out its value to repeat the one before it, which needs a predecessor
    // and no type of its own. In "const ( A = 1; B )" B has iota 1 and passes; A without a value,
    // or "B int", is reported.
    if (spec->values.empty() && (iota == 0 || spec->type != nullptr)) {
      Error(pos, "missing constant value");
    }
  }
  return spec;
}

// Called once "[" and the start of the first parameter have been read, and they are passed on as
// name0 and typ0. An "=" after the list makes the declaration an alias, marked by a non-zero
// assign position.
void Parser::ParseGenericType(TypeSpec* spec, Pos open, Ident* name0, Node* typ0) {
  List<Field> list = ParseParameterList(name0, typ0, Token::RBRACK);
  Pos close = Expect(Token::RBRACK);
  spec->type_params = NewFieldList(open, list, close);
  if (tok_ == Token::ASSIGN) {
    spec->assign = pos_;
    Next();
  }
  spec->type = ParseType();
}

// Reports whether x is a (possibly parenthesised) type element that cannot
// be an ordinary expression.
static bool IsTypeElem(Node* x) {
  for (;;) {
    // Type literals, "~T" and unions containing either can only be types. A plain name or a
    // product of names proves nothing and gives false, so "P *C" remains undecided. The left
    // operand is handled by recursion, the right one by going round the loop.
    if (ClassOf(x->kind) == NodeClass::kTypeLit) return true;
    switch (x->kind) {
      case NodeKind::BinaryExpr: {
        auto* b = static_cast<BinaryExpr*>(x);
        if (IsTypeElem(b->x)) return true;
        x = b->y;
        break;
      }
      case NodeKind::UnaryExpr:
        return static_cast<UnaryExpr*>(x)->op == Token::TILDE;
      case NodeKind::ParenExpr:
        x = static_cast<ParenExpr*>(x)->x;
        break;
      default:
        return false;
    }
  }
}

// Undoes the expression reading of a type parameter. "P *C" came in as a product and "P (C)" as a
// call. Without force they are split only if the constraint must be a type: "P *[]int" splits,
// while "P *C" stays a possible array length. A lone identifier returns a null constraint, and the
// caller then looks at the next token.
NameSplit Parser::SplitTypeParam(Node* x, bool force) {
  if (auto* id = As<Ident>(x)) return {id, nullptr};
  if (auto* b = As<BinaryExpr>(x)) {
    if (b->op == Token::MUL) {
      auto* name = As<Ident>(b->x);
      if (name != nullptr && (force || IsTypeElem(b->y))) {
        auto* s = New<StarExpr>();
        s->star = b->op_pos;
        s->x = b->y;
        return {name, s};
      }
    } else if (b->op == Token::OR) {
      // "*" binds tighter than "|", so "P *A|B" arrives as (P * A) | B and the name sits at the
      // far left. The split of the left side is P with *A, and the rebuilt union is *A | B. One
      // operand that must be a type is enough to settle it for the other.
      NameSplit lhs = SplitTypeParam(b->x, force || IsTypeElem(b->y));
      if (lhs.name != nullptr && lhs.type != nullptr) {
        // A copy is changed rather than b itself, so the expression stays intact for callers
        // further up that may yet return it whole.
        auto* op = New<BinaryExpr>();
        *op = *b;
        op->x = lhs.type;
        return {lhs.name, op};
      }
    }
  } else if (auto* c = As<CallExpr>(x)) {
    if (auto* name = As<Ident>(c->fun)) {
      if (c->args.size == 1 && c->ellipsis == 0 && (force || IsTypeElem(c->args[0]))) {
        return {name, c->args[0]};
      }
    }
  }
  return {nullptr, x};
}

Node* Parser::ParseTypeSpec(Token, int) {
  auto* spec = New<TypeSpec>();
  spec->name = ParseIdent();

  if (tok_ == Token::LBRACK) {
    Pos lbrack = pos_;
    Next();
    if (tok_ == Token::IDENT) {
      // An array length or a type parameter list; read an expression and
      // decide from its shape. A name followed by "[" starts a constraint
      // such as P []E, since x[...] is never a constant array length.
      Node* x = ParseIdent();
      // ParsePrimaryExpr and ParseBinaryExpr continue from the identifier already consumed.
      // Operand checks in the binary parser are off, because a constraint such as []int is
      // legitimate there and would be replaced by a BadExpr.
      if (tok_ != Token::LBRACK) {
        expr_lev_++;
        Node* lhs = ParsePrimaryExpr(x);
        x = ParseBinaryExpr(lhs, 1, false);
        expr_lev_--;
      }
      // An array length is never followed by a comma, so a comma forces the parameter reading:
      // "type T[P *C, Q any]" is generic, while "type T [P * C]int" is an array.
      NameSplit split = SplitTypeParam(x, tok_ == Token::COMMA);
      // With a lone name the next token decides: "[N]" ends at "]" and is an array length, while
      // in "[P any]" another token follows and P is a type parameter.
      if (split.name != nullptr && (split.type != nullptr || tok_ != Token::RBRACK)) {
        ParseGenericType(spec, lbrack, split.name, split.type);
      } else {
        spec->type = ParseArrayType(lbrack, x);
      }
    } else {
      spec->type = ParseArrayType(lbrack, nullptr);
    }
  } else {
    if (tok_ == Token::ASSIGN) {
      spec->assign = pos_;
      Next();
    }
    spec->type = ParseType();
  }
  ExpectSemi();
  return spec;
}

Node* Parser::ParseSpec(Token keyword, int iota) {
  switch (keyword) {
    case Token::IMPORT:
      return ParseImportSpec(keyword, iota);
    case Token::TYPE:
      return ParseTypeSpec(keyword, iota);
    default:
      return ParseValueSpec(keyword, iota);
  }
}

GenDecl* Parser::ParseGenDecl(Token keyword) {
  auto* d = New<GenDecl>();
  d->tok = keyword;
  d->tok_pos = Expect(keyword);
  // Each spec reads its own semicolon. Only the grouped form needs another one after ")", and
  // lparen stays unset when there is no group.
  if (tok_ == Token::LPAREN) {
    d->lparen = pos_;
    Next();
    ListBuilder<Node> specs(tree_);
    // Counts the generic types of this group only. The largest count over all groups is kept, and
    // a lone generic spec below counts as a group of one.
    int generic = 0;
    for (int iota = 0; tok_ != Token::RPAREN && tok_ != Token::EOF_; iota++) {
      Node* spec = ParseSpec(keyword, iota);
      if (auto* ts = As<TypeSpec>(spec); ts != nullptr && ts->type_params != nullptr) generic++;
      specs.Push(spec);
    }
    if (generic > max_generic_group_) max_generic_group_ = generic;
    d->specs = specs.Finish();
    d->rparen = Expect(Token::RPAREN);
    ExpectSemi();
  } else {
    Node* spec = ParseSpec(keyword, 0);
    if (auto* ts = As<TypeSpec>(spec); ts != nullptr && ts->type_params != nullptr) {
      if (max_generic_group_ < 1) max_generic_group_ = 1;
    }
    d->specs = ListOf(spec);
  }
  return d;
}

FuncDecl* Parser::ParseFuncDecl() {
  auto* d = New<FuncDecl>();
  auto* type = New<FuncType>();
  type->func = Expect(Token::FUNC);
  if (tok_ == Token::LPAREN) {
    FieldList* unused;
    FieldList* recv;
    // The receiver is read as an ordinary parameter list, without type parameters. How many
    // receivers it holds is not tested here.
    ParseParameters(false, &unused, &recv);
    d->recv = recv;
  }
  d->name = ParseIdent();
  FieldList* type_params;
  FieldList* params;
  ParseParameters(true, &type_params, &params);
  type->type_params = type_params;
  type->params = params;
  if (d->recv != nullptr && type->type_params != nullptr) {
    // Methods have no type parameters; they were read for a better error.
    Error(type->type_params->opening, "method must have no type parameters");
    // Dropped once reported, so a FuncDecl with a receiver does not carry type parameters.
    type->type_params = nullptr;
  }
  type->results = ParseResult();
  d->type = type;

  switch (tok_) {
    case Token::LBRACE:
      d->body = ParseBody();
      ExpectSemi();
      break;
    case Token::SEMICOLON:
      // A declaration without a body ends here, which Go allows for functions implemented
      // elsewhere.
      Next();
      if (tok_ == Token::LBRACE) {
        // The "{" of the body stands on the next line.
        Error(pos_, "unexpected semicolon or newline before {");
        d->body = ParseBody();
        ExpectSemi();
      }
      break;
    default:
      ExpectSemi();
  }
  return d;
}

// sync says where to resume after a token that starts no declaration. import has no case here, so
// an import after the first other declaration is reported as "expected declaration".
Node* Parser::ParseDecl(SyncSet sync) {
  switch (tok_) {
    case Token::CONST:
    case Token::VAR:
    case Token::TYPE:
      return ParseGenDecl(tok_);
    case Token::FUNC:
      return ParseFuncDecl();
    default: {
      Pos pos = pos_;
      ErrorExpected(pos, "declaration");
      Advance(sync);
      auto* d = New<BadDecl>();
      d->from = pos;
      d->to = pos_;
      return d;
    }
  }
}

// Returns null when the first token or the package clause is faulty, without trying the
// declarations. After that, errors no longer stop the file from being returned, so a non-null
// result may come with recorded errors and placeholder nodes.
File* Parser::ParseSourceFile() {
  // A file whose first token does not scan is likely no Go source at all.
  if (errors_->size() != 0) return nullptr;

  auto* f = New<File>();
  f->package = Expect(Token::PACKAGE);
  f->name = ParseIdent();
  ExpectSemi();
  if (errors_->size() != 0) return nullptr;

  ListBuilder<Node> decls(tree_);
  while (tok_ == Token::IMPORT) decls.Push(ParseGenDecl(Token::IMPORT));
  while (tok_ != Token::EOF_) decls.Push(ParseDecl(SyncSet::kDeclStart));
  f->decls = decls.Finish();
  return f;
}

}  // namespace

// The caller must look at errors as well as at the file: null means that the start was unusable or
// that the parser bailed out, and a tree may still have errors against it. The nodes are built in
// arena and the three measurements are filled in on every outcome, since the parser object
// outlives the try block.
GrammarResult ParseSourceFile(Arena& arena, SourceFile* file, std::string_view src,
                              ErrorList* errors) {
  Parser p(arena, file, src, errors);
  GrammarResult parsed;
  try {
    parsed.file = p.ParseSourceFile();
  } catch (const Bailout&) {
    parsed.file = nullptr;
  }
  parsed.nest_level = p.DeepestNestLevel();
  parsed.literal_depth = p.DeepestLiteral();
  parsed.generic_group = p.LargestGenericGroup();
  return parsed;
}

}  // namespace gosyntax
