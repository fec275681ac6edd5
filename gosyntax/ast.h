// The syntax tree of one Go source file.
//
// Node types follow the standard Go syntax tree: one plain struct per node
// kind, its fields in source order, every node allocated in the file's arena.
// A node's address is its address in that arena. Children are pointers
// kept in `Child` (8 bytes aligned to 4); interface-typed ones (an
// expression, a statement, a declaration, a spec) point to `Node` and may be
// null where the part is absent; the node's `kind` tells its concrete type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gosyntax/token.h"

namespace gosyntax {

// Every node kind with every member of its struct, in declaration order:
// NODE(Class, Kind, members), each member one of
//   CHILD(field)     a node, null when absent;
//   LIST(field)      a list of nodes;
//   POS(field)       the position of a token of the node;
//   END(field, w)    the position of a token that the node may end with:
//                    when nothing after it is present, the node ends w bytes
//                    after it (0 for a position that is itself the end);
//   TOKEN(field)     a token kind: an operator, keyword or literal kind;
//   FLAG(field)      a truth value;
//   TEXT(field)      an identifier's name or a literal's source text;
//   DIR(field)       a channel direction;
//   ABSENT(name)     a member of Go's tree that ours does not keep (its
//                    comments): no field, and "<nil>" in the rendering.
// The enum, the kind names, the classes, KindOf, ForEachChild, the struct
// form of the rendering and the extents (NodePos, NodeEnd) are made from
// this list, and ast.cc checks that the listed members are the struct's, in
// its order. A new kind needs an entry here, its struct below, and hand
// work only where its rendering or extent is irregular (render.cc, ast.cc).
#define GOSYNTAX_NODES(NODE, CHILD, LIST, POS, END, TOKEN, FLAG, TEXT, DIR, ABSENT)               \
  NODE(Expr, BadExpr, POS(from) END(to, 0))                                                       \
  NODE(Expr, Ident, POS(name_pos) TEXT(name))                                                     \
  NODE(OtherExpr, Ellipsis, END(ellipsis, 3) CHILD(elt))                                          \
  NODE(Expr, BasicLit, POS(value_pos) TOKEN(lit_kind) TEXT(value))                                \
  NODE(Expr, FuncLit, CHILD(type) CHILD(body))                                                    \
  NODE(Expr, CompositeLit, CHILD(type) POS(lbrace) LIST(elts) END(rbrace, 1) FLAG(incomplete))    \
  NODE(OtherExpr, ParenExpr, POS(lparen) CHILD(x) END(rparen, 1))                                 \
  NODE(Expr, SelectorExpr, CHILD(x) CHILD(sel))                                                   \
  NODE(Expr, IndexExpr, CHILD(x) POS(lbrack) CHILD(index) END(rbrack, 1))                         \
  NODE(Expr, IndexListExpr, CHILD(x) POS(lbrack) LIST(indices) END(rbrack, 1))                    \
  NODE(Expr, SliceExpr,                                                                           \
       CHILD(x) POS(lbrack) CHILD(low) CHILD(high) CHILD(max) FLAG(slice3) END(rbrack, 1))        \
  NODE(Expr, TypeAssertExpr, CHILD(x) POS(lparen) CHILD(type) END(rparen, 1))                     \
  NODE(Expr, CallExpr, CHILD(fun) POS(lparen) LIST(args) POS(ellipsis) END(rparen, 1))            \
  NODE(Expr, StarExpr, POS(star) CHILD(x))                                                        \
  NODE(Expr, UnaryExpr, POS(op_pos) TOKEN(op) CHILD(x))                                           \
  NODE(Expr, BinaryExpr, CHILD(x) POS(op_pos) TOKEN(op) CHILD(y))                                 \
  NODE(OtherExpr, KeyValueExpr, CHILD(key) POS(colon) CHILD(value))                               \
  NODE(TypeLit, ArrayType, POS(lbrack) CHILD(len) CHILD(elt))                                     \
  NODE(TypeLit, StructType, POS(struct_pos) CHILD(fields) FLAG(incomplete))                       \
  NODE(TypeLit, FuncType, POS(func) CHILD(type_params) CHILD(params) CHILD(results))              \
  NODE(TypeLit, InterfaceType, POS(interface) CHILD(methods) FLAG(incomplete))                    \
  NODE(TypeLit, MapType, POS(map) CHILD(key) CHILD(value))                                        \
  NODE(TypeLit, ChanType, POS(begin) POS(arrow) DIR(dir) CHILD(value))                            \
  NODE(Field, Field, ABSENT(doc) LIST(names) CHILD(type) CHILD(tag) ABSENT(comment))              \
  NODE(Field, FieldList, POS(opening) LIST(list) END(closing, 1))                                 \
  NODE(Stmt, BadStmt, POS(from) END(to, 0))                                                       \
  NODE(Stmt, DeclStmt, CHILD(decl))                                                               \
  NODE(Stmt, EmptyStmt, POS(semicolon) FLAG(implicit))                                            \
  NODE(Stmt, LabeledStmt, CHILD(label) POS(colon) CHILD(stmt))                                    \
  NODE(Stmt, ExprStmt, CHILD(x))                                                                  \
  NODE(Stmt, SendStmt, CHILD(chan) POS(arrow) CHILD(value))                                       \
  NODE(Stmt, IncDecStmt, CHILD(x) END(tok_pos, 2) TOKEN(tok))                                     \
  NODE(Stmt, AssignStmt, LIST(lhs) POS(tok_pos) TOKEN(tok) LIST(rhs))                             \
  NODE(Stmt, GoStmt, POS(go) CHILD(call))                                                         \
  NODE(Stmt, DeferStmt, POS(defer) CHILD(call))                                                   \
  NODE(Stmt, ReturnStmt, END(return_pos, 6) LIST(results))                                        \
  NODE(Stmt, BranchStmt, POS(tok_pos) TOKEN(tok) CHILD(label))                                    \
  NODE(Stmt, BlockStmt, END(lbrace, 1) LIST(list) END(rbrace, 1))                                 \
  NODE(Stmt, IfStmt, POS(if_pos) CHILD(init) CHILD(cond) CHILD(body) CHILD(else_stmt))            \
  NODE(Stmt, CaseClause, POS(case_pos) LIST(list) END(colon, 1) LIST(body))                       \
  NODE(Stmt, SwitchStmt, POS(switch_pos) CHILD(init) CHILD(tag) CHILD(body))                      \
  NODE(Stmt, TypeSwitchStmt, POS(switch_pos) CHILD(init) CHILD(assign) CHILD(body))               \
  NODE(Stmt, CommClause, POS(case_pos) CHILD(comm) END(colon, 1) LIST(body))                      \
  NODE(Stmt, SelectStmt, POS(select) CHILD(body))                                                 \
  NODE(Stmt, ForStmt, POS(for_pos) CHILD(init) CHILD(cond) CHILD(post) CHILD(body))               \
  NODE(Stmt, RangeStmt,                                                                           \
       POS(for_pos) CHILD(key) CHILD(value) POS(tok_pos) TOKEN(tok) CHILD(x) CHILD(body))         \
  NODE(Spec, ImportSpec, ABSENT(doc) CHILD(name) CHILD(path) ABSENT(comment) END(end_pos, 0))     \
  NODE(Spec, ValueSpec, ABSENT(doc) LIST(names) CHILD(type) LIST(values) ABSENT(comment))         \
  NODE(Spec, TypeSpec,                                                                            \
       ABSENT(doc) CHILD(name) CHILD(type_params) POS(assign) CHILD(type) ABSENT(comment))        \
  NODE(Decl, BadDecl, POS(from) END(to, 0))                                                       \
  NODE(Decl, GenDecl, ABSENT(doc) POS(tok_pos) TOKEN(tok) POS(lparen) LIST(specs) END(rparen, 1)) \
  NODE(Decl, FuncDecl, ABSENT(doc) CHILD(recv) CHILD(name) CHILD(type) CHILD(body))               \
  NODE(File, File, ABSENT(doc) POS(package) CHILD(name) LIST(decls))

// Ignores a member or a kind of the list.
#define GOSYNTAX_NONE(...)
// The list without the members, for what is made per kind: NODE(Class, Kind).
#define GOSYNTAX_KINDS(NODE)                                                                      \
  GOSYNTAX_NODES(NODE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, \
                 GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE)

#define GOSYNTAX_KIND_ENUM(cls, kind, members) kind,
enum class NodeKind : uint8_t { GOSYNTAX_KINDS(GOSYNTAX_KIND_ENUM) };
#undef GOSYNTAX_KIND_ENUM

// What a kind is to the grammar.
enum class NodeClass : uint8_t {
  kExpr,       // an expression that is not a type literal (an operand, an operation)
  kTypeLit,    // a type literal: array, struct, func, interface, map, chan
  kOtherExpr,  // "..." of a parameter or array length, (x), and k: v in a literal
  kField,      // a field or a field list
  kStmt,
  kSpec,
  kDecl,
  kFile,
};

#define GOSYNTAX_KIND_CLASS(cls, kind, members) NodeClass::k##cls,
inline constexpr NodeClass kNodeClasses[] = {GOSYNTAX_KINDS(GOSYNTAX_KIND_CLASS)};
#undef GOSYNTAX_KIND_CLASS

constexpr NodeClass ClassOf(NodeKind k) {
  return kNodeClasses[static_cast<size_t>(k)];
}

// Whether kind `k` is an expression or a type, as Go's Expr nodes are.
constexpr bool IsExpr(NodeKind k) {
  NodeClass c = ClassOf(k);
  return c == NodeClass::kExpr || c == NodeClass::kTypeLit || c == NodeClass::kOtherExpr;
}

// The kind's name as the struct is named: "CallExpr", "BlockStmt".
std::string_view KindName(NodeKind k);

struct Node {
  NodeKind kind;
};

// A list of nodes, in 12 bytes aligned to 4. Most lists of a tree (the
// names of a field, the arguments of a call, the statements of a block)
// hold one element, which the list keeps in place of the pointer to an
// array; a longer list points to its array in the arena. An empty list holds
// nothing. The elements are read by index or by iterating, which gives each
// element's pointer.
template <class T>
struct [[gnu::packed, gnu::aligned(4)]] List {
  uint32_t size;
  union {
    T** items;  // two elements or more
    T* one;     // exactly one
  };

  List() : size(0), items(nullptr) {}

  class Iterator {
   public:
    Iterator(const List* list, uint32_t i) : list_(list), i_(i) {}
    T* operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const List* list_;
    uint32_t i_;
  };

  Iterator begin() const {
    return Iterator(this, 0);
  }
  Iterator end() const {
    return Iterator(this, size);
  }
  T* operator[](uint32_t i) const {
    return size == 1 ? one : items[i];
  }
  bool empty() const {
    return size == 0;
  }
  // Keeps the first `n` elements (n <= size).
  void Truncate(uint32_t n) {
    if (n == 1 && size > 1) {
      T* first = items[0];
      one = first;
    }
    size = n;
  }
};

// The same list seen as a list of nodes.
template <class T>
List<Node> AsNodes(List<T> list) {
  List<Node> nodes;
  nodes.size = list.size;
  if (list.size == 1) {
    nodes.one = list.one;
  } else {
    nodes.items = reinterpret_cast<Node**>(list.items);
  }
  return nodes;
}

// A child of a node: the pointer to it, in 8 bytes aligned to 4 as a list
// is, so that a child that comes first in its node follows the 1-byte kind
// after 3 bytes of padding rather than 7. The pointer is read and written
// through the struct, which the compilers know to be aligned to 4 only.
template <class T>
struct [[gnu::packed, gnu::aligned(4)]] Child {
  T* node = nullptr;

  Child& operator=(T* n) {
    node = n;
    return *this;
  }
  operator T*() const {
    return node;
  }
  T* operator->() const {
    return node;
  }
};

// A position as a node keeps it: the parser takes only files whose
// positions all fit in 32 bits (kMaxParsedSize), which halves the room that
// positions take in a tree.
using Pos32 = uint32_t;

// The largest source the parser takes: the last position of a file of
// this size, FileBase(size) + size, is the largest that fits in Pos32.
inline constexpr int64_t kMaxParsedSize = (int64_t{UINT32_MAX} - 2) / 2;

// A literal's text, pointing into the source or the arena: 12 bytes aligned
// to 4, so that it follows a literal's position and token kind without a gap.
struct [[gnu::packed, gnu::aligned(4)]] Text {
  const char* start = nullptr;
  uint32_t length = 0;

  Text() = default;
  Text(std::string_view s) : start(s.data()), length(static_cast<uint32_t>(s.size())) {}
  Text(const char* s) : Text(std::string_view(s)) {}
  operator std::string_view() const {
    return view();
  }
  std::string_view view() const {
    return {start, length};
  }
  size_t size() const {
    return length;
  }
  const char* begin() const {
    return start;
  }
  const char* end() const {
    return start + length;
  }
  friend bool operator==(const Text& a, std::string_view b) {
    return a.view() == b;
  }
};

// The text a tree was parsed from and the position of its first byte: the
// names of the tree's identifiers are read from it. It must stay as it is
// while the tree is used.
struct SourceText {
  std::string_view bytes;
  Pos base = 0;
};

// An identifier's name as the node keeps it: its length. The name itself is
// the source text at the identifier's position, which a file of many short
// names would otherwise hold a second time in pointers. The blank name "_"
// that the parser puts where a name is missing is not in the source; it has
// length 0, since no name in the source is empty.
struct Name {
  uint32_t length = 0;
};

// Channel directions; a two-way channel has both bits.
enum ChanDir : uint8_t { kChanSend = 1, kChanRecv = 2 };

// ---- Expressions and types ----

struct BadExpr : Node {
  Pos32 from, to;
};

struct Ident : Node {
  Pos32 name_pos;
  Name name;
};

// The name of identifier `id` of the tree parsed from `src`.
inline std::string_view NameOf(const Ident* id, const SourceText& src) {
  if (id->name.length == 0) return "_";
  return src.bytes.substr(id->name_pos - src.base, id->name.length);
}

// The length of the name of `id` in bytes.
inline uint32_t NameLength(const Ident* id) {
  return id->name.length == 0 ? 1 : id->name.length;
}

// "..." in a parameter list or in the length of an array literal's type.
struct Ellipsis : Node {
  Pos32 ellipsis;
  Child<Node> elt;  // absent for the array length [...]T
};

struct BasicLit : Node {
  Pos32 value_pos;
  Token lit_kind;  // INT, FLOAT, IMAG, CHAR or STRING
  Text value;      // source text; a raw string without its carriage returns
};

struct FieldList;
struct BlockStmt;

struct FuncType : Node {
  Pos32 func;                    // 0 for a method of an interface
  Child<FieldList> type_params;  // only in a generic function declaration
  Child<FieldList> params;       // never null
  Child<FieldList> results;      // null when there are no results
};

struct FuncLit : Node {
  Child<FuncType> type;
  Child<BlockStmt> body;
};

struct CompositeLit : Node {
  Child<Node> type;  // absent when elided inside an enclosing literal
  Pos32 lbrace;
  List<Node> elts;
  Pos32 rbrace;
  bool incomplete;
};

struct ParenExpr : Node {
  Pos32 lparen;
  Child<Node> x;
  Pos32 rparen;
};

struct SelectorExpr : Node {
  Child<Node> x;
  Child<Ident> sel;
};

struct IndexExpr : Node {
  Child<Node> x;
  Pos32 lbrack;
  Child<Node> index;
  Pos32 rbrack;
};

struct IndexListExpr : Node {
  Child<Node> x;
  Pos32 lbrack;
  List<Node> indices;
  Pos32 rbrack;
};

struct SliceExpr : Node {
  Child<Node> x;
  Pos32 lbrack;
  Child<Node> low;
  Child<Node> high;
  Child<Node> max;
  bool slice3;
  Pos32 rbrack;
};

struct TypeAssertExpr : Node {
  Child<Node> x;
  Pos32 lparen;
  Child<Node> type;  // absent for x.(type) in a type switch
  Pos32 rparen;
};

struct CallExpr : Node {
  Child<Node> fun;
  Pos32 lparen;
  List<Node> args;
  Pos32 ellipsis;  // position of "..." after the last argument, or 0
  Pos32 rparen;
};

struct StarExpr : Node {
  Pos32 star;
  Child<Node> x;
};

struct UnaryExpr : Node {
  Pos32 op_pos;
  Token op;
  Child<Node> x;
};

struct BinaryExpr : Node {
  Child<Node> x;
  Pos32 op_pos;
  Token op;
  Child<Node> y;
};

struct KeyValueExpr : Node {
  Child<Node> key;
  Pos32 colon;
  Child<Node> value;
};

struct ArrayType : Node {
  Pos32 lbrack;
  Child<Node> len;  // absent for a slice type; an Ellipsis for [...]T
  Child<Node> elt;
};

struct StructType : Node {
  Pos32 struct_pos;
  Child<FieldList> fields;  // never null
  bool incomplete;
};

struct InterfaceType : Node {
  Pos32 interface;
  Child<FieldList> methods;  // never null
  bool incomplete;
};

struct MapType : Node {
  Pos32 map;
  Child<Node> key;
  Child<Node> value;
};

struct ChanType : Node {
  Pos32 begin;
  Pos32 arrow;  // 0 when the type has no arrow
  uint8_t dir;
  Child<Node> value;
};

// ---- Field lists ----

// Comments are not kept, so a field has no doc or trailing comment.
struct Field : Node {
  List<Ident> names;  // empty for an embedded field or an unnamed parameter
  Child<Node> type;
  Child<BasicLit> tag;  // null when absent
};

struct FieldList : Node {
  Pos32 opening;
  List<Field> list;
  Pos32 closing;
};

// ---- Statements ----

struct BadStmt : Node {
  Pos32 from, to;
};

struct DeclStmt : Node {
  Child<Node> decl;  // a GenDecl
};

struct EmptyStmt : Node {
  Pos32 semicolon;
  bool implicit;
};

struct LabeledStmt : Node {
  Child<Ident> label;
  Pos32 colon;
  Child<Node> stmt;
};

struct ExprStmt : Node {
  Child<Node> x;
};

struct SendStmt : Node {
  Child<Node> chan;
  Pos32 arrow;
  Child<Node> value;
};

struct IncDecStmt : Node {
  Child<Node> x;
  Pos32 tok_pos;
  Token tok;
};

struct AssignStmt : Node {
  List<Node> lhs;
  Pos32 tok_pos;
  Token tok;
  List<Node> rhs;
};

struct GoStmt : Node {
  Pos32 go;
  Child<CallExpr> call;
};

struct DeferStmt : Node {
  Pos32 defer;
  Child<CallExpr> call;
};

struct ReturnStmt : Node {
  Pos32 return_pos;
  List<Node> results;
};

struct BranchStmt : Node {
  Pos32 tok_pos;
  Token tok;
  Child<Ident> label;
};

struct BlockStmt : Node {
  Pos32 lbrace;
  List<Node> list;
  Pos32 rbrace;
};

struct IfStmt : Node {
  Pos32 if_pos;
  Child<Node> init;
  Child<Node> cond;
  Child<BlockStmt> body;
  Child<Node> else_stmt;
};

struct CaseClause : Node {
  Pos32 case_pos;
  List<Node> list;  // empty for default
  Pos32 colon;
  List<Node> body;
};

struct SwitchStmt : Node {
  Pos32 switch_pos;
  Child<Node> init;
  Child<Node> tag;
  Child<BlockStmt> body;
};

struct TypeSwitchStmt : Node {
  Pos32 switch_pos;
  Child<Node> init;
  Child<Node> assign;  // x := y.(type) or y.(type)
  Child<BlockStmt> body;
};

struct CommClause : Node {
  Pos32 case_pos;
  Child<Node> comm;  // absent for default
  Pos32 colon;
  List<Node> body;
};

struct SelectStmt : Node {
  Pos32 select;
  Child<BlockStmt> body;
};

struct ForStmt : Node {
  Pos32 for_pos;
  Child<Node> init;
  Child<Node> cond;
  Child<Node> post;
  Child<BlockStmt> body;
};

struct RangeStmt : Node {
  Pos32 for_pos;
  Child<Node> key;
  Child<Node> value;
  Pos32 tok_pos;  // 0 when there is no key
  Token tok;      // ILLEGAL when there is no key
  Child<Node> x;
  Child<BlockStmt> body;
};

// ---- Specifications ----

struct ImportSpec : Node {
  Child<Ident> name;  // null when absent
  Child<BasicLit> path;
  Pos32 end_pos;
};

struct ValueSpec : Node {
  List<Ident> names;
  Child<Node> type;  // null when absent
  List<Node> values;
};

struct TypeSpec : Node {
  Child<Ident> name;
  Child<FieldList> type_params;  // null when not generic
  Pos32 assign;                  // position of "=" of an alias, or 0
  Child<Node> type;
};

// ---- Declarations ----

struct BadDecl : Node {
  Pos32 from, to;
};

struct GenDecl : Node {
  Pos32 tok_pos;
  Token tok;  // IMPORT, CONST, TYPE or VAR
  Pos32 lparen;
  List<Node> specs;
  Pos32 rparen;
};

struct FuncDecl : Node {
  Child<FieldList> recv;  // null for a plain function
  Child<Ident> name;
  Child<FuncType> type;
  Child<BlockStmt> body;  // null for a declaration without a body
};

struct File : Node {
  Pos32 package;
  Child<Ident> name;
  List<Node> decls;
};

// Checked downcast: `As<CallExpr>(n)` is the call when n is one, else null.
template <class T>
struct KindOf;
#define GOSYNTAX_KIND_OF(cls, kind, members)          \
  template <>                                         \
  struct KindOf<kind> {                               \
    static constexpr NodeKind value = NodeKind::kind; \
  };
GOSYNTAX_KINDS(GOSYNTAX_KIND_OF)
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
#define GOSYNTAX_VISIT_CHILD(field) \
  if (x->field != nullptr) visit(static_cast<const Node*>(x->field));
#define GOSYNTAX_VISIT_LIST(field)      \
  for (const Node* child : x->field) {  \
    if (child != nullptr) visit(child); \
  }
#define GOSYNTAX_VISIT_NODE(cls, kind, members)             \
  case NodeKind::kind: {                                    \
    [[maybe_unused]] auto* x = static_cast<const kind*>(n); \
    members break;                                          \
  }
  switch (n->kind) {
    // One case a kind.
    GOSYNTAX_NODES(GOSYNTAX_VISIT_NODE, GOSYNTAX_VISIT_CHILD, GOSYNTAX_VISIT_LIST, GOSYNTAX_NONE,
                   GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE, GOSYNTAX_NONE,
                   GOSYNTAX_NONE)
  }
#undef GOSYNTAX_VISIT_NODE
#undef GOSYNTAX_VISIT_LIST
#undef GOSYNTAX_VISIT_CHILD
}

// Position of the first character of node `n` (0 for null).
Pos NodePos(const Node* n);
// Position just after the last character of node `n` (0 for null).
Pos NodeEnd(const Node* n);

}  // namespace gosyntax
