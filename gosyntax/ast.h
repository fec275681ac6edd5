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

// Every node kind with its children in walk order (the order of the
// standard Go tree walk): NODE(Kind, children), where each child is ONE(field)
// for a single node that may be null, or LIST(field) for a list of nodes.
// The enum, the kind names, KindOf and ForEachChild are made from this list;
// a new kind needs an entry here, its struct below and its rendering.
// Expressions and types come first (see IsExpr).
#define GOSYNTAX_NODES(NODE, ONE, LIST)                      \
  /* Expressions and types. */                               \
  NODE(BadExpr, )                                            \
  NODE(Ident, )                                              \
  NODE(Ellipsis, ONE(elt))                                   \
  NODE(BasicLit, )                                           \
  NODE(FuncLit, ONE(type) ONE(body))                         \
  NODE(CompositeLit, ONE(type) LIST(elts))                   \
  NODE(ParenExpr, ONE(x))                                    \
  NODE(SelectorExpr, ONE(x) ONE(sel))                        \
  NODE(IndexExpr, ONE(x) ONE(index))                         \
  NODE(IndexListExpr, ONE(x) LIST(indices))                  \
  NODE(SliceExpr, ONE(x) ONE(low) ONE(high) ONE(max))        \
  NODE(TypeAssertExpr, ONE(x) ONE(type))                     \
  NODE(CallExpr, ONE(fun) LIST(args))                        \
  NODE(StarExpr, ONE(x))                                     \
  NODE(UnaryExpr, ONE(x))                                    \
  NODE(BinaryExpr, ONE(x) ONE(y))                            \
  NODE(KeyValueExpr, ONE(key) ONE(value))                    \
  NODE(ArrayType, ONE(len) ONE(elt))                         \
  NODE(StructType, ONE(fields))                              \
  NODE(FuncType, ONE(type_params) ONE(params) ONE(results))  \
  NODE(InterfaceType, ONE(methods))                          \
  NODE(MapType, ONE(key) ONE(value))                         \
  NODE(ChanType, ONE(value))                                 \
  /* Field lists. */                                         \
  NODE(Field, LIST(names) ONE(type) ONE(tag))                \
  NODE(FieldList, LIST(list))                                \
  /* Statements. */                                          \
  NODE(BadStmt, )                                            \
  NODE(DeclStmt, ONE(decl))                                  \
  NODE(EmptyStmt, )                                          \
  NODE(LabeledStmt, ONE(label) ONE(stmt))                    \
  NODE(ExprStmt, ONE(x))                                     \
  NODE(SendStmt, ONE(chan) ONE(value))                       \
  NODE(IncDecStmt, ONE(x))                                   \
  NODE(AssignStmt, LIST(lhs) LIST(rhs))                      \
  NODE(GoStmt, ONE(call))                                    \
  NODE(DeferStmt, ONE(call))                                 \
  NODE(ReturnStmt, LIST(results))                            \
  NODE(BranchStmt, ONE(label))                               \
  NODE(BlockStmt, LIST(list))                                \
  NODE(IfStmt, ONE(init) ONE(cond) ONE(body) ONE(else_stmt)) \
  NODE(CaseClause, LIST(list) LIST(body))                    \
  NODE(SwitchStmt, ONE(init) ONE(tag) ONE(body))             \
  NODE(TypeSwitchStmt, ONE(init) ONE(assign) ONE(body))      \
  NODE(CommClause, ONE(comm) LIST(body))                     \
  NODE(SelectStmt, ONE(body))                                \
  NODE(ForStmt, ONE(init) ONE(cond) ONE(post) ONE(body))     \
  NODE(RangeStmt, ONE(key) ONE(value) ONE(x) ONE(body))      \
  /* Specifications. */                                      \
  NODE(ImportSpec, ONE(name) ONE(path))                      \
  NODE(ValueSpec, LIST(names) ONE(type) LIST(values))        \
  NODE(TypeSpec, ONE(name) ONE(type_params) ONE(type))       \
  /* Declarations. */                                        \
  NODE(BadDecl, )                                            \
  NODE(GenDecl, LIST(specs))                                 \
  NODE(FuncDecl, ONE(recv) ONE(name) ONE(type) ONE(body))    \
  /* The file. */                                            \
  NODE(File, ONE(name) LIST(decls))

#define GOSYNTAX_NO_CHILD(field)
#define GOSYNTAX_KIND_ENUM(kind, children) kind,
enum class NodeKind : uint8_t {
  GOSYNTAX_NODES(GOSYNTAX_KIND_ENUM, GOSYNTAX_NO_CHILD, GOSYNTAX_NO_CHILD)
};
#undef GOSYNTAX_KIND_ENUM

constexpr bool IsExpr(NodeKind k) {
  return k <= NodeKind::ChanType;
}

// The kind's name as the struct is named: "CallExpr", "BlockStmt".
std::string_view KindName(NodeKind k);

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
#define GOSYNTAX_KIND_OF(kind, children)              \
  template <>                                         \
  struct KindOf<kind> {                               \
    static constexpr NodeKind value = NodeKind::kind; \
  };
GOSYNTAX_NODES(GOSYNTAX_KIND_OF, GOSYNTAX_NO_CHILD, GOSYNTAX_NO_CHILD)
#undef GOSYNTAX_KIND_OF

template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == KindOf<T>::value ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == KindOf<T>::value ? static_cast<const T*>(n) : nullptr;
}

// Calls `visit(child)` for each child of `n` that is present, in walk order,
// the elements of a list one by one.
template <class Visit>
void ForEachChild(const Node* n, Visit&& visit) {
#define GOSYNTAX_VISIT_ONE(field) \
  if (x->field != nullptr) visit(static_cast<Node*>(x->field));
#define GOSYNTAX_VISIT_LIST(field)                          \
  for (auto* child : x->field) {                            \
    if (child != nullptr) visit(static_cast<Node*>(child)); \
  }
#define GOSYNTAX_VISIT_NODE(kind, children)                 \
  case NodeKind::kind: {                                    \
    [[maybe_unused]] auto* x = static_cast<const kind*>(n); \
    children break;                                         \
  }
  switch (n->kind) {
    // One case a kind.
    GOSYNTAX_NODES(GOSYNTAX_VISIT_NODE, GOSYNTAX_VISIT_ONE, GOSYNTAX_VISIT_LIST)
  }
#undef GOSYNTAX_VISIT_NODE
#undef GOSYNTAX_VISIT_LIST
#undef GOSYNTAX_VISIT_ONE
}

// Position of the first character of node `n` (0 for null).
Pos NodePos(const Node* n);
// Position just after the last character of node `n` (0 for null).
Pos NodeEnd(const Node* n);

}  // namespace gosyntax
