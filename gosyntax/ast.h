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
#include <type_traits>

#include "gosyntax/token.h"

namespace gosyntax {

// Every node kind with every member of its struct, in declaration order:
// NODE(Class, Kind, members), each member M(category, field), or
// M(END, field, width) for an end. The categories:
//   CHILD    a node, null when absent;
//   LIST     a list of nodes;
//   POS      the position of a token of the node;
//   END      the position of a token that the node may end with: when
//            nothing after it is present, the node ends `width` bytes after
//            it (0 for a position that is itself the end);
//   TOKEN    a token kind: an operator, keyword or literal kind;
//   FLAG     a truth value;
//   TEXT     an identifier's name or a literal's source text;
//   DIR      a channel direction;
//   ABSENT   a member of Go's tree that ours does not keep (its comments):
//            no field, and "<nil>" in the rendering.
//
// GOSYNTAX_NODES(NODE) calls NODE(Class, Kind, members) for each kind. What
// is made per kind (the enum, the classes, the names, KindOf, VisitNode, the
// check in ast.cc) leaves `members` alone, and they are never expanded; they
// are expanded in one place, Members below, which describes each member at
// compile time; from that description ast.cc checks that the listed members
// are the struct's fields, in their order and of their category's type.
// What is done member by member (the walk's children, the rendering's
// struct form, the extents) is ordinary code over ForEachMember, which
// handles the categories it needs and passes over the others.
//
// A new kind touches:
//   - its entry here, and its struct below;
//   - its production in grammar.cc, which makes the node;
//   - its case in the scope walk (scopes.cc), which names every kind and
//     fails to compile without it: a rule of its own where it opens a scope
//     or resolves its children otherwise, else a place among the kinds whose
//     children are walked;
//   - hand work only where it is irregular: its rendering where it is not
//     the struct form (RenderTo in render.cc: an identifier is its name),
//     its extent where its first and last listed members do not give it
//     (NodePos and NodeEnd in ast.cc);
//   - its tests: its extent in tests/gosyntax/ast_test.cc, its rendering in
//     render_test.cc when it can be a field's type or a logger call's key,
//     value or receiver, and its walk order in walk_test.cc.
// Everything else (the enum, its name, its class and so IsExpr, the walk,
// the struct form of its rendering, the extents from its members, the
// syntax-tree dump) follows from the entry.
#define GOSYNTAX_NODES(NODE) GOSYNTAX_NODE_LIST(NODE, GOSYNTAX_MEMBER)
#define GOSYNTAX_NODE_LIST(NODE, M)                                                                \
  NODE(Expr, BadExpr, M(POS, from) M(END, to, 0))                                                  \
  NODE(Expr, Ident, M(POS, name_pos) M(TEXT, name))                                                \
  NODE(OtherExpr, Ellipsis, M(END, ellipsis, 3) M(CHILD, elt))                                     \
  NODE(Expr, BasicLit, M(POS, value_pos) M(TOKEN, lit_kind) M(TEXT, value))                        \
  NODE(Expr, FuncLit, M(CHILD, type) M(CHILD, body))                                               \
  NODE(Expr, CompositeLit,                                                                         \
       M(CHILD, type) M(POS, lbrace) M(LIST, elts) M(END, rbrace, 1) M(FLAG, incomplete))          \
  NODE(OtherExpr, ParenExpr, M(POS, lparen) M(CHILD, x) M(END, rparen, 1))                         \
  NODE(Expr, SelectorExpr, M(CHILD, x) M(CHILD, sel))                                              \
  NODE(Expr, IndexExpr, M(CHILD, x) M(POS, lbrack) M(CHILD, index) M(END, rbrack, 1))              \
  NODE(Expr, IndexListExpr, M(CHILD, x) M(POS, lbrack) M(LIST, indices) M(END, rbrack, 1))         \
  NODE(Expr, SliceExpr,                                                                            \
       M(CHILD, x) M(POS, lbrack) M(CHILD, low) M(CHILD, high) M(CHILD, max) M(FLAG, slice3)       \
           M(END, rbrack, 1))                                                                      \
  NODE(Expr, TypeAssertExpr, M(CHILD, x) M(POS, lparen) M(CHILD, type) M(END, rparen, 1))          \
  NODE(Expr, CallExpr,                                                                             \
       M(CHILD, fun) M(POS, lparen) M(LIST, args) M(POS, ellipsis) M(END, rparen, 1))              \
  NODE(Expr, StarExpr, M(POS, star) M(CHILD, x))                                                   \
  NODE(Expr, UnaryExpr, M(POS, op_pos) M(TOKEN, op) M(CHILD, x))                                   \
  NODE(Expr, BinaryExpr, M(CHILD, x) M(POS, op_pos) M(TOKEN, op) M(CHILD, y))                      \
  NODE(OtherExpr, KeyValueExpr, M(CHILD, key) M(POS, colon) M(CHILD, value))                       \
  NODE(TypeLit, ArrayType, M(POS, lbrack) M(CHILD, len) M(CHILD, elt))                             \
  NODE(TypeLit, StructType, M(POS, struct_pos) M(CHILD, fields) M(FLAG, incomplete))               \
  NODE(TypeLit, FuncType, M(POS, func) M(CHILD, type_params) M(CHILD, params) M(CHILD, results))   \
  NODE(TypeLit, InterfaceType, M(POS, interface) M(CHILD, methods) M(FLAG, incomplete))            \
  NODE(TypeLit, MapType, M(POS, map) M(CHILD, key) M(CHILD, value))                                \
  NODE(TypeLit, ChanType, M(POS, begin) M(POS, arrow) M(DIR, dir) M(CHILD, value))                 \
  NODE(Field, Field,                                                                               \
       M(ABSENT, doc) M(LIST, names) M(CHILD, type) M(CHILD, tag) M(ABSENT, comment))              \
  NODE(Field, FieldList, M(POS, opening) M(LIST, list) M(END, closing, 1))                         \
  NODE(Stmt, BadStmt, M(POS, from) M(END, to, 0))                                                  \
  NODE(Stmt, DeclStmt, M(CHILD, decl))                                                             \
  NODE(Stmt, EmptyStmt, M(POS, semicolon) M(FLAG, implicit))                                       \
  NODE(Stmt, LabeledStmt, M(CHILD, label) M(POS, colon) M(CHILD, stmt))                            \
  NODE(Stmt, ExprStmt, M(CHILD, x))                                                                \
  NODE(Stmt, SendStmt, M(CHILD, chan) M(POS, arrow) M(CHILD, value))                               \
  NODE(Stmt, IncDecStmt, M(CHILD, x) M(END, tok_pos, 2) M(TOKEN, tok))                             \
  NODE(Stmt, AssignStmt, M(LIST, lhs) M(POS, tok_pos) M(TOKEN, tok) M(LIST, rhs))                  \
  NODE(Stmt, GoStmt, M(POS, go) M(CHILD, call))                                                    \
  NODE(Stmt, DeferStmt, M(POS, defer) M(CHILD, call))                                              \
  NODE(Stmt, ReturnStmt, M(END, return_pos, 6) M(LIST, results))                                   \
  NODE(Stmt, BranchStmt, M(POS, tok_pos) M(TOKEN, tok) M(CHILD, label))                            \
  NODE(Stmt, BlockStmt, M(END, lbrace, 1) M(LIST, list) M(END, rbrace, 1))                         \
  NODE(Stmt, IfStmt,                                                                               \
       M(POS, if_pos) M(CHILD, init) M(CHILD, cond) M(CHILD, body) M(CHILD, else_stmt))            \
  NODE(Stmt, CaseClause, M(POS, case_pos) M(LIST, list) M(END, colon, 1) M(LIST, body))            \
  NODE(Stmt, SwitchStmt, M(POS, switch_pos) M(CHILD, init) M(CHILD, tag) M(CHILD, body))           \
  NODE(Stmt, TypeSwitchStmt, M(POS, switch_pos) M(CHILD, init) M(CHILD, assign) M(CHILD, body))    \
  NODE(Stmt, CommClause, M(POS, case_pos) M(CHILD, comm) M(END, colon, 1) M(LIST, body))           \
  NODE(Stmt, SelectStmt, M(POS, select) M(CHILD, body))                                            \
  NODE(Stmt, ForStmt, M(POS, for_pos) M(CHILD, init) M(CHILD, cond) M(CHILD, post) M(CHILD, body)) \
  NODE(Stmt, RangeStmt,                                                                            \
       M(POS, for_pos) M(CHILD, key) M(CHILD, value) M(POS, tok_pos) M(TOKEN, tok) M(CHILD, x)     \
           M(CHILD, body))                                                                         \
  NODE(Spec, ImportSpec,                                                                           \
       M(ABSENT, doc) M(CHILD, name) M(CHILD, path) M(ABSENT, comment) M(END, end_pos, 0))         \
  NODE(Spec, ValueSpec,                                                                            \
       M(ABSENT, doc) M(LIST, names) M(CHILD, type) M(LIST, values) M(ABSENT, comment))            \
  NODE(Spec, TypeSpec,                                                                             \
       M(ABSENT, doc) M(CHILD, name) M(CHILD, type_params) M(POS, assign) M(CHILD, type)           \
           M(ABSENT, comment))                                                                     \
  NODE(Decl, BadDecl, M(POS, from) M(END, to, 0))                                                  \
  NODE(Decl, GenDecl,                                                                              \
       M(ABSENT, doc) M(POS, tok_pos) M(TOKEN, tok) M(POS, lparen) M(LIST, specs)                  \
           M(END, rparen, 1))                                                                      \
  NODE(Decl, FuncDecl, M(ABSENT, doc) M(CHILD, recv) M(CHILD, name) M(CHILD, type) M(CHILD, body)) \
  NODE(File, File, M(ABSENT, doc) M(POS, package) M(CHILD, name) M(LIST, decls))

#define GOSYNTAX_KIND_ENUM(cls, kind, members) kind,
enum class NodeKind : uint8_t { GOSYNTAX_NODES(GOSYNTAX_KIND_ENUM) };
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
inline constexpr NodeClass kNodeClasses[] = {GOSYNTAX_NODES(GOSYNTAX_KIND_CLASS)};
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

// The text of a TEXT member of node `n` (Members below): a literal's text as
// kept, an identifier's name from the source. The rendering and the shape
// both show it.
inline std::string_view MemberText(const Text& text, const Node*, const SourceText&) {
  return text;
}
inline std::string_view MemberText(Name, const Node* n, const SourceText& src) {
  return NameOf(static_cast<const Ident*>(n), src);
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

// A parsed file: its tree and the text it was parsed from, where the tree's
// names are read. The tree lies in the arena that the parse was given and
// the text where the caller keeps it, and both must outlive the value. The
// tree is null when the parse failed.
struct ParsedFile {
  const File* tree = nullptr;
  SourceText source;
};

// Checked downcast: `As<CallExpr>(n)` is the call when n is one, else null.
template <class T>
struct KindOf;
#define GOSYNTAX_KIND_OF(cls, kind, members)          \
  template <>                                         \
  struct KindOf<kind> {                               \
    static constexpr NodeKind value = NodeKind::kind; \
  };
GOSYNTAX_NODES(GOSYNTAX_KIND_OF)
#undef GOSYNTAX_KIND_OF

template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == KindOf<T>::value ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == KindOf<T>::value ? static_cast<const T*>(n) : nullptr;
}

// Calls `f(x)` with `n` (not null) seen as the struct of its kind, `x` being
// `const CallExpr*` for a call, and returns what `f` returns. Code that does
// a kind's work member by member passes a lambda marked
// __attribute__((always_inline)), the form that applies to the lambda's
// call operator: each kind's work then lies in the switch here, as it would
// written out by hand. Left to itself, clang makes a function of each kind's
// work, which made the sanitized fuzzer of the parser 10% slower.
template <class F>
[[gnu::always_inline]] inline decltype(auto) VisitNode(const Node* n, F&& f) {
#define GOSYNTAX_VISIT_KIND(cls, kind, members) \
  case NodeKind::kind:                          \
    return f(static_cast<const kind*>(n));
  switch (n->kind) { GOSYNTAX_NODES(GOSYNTAX_VISIT_KIND) }
#undef GOSYNTAX_VISIT_KIND
  __builtin_unreachable();  // every kind has its case
}

// ---- The members of each kind ----

// The categories of the node list.
enum class MemberCategory : uint8_t {
  kChild,
  kList,
  kPos,
  kEnd,
  kToken,
  kFlag,
  kText,
  kDir,
  kAbsent,
};

// One listed member of a kind, known at compile time: its category, the
// struct's field (a pointer to member; null for an absent member), the
// field's offset in the struct, and for an end its width.
template <MemberCategory Category, auto Field, size_t Offset, int Width = 0>
struct Member {
  static constexpr MemberCategory category = Category;
  static constexpr auto field = Field;
  static constexpr size_t offset = Offset;
  static constexpr int width = Width;
};

// Calls `visit(member)` and tells whether to stop: a visitor that returns
// nothing sees every member.
template <class Visit, class M>
[[gnu::always_inline]] constexpr bool VisitMember(Visit& visit, M member) {
  if constexpr (std::is_void_v<decltype(visit(member))>) {
    visit(member);
    return false;
  } else {
    return visit(member);
  }
}

// The listed members of kind K: `Members<K>::Each(visit)` calls
// `visit(member)` with a Member for each, in list order, stops after a call
// that returns true, and returns whether one did.
template <class K>
struct Members;

// The structs are not standard-layout (they derive from Node), so offsetof on
// them is conditionally supported; both compilers of the project support it
// for classes without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define GOSYNTAX_MEMBER_OF(category, field, ...) \
  Member<MemberCategory::category, &Kind::field, offsetof(Kind, field) __VA_OPT__(, ) __VA_ARGS__>
#define GOSYNTAX_MEMBER_CHILD(field) GOSYNTAX_MEMBER_OF(kChild, field)
#define GOSYNTAX_MEMBER_LIST(field) GOSYNTAX_MEMBER_OF(kList, field)
#define GOSYNTAX_MEMBER_POS(field) GOSYNTAX_MEMBER_OF(kPos, field)
#define GOSYNTAX_MEMBER_END(field, width) GOSYNTAX_MEMBER_OF(kEnd, field, width)
#define GOSYNTAX_MEMBER_TOKEN(field) GOSYNTAX_MEMBER_OF(kToken, field)
#define GOSYNTAX_MEMBER_FLAG(field) GOSYNTAX_MEMBER_OF(kFlag, field)
#define GOSYNTAX_MEMBER_TEXT(field) GOSYNTAX_MEMBER_OF(kText, field)
#define GOSYNTAX_MEMBER_DIR(field) GOSYNTAX_MEMBER_OF(kDir, field)
#define GOSYNTAX_MEMBER_ABSENT(name) Member<MemberCategory::kAbsent, nullptr, 0>
#define GOSYNTAX_MEMBER(category, ...) \
  VisitMember(visit, GOSYNTAX_MEMBER_##category(__VA_ARGS__){}) ||
#define GOSYNTAX_MEMBERS(cls, kind, members)                           \
  template <>                                                          \
  struct Members<kind> {                                               \
    using Kind = kind;                                                 \
    template <class Visit>                                             \
    [[gnu::always_inline]] static constexpr bool Each(Visit&& visit) { \
      return members false;                                            \
    }                                                                  \
  };
GOSYNTAX_NODES(GOSYNTAX_MEMBERS)
#undef GOSYNTAX_MEMBERS
#undef GOSYNTAX_MEMBER
#undef GOSYNTAX_MEMBER_ABSENT
#undef GOSYNTAX_MEMBER_DIR
#undef GOSYNTAX_MEMBER_TEXT
#undef GOSYNTAX_MEMBER_FLAG
#undef GOSYNTAX_MEMBER_TOKEN
#undef GOSYNTAX_MEMBER_END
#undef GOSYNTAX_MEMBER_POS
#undef GOSYNTAX_MEMBER_LIST
#undef GOSYNTAX_MEMBER_CHILD
#undef GOSYNTAX_MEMBER_OF
#pragma GCC diagnostic pop

// Calls `visit(member, value)` for each listed member of node `x`, in list
// order: `member` is its Member, `value` the field of `x` (nullptr for an
// absent member). A visitor handles the categories it needs, with `if
// constexpr (member.category == ...)`, and passes over the others; it may
// return true to stop. Returns whether it stopped. The visit of the members
// is inlined where it is called, for the reason given at VisitNode.
template <class K, class Visit>
[[gnu::always_inline]] inline bool ForEachMember(const K* x, Visit&& visit) {
  return Members<K>::Each([&](auto member) __attribute__((always_inline)) {
    if constexpr (member.category == MemberCategory::kAbsent) {
      return visit(member, nullptr);
    } else {
      return visit(member, x->*member.field);
    }
  });
}

// Calls `visit(child)` for each child of `n` that is present, in walk order,
// the elements of a list one by one.
template <class Visit>
void ForEachChild(const Node* n, Visit&& visit) {
  auto per_kind = [&](const auto* x) __attribute__((always_inline)) {
    ForEachMember(x, [&](auto member, const auto& value) {
      if constexpr (member.category == MemberCategory::kChild) {
        if (value != nullptr) visit(static_cast<const Node*>(value));
      } else if constexpr (member.category == MemberCategory::kList) {
        for (const Node* child : value) {
          if (child != nullptr) visit(child);
        }
      }
    });
  };
  VisitNode(n, per_kind);
}

// Position of the first character of node `n` (0 for null).
Pos NodePos(const Node* n);
// Position just after the last character of node `n` (0 for null).
Pos NodeEnd(const Node* n);

}  // namespace gosyntax
