// The syntax tree of one Go source file.
//
// Node types follow the standard Go syntax tree: one plain struct per node
// kind, its fields in source order, every node allocated in the file's arena.
// A node's address is its address in that arena. Interface-typed children
// (an expression, a statement, a declaration, a spec) are `Node*` and may be
// null where the part is absent; the node's `kind` tells its concrete type.
#pragma once

#include <cstdint>
#include <string_view>

#include "gosyntax/token.h"

namespace gosyntax {

enum class NodeKind : uint8_t {
  // Expressions and types.
  BadExpr,
  Ident,
  Ellipsis,
  BasicLit,
  FuncLit,
  CompositeLit,
  ParenExpr,
  SelectorExpr,
  IndexExpr,
  IndexListExpr,
  SliceExpr,
  TypeAssertExpr,
  CallExpr,
  StarExpr,
  UnaryExpr,
  BinaryExpr,
  KeyValueExpr,
  ArrayType,
  StructType,
  FuncType,
  InterfaceType,
  MapType,
  ChanType,
  // Field lists.
  Field,
  FieldList,
  // Statements.
  BadStmt,
  DeclStmt,
  EmptyStmt,
  LabeledStmt,
  ExprStmt,
  SendStmt,
  IncDecStmt,
  AssignStmt,
  GoStmt,
  DeferStmt,
  ReturnStmt,
  BranchStmt,
  BlockStmt,
  IfStmt,
  CaseClause,
  SwitchStmt,
  TypeSwitchStmt,
  CommClause,
  SelectStmt,
  ForStmt,
  RangeStmt,
  // Specifications.
  ImportSpec,
  ValueSpec,
  TypeSpec,
  // Declarations.
  BadDecl,
  GenDecl,
  FuncDecl,
  // The file.
  File,
};

constexpr bool IsExpr(NodeKind k) {
  return k <= NodeKind::ChanType;
}

struct Node {
  NodeKind kind;
};

// A list of nodes, stored in the arena. Empty lists have a null `items`.
template <class T>
struct List {
  T** items = nullptr;
  uint32_t size = 0;

  T** begin() const { return items; }
  T** end() const { return items + size; }
  T* operator[](uint32_t i) const { return items[i]; }
  bool empty() const { return size == 0; }
};

// Channel directions; a two-way channel has both bits.
enum ChanDir : uint8_t { kChanSend = 1, kChanRecv = 2 };

// ---- Expressions and types ----

struct BadExpr : Node {
  Pos from, to;
};

struct Ident : Node {
  Pos name_pos;
  std::string_view name;
};

// "..." in a parameter list or in the length of an array literal's type.
struct Ellipsis : Node {
  Pos ellipsis;
  Node* elt;  // absent for the array length [...]T
};

struct BasicLit : Node {
  Pos value_pos;
  Token lit_kind;          // INT, FLOAT, IMAG, CHAR or STRING
  std::string_view value;  // source text; a raw string without its carriage returns
};

struct FieldList;
struct BlockStmt;

struct FuncType : Node {
  Pos func;                // 0 for a method of an interface
  FieldList* type_params;  // only in a generic function declaration
  FieldList* params;       // never null
  FieldList* results;      // null when there are no results
};

struct FuncLit : Node {
  FuncType* type;
  BlockStmt* body;
};

struct CompositeLit : Node {
  Node* type;  // absent when elided inside an enclosing literal
  Pos lbrace;
  List<Node> elts;
  Pos rbrace;
  bool incomplete;
};

struct ParenExpr : Node {
  Pos lparen;
  Node* x;
  Pos rparen;
};

struct SelectorExpr : Node {
  Node* x;
  Ident* sel;
};

struct IndexExpr : Node {
  Node* x;
  Pos lbrack;
  Node* index;
  Pos rbrack;
};

struct IndexListExpr : Node {
  Node* x;
  Pos lbrack;
  List<Node> indices;
  Pos rbrack;
};

struct SliceExpr : Node {
  Node* x;
  Pos lbrack;
  Node* low;
  Node* high;
  Node* max;
  bool slice3;
  Pos rbrack;
};

struct TypeAssertExpr : Node {
  Node* x;
  Pos lparen;
  Node* type;  // absent for x.(type) in a type switch
  Pos rparen;
};

struct CallExpr : Node {
  Node* fun;
  Pos lparen;
  List<Node> args;
  Pos ellipsis;  // position of "..." after the last argument, or 0
  Pos rparen;
};

struct StarExpr : Node {
  Pos star;
  Node* x;
};

struct UnaryExpr : Node {
  Pos op_pos;
  Token op;
  Node* x;
};

struct BinaryExpr : Node {
  Node* x;
  Pos op_pos;
  Token op;
  Node* y;
};

struct KeyValueExpr : Node {
  Node* key;
  Pos colon;
  Node* value;
};

struct ArrayType : Node {
  Pos lbrack;
  Node* len;  // absent for a slice type; an Ellipsis for [...]T
  Node* elt;
};

struct StructType : Node {
  Pos struct_pos;
  FieldList* fields;  // never null
  bool incomplete;
};

struct InterfaceType : Node {
  Pos interface;
  FieldList* methods;  // never null
  bool incomplete;
};

struct MapType : Node {
  Pos map;
  Node* key;
  Node* value;
};

struct ChanType : Node {
  Pos begin;
  Pos arrow;  // 0 when the type has no arrow
  uint8_t dir;
  Node* value;
};

// ---- Field lists ----

// Comments are not kept, so a field has no doc or trailing comment.
struct Field : Node {
  List<Ident> names;  // empty for an embedded field or an unnamed parameter
  Node* type;
  BasicLit* tag;  // null when absent
};

struct FieldList : Node {
  Pos opening;
  List<Field> list;
  Pos closing;
};

// ---- Statements ----

struct BadStmt : Node {
  Pos from, to;
};

struct DeclStmt : Node {
  Node* decl;  // a GenDecl
};

struct EmptyStmt : Node {
  Pos semicolon;
  bool implicit;
};

struct LabeledStmt : Node {
  Ident* label;
  Pos colon;
  Node* stmt;
};

struct ExprStmt : Node {
  Node* x;
};

struct SendStmt : Node {
  Node* chan;
  Pos arrow;
  Node* value;
};

struct IncDecStmt : Node {
  Node* x;
  Pos tok_pos;
  Token tok;
};

struct AssignStmt : Node {
  List<Node> lhs;
  Pos tok_pos;
  Token tok;
  List<Node> rhs;
};

struct GoStmt : Node {
  Pos go;
  CallExpr* call;
};

struct DeferStmt : Node {
  Pos defer;
  CallExpr* call;
};

struct ReturnStmt : Node {
  Pos return_pos;
  List<Node> results;
};

struct BranchStmt : Node {
  Pos tok_pos;
  Token tok;
  Ident* label;
};

struct BlockStmt : Node {
  Pos lbrace;
  List<Node> list;
  Pos rbrace;
};

struct IfStmt : Node {
  Pos if_pos;
  Node* init;
  Node* cond;
  BlockStmt* body;
  Node* else_stmt;
};

struct CaseClause : Node {
  Pos case_pos;
  List<Node> list;  // empty for default
  Pos colon;
  List<Node> body;
};

struct SwitchStmt : Node {
  Pos switch_pos;
  Node* init;
  Node* tag;
  BlockStmt* body;
};

struct TypeSwitchStmt : Node {
  Pos switch_pos;
  Node* init;
  Node* assign;  // x := y.(type) or y.(type)
  BlockStmt* body;
};

struct CommClause : Node {
  Pos case_pos;
  Node* comm;  // absent for default
  Pos colon;
  List<Node> body;
};

struct SelectStmt : Node {
  Pos select;
  BlockStmt* body;
};

struct ForStmt : Node {
  Pos for_pos;
  Node* init;
  Node* cond;
  Node* post;
  BlockStmt* body;
};

struct RangeStmt : Node {
  Pos for_pos;
  Node* key;
  Node* value;
  Pos tok_pos;  // 0 when there is no key
  Token tok;    // ILLEGAL when there is no key
  Node* x;
  BlockStmt* body;
};

// ---- Specifications ----

struct ImportSpec : Node {
  Ident* name;  // null when absent
  BasicLit* path;
  Pos end_pos;
};

struct ValueSpec : Node {
  List<Ident> names;
  Node* type;  // null when absent
  List<Node> values;
};

struct TypeSpec : Node {
  Ident* name;
  FieldList* type_params;  // null when not generic
  Pos assign;              // position of "=" of an alias, or 0
  Node* type;
};

// ---- Declarations ----

struct BadDecl : Node {
  Pos from, to;
};

struct GenDecl : Node {
  Pos tok_pos;
  Token tok;  // IMPORT, CONST, TYPE or VAR
  Pos lparen;
  List<Node> specs;
  Pos rparen;
};

struct FuncDecl : Node {
  FieldList* recv;  // null for a plain function
  Ident* name;
  FuncType* type;
  BlockStmt* body;  // null for a declaration without a body
};

struct File : Node {
  Pos package;
  Ident* name;
  List<Node> decls;
};

// Checked downcast: `As<CallExpr>(n)` is the call when n is one, else null.
template <class T>
struct KindOf;
#define GOSYNTAX_KIND(T)                           \
  template <>                                      \
  struct KindOf<T> {                               \
    static constexpr NodeKind value = NodeKind::T; \
  };
GOSYNTAX_KIND(BadExpr)
GOSYNTAX_KIND(Ident)
GOSYNTAX_KIND(Ellipsis)
GOSYNTAX_KIND(BasicLit)
GOSYNTAX_KIND(FuncLit)
GOSYNTAX_KIND(CompositeLit)
GOSYNTAX_KIND(ParenExpr)
GOSYNTAX_KIND(SelectorExpr)
GOSYNTAX_KIND(IndexExpr)
GOSYNTAX_KIND(IndexListExpr)
GOSYNTAX_KIND(SliceExpr)
GOSYNTAX_KIND(TypeAssertExpr)
GOSYNTAX_KIND(CallExpr)
GOSYNTAX_KIND(StarExpr)
GOSYNTAX_KIND(UnaryExpr)
GOSYNTAX_KIND(BinaryExpr)
GOSYNTAX_KIND(KeyValueExpr)
GOSYNTAX_KIND(ArrayType)
GOSYNTAX_KIND(StructType)
GOSYNTAX_KIND(FuncType)
GOSYNTAX_KIND(InterfaceType)
GOSYNTAX_KIND(MapType)
GOSYNTAX_KIND(ChanType)
GOSYNTAX_KIND(Field)
GOSYNTAX_KIND(FieldList)
GOSYNTAX_KIND(BadStmt)
GOSYNTAX_KIND(DeclStmt)
GOSYNTAX_KIND(EmptyStmt)
GOSYNTAX_KIND(LabeledStmt)
GOSYNTAX_KIND(ExprStmt)
GOSYNTAX_KIND(SendStmt)
GOSYNTAX_KIND(IncDecStmt)
GOSYNTAX_KIND(AssignStmt)
GOSYNTAX_KIND(GoStmt)
GOSYNTAX_KIND(DeferStmt)
GOSYNTAX_KIND(ReturnStmt)
GOSYNTAX_KIND(BranchStmt)
GOSYNTAX_KIND(BlockStmt)
GOSYNTAX_KIND(IfStmt)
GOSYNTAX_KIND(CaseClause)
GOSYNTAX_KIND(SwitchStmt)
GOSYNTAX_KIND(TypeSwitchStmt)
GOSYNTAX_KIND(CommClause)
GOSYNTAX_KIND(SelectStmt)
GOSYNTAX_KIND(ForStmt)
GOSYNTAX_KIND(RangeStmt)
GOSYNTAX_KIND(ImportSpec)
GOSYNTAX_KIND(ValueSpec)
GOSYNTAX_KIND(TypeSpec)
GOSYNTAX_KIND(BadDecl)
GOSYNTAX_KIND(GenDecl)
GOSYNTAX_KIND(FuncDecl)
GOSYNTAX_KIND(File)
#undef GOSYNTAX_KIND

template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == KindOf<T>::value ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == KindOf<T>::value ? static_cast<const T*>(n) : nullptr;
}

}  // namespace gosyntax
