// Node extents: where each kind of node begins and ends, as the reference
// toolchain's tree gives them (a node without a token of its own at an end
// takes that end from its first or last child).

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "gosyntax/ast.h"
#include "gosyntax/walk.h"
#include "tests/gosyntax/parse_helpers.h"
#include "tests/support/texts.h"

namespace gosyntax {
namespace {

using testing::ParseAs;
using testing::Parsed;

// A row is one source and one node in it, picked by kind and by its place among the nodes of that
// kind. In [][]int{{1}, {2}} the outer literal is CompositeLit 0, so {1} is 1. In "func f() int"
// the empty parameter list is FieldList 0, so the result is 1.
struct ExtentCase {
  const char* kind;  // the node is the kind's occurrence `index` in walk order
  int index;
  const char* decls;  // after "package p\n"
  const char* text;   // the source from NodePos up to NodeEnd
};

// The texts are what the reference toolchain's Pos and End span.
const ExtentCase kExtents[] = {
    {"Ellipsis", 0, "func f(a ...int)", "...int"},
    {"Ellipsis", 0, "var _ = [...]int{1}", "..."},
    {"FuncLit", 0, "var _ = func() int { return 1 }", "func() int { return 1 }"},
    {"CompositeLit", 0, "var _ = T{1, 2}", "T{1, 2}"},
    {"CompositeLit", 1, "var _ = [][]int{{1}, {2}}", "{1}"},
    {"ParenExpr", 0, "var _ = (x)", "(x)"},
    {"SelectorExpr", 0, "var _ = a.b.c", "a.b.c"},
    {"IndexExpr", 0, "var _ = a[i]", "a[i]"},
    {"IndexListExpr", 0, "var _ = m[int, string]", "m[int, string]"},
    {"SliceExpr", 0, "var _ = s[1:2:3]", "s[1:2:3]"},
    {"TypeAssertExpr", 0, "var _ = x.(T)", "x.(T)"},
    {"CallExpr", 0, "var _ = f(x, y...)", "f(x, y...)"},
    {"StarExpr", 0, "var _ = *p", "*p"},
    {"UnaryExpr", 0, "var _ = -x", "-x"},
    {"BinaryExpr", 0, "var _ = a + b*c", "a + b*c"},
    {"KeyValueExpr", 0, "var _ = T{k: v}", "k: v"},
    {"ArrayType", 0, "var _ [2]int", "[2]int"},
    {"StructType", 0, "type _ struct{ a int }", "struct{ a int }"},
    {"FuncType", 0, "var _ func(a int) (b string)", "func(a int) (b string)"},
    {"FuncType", 0, "type _ interface{ M(x int) error }", "(x int) error"},
    {"InterfaceType", 0, "type _ interface{ M() }", "interface{ M() }"},
    {"MapType", 0, "var _ map[k]v", "map[k]v"},
    {"ChanType", 0, "var _ <-chan int", "<-chan int"},
    {"ChanType", 0, "var _ chan<- int", "chan<- int"},
    {"Field", 0, "type _ struct{ a, b int `t` }", "a, b int `t`"},
    {"Field", 0, "type _ struct{ T }", "T"},
    {"FieldList", 0, "func f(a int, b string)", "(a int, b string)"},
    {"FieldList", 1, "func f() (int, string)", "(int, string)"},
    {"FieldList", 1, "func f() int", "int"},
    {"DeclStmt", 0, "func f() { var x int }", "var x int"},
    {"EmptyStmt", 0, "func f() { ; }", ";"},
    {"LabeledStmt", 0, "func f() { L: x() }", "L: x()"},
    {"ExprStmt", 0, "func f() { x() }", "x()"},
    {"SendStmt", 0, "func f() { c <- 1 }", "c <- 1"},
    {"IncDecStmt", 0, "func f() { i++ }", "i++"},
    {"AssignStmt", 0, "func f() { a, b = 1, 2 }", "a, b = 1, 2"},
    {"GoStmt", 0, "func f() { go g() }", "go g()"},
    {"DeferStmt", 0, "func f() { defer g() }", "defer g()"},
    {"ReturnStmt", 0, "func f() { return 1, 2 }", "return 1, 2"},
    {"ReturnStmt", 0, "func f() { return }", "return"},
    {"BranchStmt", 0, "func f() { goto L }", "goto L"},
    {"BranchStmt", 0, "func f() { for { break } }", "break"},
    {"BlockStmt", 0, "func f() { x() }", "{ x() }"},
    {"IfStmt", 0, "func f() { if x { } else { y() } }", "if x { } else { y() }"},
    {"IfStmt", 0, "func f() { if x { y() } }", "if x { y() }"},
    {"CaseClause", 0, "func f() { switch { case 1: x() } }", "case 1: x()"},
    {"CaseClause", 0, "func f() { switch { default: } }", "default:"},
    {"SwitchStmt", 0, "func f() { switch x { } }", "switch x { }"},
    {"TypeSwitchStmt", 0, "func f() { switch x.(type) { } }", "switch x.(type) { }"},
    {"CommClause", 0, "func f() { select { case <-c: x() } }", "case <-c: x()"},
    {"CommClause", 0, "func f() { select { default: } }", "default:"},
    {"SelectStmt", 0, "func f() { select { } }", "select { }"},
    {"ForStmt", 0, "func f() { for i := 0; i < 1; i++ { } }", "for i := 0; i < 1; i++ { }"},
    {"RangeStmt", 0, "func f() { for k := range m { } }", "for k := range m { }"},
    {"ImportSpec", 0, "import m \"fmt\"", "m \"fmt\""},
    {"ImportSpec", 0, "import \"fmt\"", "\"fmt\""},
    {"ValueSpec", 0, "var x, y int = 1, 2", "x, y int = 1, 2"},
    {"ValueSpec", 0, "var x, y int", "x, y int"},
    {"ValueSpec", 0, "const x = 1", "x = 1"},
    {"TypeSpec", 0, "type T[P any] []P", "T[P any] []P"},
    {"GenDecl", 0, "var x int", "var x int"},
    {"GenDecl", 0, "var ( x int; y int )", "var ( x int; y int )"},
    {"FuncDecl", 0, "func (r T) M() {}", "func (r T) M() {}"},
    {"FuncDecl", 0, "func f()", "func f()"},
    {"File", 0, "var x int", "package p\nvar x int"},
};

// The parameter is a row whose strings are literals, so the fixture needs no state of its own.
class ExtentTest : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(ExtentTest, SpansTheNodesSource) {
  const ExtentCase& c = GetParam();
  Parsed p;
  // The newline after the declarations belongs to no node: the File row expects its text to stop
  // at "int", so a File ends with its last declaration and not with the source.
  ParseAs(p, std::string("package p\n") + c.decls + "\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  const Node* found = nullptr;
  int seen = 0;
  Walk(p.file, [&](const Node* n) {
    // The counter moves only when the kind matches and nothing is found yet. For CompositeLit 1
    // the outer literal compares 0 with 1, then the first inner one 1 with 1. The null test keeps
    // the first match even if the walk goes on to other nodes.
    if (found == nullptr && KindName(n->kind) == c.kind && seen++ == c.index) found = n;
    return found == nullptr;
  });
  ASSERT_NE(found, nullptr) << c.kind << " in " << c.decls;
  Pos pos = NodePos(found), end = NodeEnd(found);
  // These checks must come before substr, which throws when its start lies beyond the text and
  // would take a negative length for a huge one. They also catch a node without a position, as 0
  // is below the base.
  ASSERT_GE(pos, p.base);
  ASSERT_GE(end, pos);
  ASSERT_LE(end - p.base, static_cast<Pos>(p.src.size()));
  // The end is one past the node's last byte. For "-x" the package line takes 10 bytes and "var _
  // = " takes 8, so the node runs from base + 18 to base + 20 and substr(18, 2) gives the text.
  EXPECT_EQ(p.src.substr(pos - p.base, end - pos), c.text) << c.kind << " in " << c.decls;
}

// The name joins the kind and the declarations because kinds repeat in the table, and GoogleTest
// wants a different name for each case of a suite.
INSTANTIATE_TEST_SUITE_P(Kinds, ExtentTest, ::testing::ValuesIn(kExtents), [](const auto& info) {
  return testsupport::CaseName(std::string(info.param.kind) + " " + info.param.decls);
});

// 0 stands for no position: numbering starts at the source's size + 2, so no byte of a source has
// it. The cases above are registered under Kinds/ExtentTest, so this plain test forms a suite of
// its own.
TEST(ExtentTest, AbsentNodeHasNoExtent) {
  EXPECT_EQ(NodePos(nullptr), 0);
  EXPECT_EQ(NodeEnd(nullptr), 0);
}

}  // namespace
}  // namespace gosyntax
