// The walk: pre-order, children in the order of the standard Go tree walk,
// pruning where the visitor says so, and safe at any depth.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gosyntax/ast.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"
#include "tests/gosyntax/parse_helpers.h"
#include "tests/support/texts.h"

namespace gosyntax {
namespace {

using testing::ParseAs;
using testing::Parsed;

// The walk of the declarations after the package clause, one entry a node:
// the kind, and for identifiers their name.
std::string Trace(const char* decls) {
  // The declarations are walked one by one rather than from the file node, so the File node and
  // the package name's Ident stay out of the trace.
  Parsed p;
  ParseAs(p, std::string("package p\n") + decls);
  // A source that fails to parse comes back as its error text, which matches no expected trace, so
  // the parser's message shows in the failed comparison.
  if (p.file == nullptr) return "error: " + p.error;
  std::string out;
  // Shared by the walks of all declarations, so one space also separates the last node of one
  // declaration from the first of the next.
  bool first = true;
  for (Node* d : p.file->decls) {
    Walk(d, [&](const Node* n) {
      if (!first) out += ' ';
      first = false;
      if (auto* id = As<Ident>(n)) {
        out += NameOf(id, p.source());
      } else {
        out += KindName(n->kind);
      }
      // Returning true sends the walk into the children; the trace never prunes.
      return true;
    });
  }
  return out;
}

// One row: Go declarations without the package clause, and the exact string Trace must give for
// them.
struct WalkCase {
  const char* decls;
  const char* want;
};

// A child that is absent adds no entry: `func f()` has a FieldList for its empty parameters but
// none for results. Type parameters come before the type in a TypeSpec, but inside the FuncType
// for a function, after the function's name. A struct tag is a BasicLit after the field's type.
const WalkCase kOrder[] = {
    {"func (r *T) M(a int) (b string) { return }",
     "FuncDecl FieldList Field r StarExpr T M FuncType FieldList Field a int FieldList Field b "
     "string BlockStmt ReturnStmt"},
    {"var _ = T{k: v, f(x)}", "GenDecl ValueSpec _ CompositeLit T KeyValueExpr k v CallExpr f x"},
    {"type L[T any] []T", "GenDecl TypeSpec L FieldList Field T any ArrayType T"},
    {"type S struct{ A, B int \"t\" }",
     "GenDecl TypeSpec S StructType FieldList Field A B int BasicLit"},
    {"func f() { for k, v := range m { g() } }",
     "FuncDecl f FuncType FieldList BlockStmt RangeStmt k v m BlockStmt ExprStmt CallExpr g"},
    {"func f() { if x := 1; x > 0 { } else { } }",
     "FuncDecl f FuncType FieldList BlockStmt IfStmt AssignStmt x BasicLit BinaryExpr x BasicLit "
     "BlockStmt BlockStmt"},
    {"var _ = s[a:b:c]", "GenDecl ValueSpec _ SliceExpr s a b c"},
    {"var _ = x.(T).y", "GenDecl ValueSpec _ SelectorExpr TypeAssertExpr x T y"},
    {"var _ = Map[int, string]", "GenDecl ValueSpec _ IndexListExpr Map int string"},
    {"func G[T any](x T) {}",
     "FuncDecl G FuncType FieldList Field T any FieldList Field x T BlockStmt"},
    {"func f() { switch y := 1; y { case 1, 2: z() } }",
     "FuncDecl f FuncType FieldList BlockStmt SwitchStmt AssignStmt y BasicLit y BlockStmt "
     "CaseClause BasicLit BasicLit ExprStmt CallExpr z"},
    {"func f() { select { case v := <-c: case c <- 1: } }",
     "FuncDecl f FuncType FieldList BlockStmt SelectStmt BlockStmt CommClause AssignStmt v "
     "UnaryExpr c CommClause SendStmt c BasicLit"},
    {"func f() { L: goto L }",
     "FuncDecl f FuncType FieldList BlockStmt LabeledStmt L BranchStmt L"},
    {"var x, y int = 1, 2", "GenDecl ValueSpec x y int BasicLit BasicLit"},
    {"import m \"fmt\"", "GenDecl ImportSpec m BasicLit"},
};

class WalkOrderTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkOrderTest, PreOrderInGoWalkOrder) {
  EXPECT_EQ(Trace(GetParam().decls), GetParam().want);
}

// Test names are made from the Go source itself, so each row needs its own declarations:
// googletest wants distinct names within a suite.
INSTANTIATE_TEST_SUITE_P(Kinds, WalkOrderTest, ::testing::ValuesIn(kOrder),
                         [](const auto& info) { return testsupport::CaseName(info.param.decls); });

TEST(WalkTest, VisitorPrunesSubtrees) {
  Parsed p;
  ParseAs(p, "package p\nfunc f() { a(b) }\nvar c = d\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  std::vector<std::string> seen;
  Walk(p.file, [&](const Node* n) {
    seen.emplace_back(KindName(n->kind));
    // False stops only the descent below this node; siblings still follow, which is why the
    // GenDecl after the function is expected.
    return n->kind != NodeKind::FuncDecl;  // skip the function's insides
  });
  // The first Ident is the package name p, the last two are c and d. The function's own name f is
  // missing too, since it is a child of the pruned FuncDecl.
  std::vector<std::string> want = {"File",      "Ident", "FuncDecl", "GenDecl",
                                   "ValueSpec", "Ident", "Ident"};
  EXPECT_EQ(seen, want);
}

TEST(WalkTest, NullRootVisitsNothing) {
  int n = 0;
  // Counts the call and returns true, so a visit would show up as a nonzero n.
  Walk(nullptr, [&](const Node*) { return ++n > 0; });
  EXPECT_EQ(n, 0);
}

TEST(WalkTest, DeepTreesAreSafe) {
  // A left-deep chain of 90000 operators and a 500000-deep literal.
  std::string chain = "package p\nvar _ = x";
  for (int i = 0; i < 90000; i++) chain += "+x";
  chain += "\n";
  std::string lit = "package p\nvar _ = T" + std::string(500000, '{') + std::string(500000, '}');
  struct Case {
    std::string src;
    size_t nodes;
  } cases[] = {
      {chain, 1 + 1 + 1 + 1 + 1 + 90000 + 90001},
      {lit, 1 + 1 + 1 + 1 + 1 + 1 + 500000},
  };
  for (const Case& c : cases) {
    Parsed p;
    ParseAs(p, c.src);
    ASSERT_NE(p.file, nullptr) << p.error;
    size_t n = 0;
    size_t rendered = 0;
    Walk(p.file, [&](const Node* node) {
      n++;
      // Adds one for each node whose rendering is not empty. Render runs at every level of the
      // nesting, so a cost that grew with the size of the subtree would make this loop quadratic.
      rendered += Render(node, p.source()).size() > 0;
      return true;
    });
    EXPECT_EQ(n, c.nodes);
    EXPECT_EQ(rendered, n);
  }
}

}  // namespace
}  // namespace gosyntax
