// Shapes: two type expressions have one shape when they differ only in where
// they stand, and two when anything they say differs, at any depth.

#include "gosyntax/shape.h"

#include <string>

#include <gtest/gtest.h>

#include "gosyntax/ast.h"
#include "tests/gosyntax/parse_helpers.h"
#include "tests/support/case_names.h"

namespace gosyntax {
namespace {

using testing::ParseAs;
using testing::Parsed;

// The shape of the type of the declaration `type _ TYPE`, with `lead`
// before the declaration to move it; the declaration is the file's last.
std::string ShapeOfType(std::string_view type, std::string_view lead = "") {
  Parsed p;
  ParseAs(p, "package p\n" + std::string(lead) + "type _ " + std::string(type) + "\n");
  EXPECT_NE(p.file, nullptr) << p.error;
  if (p.file == nullptr) return "";
  auto* decl = As<GenDecl>(p.file->decls[p.file->decls.size - 1]);
  auto* spec = As<TypeSpec>(decl->specs[0]);
  std::string shape;
  AppendShape(shape, spec->type, p.source());
  return shape;
}

struct ShapeCase {
  const char* what;
  const char* a;
  const char* b;
  bool same;
};

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, SameOnlyWhereTheTypesAre) {
  const ShapeCase& c = GetParam();
  // b is written further down, so no position and no address is shared.
  std::string a = ShapeOfType(c.a);
  std::string b = ShapeOfType(c.b, "\n// the declaration moved\n\nvar x, y int\n");
  EXPECT_EQ(a == b, c.same) << c.a << " against " << c.b;
  EXPECT_LT(static_cast<unsigned char>(a[0]), 0x20);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShapeTest,
    ::testing::Values(
        ShapeCase{"name", "string", "string", true},
        ShapeCase{"other name", "string", "String", false},
        ShapeCase{"qualified", "time.Time", "time.Time", true},
        ShapeCase{"pointer", "*Config", "*Config", true},
        ShapeCase{"pointer to another type", "*Config", "*Settings", false},
        ShapeCase{"nested", "[]*Foo", "[]*Foo", true},
        ShapeCase{"nested, another type", "[]*Foo", "[]*Bar", false},
        ShapeCase{"nested, another package", "[]*a.Foo", "[]*b.Foo", false},
        ShapeCase{"slice and array", "[]int", "[5]int", false},
        ShapeCase{"array length", "[5]int", "[6]int", false},
        ShapeCase{"array length written otherwise", "[16]int", "[0x10]int", false},
        ShapeCase{"array length by name", "[N]int", "[N]int", true},
        ShapeCase{"array and map of one rendering", "[N]int", "map[N]int", false},
        ShapeCase{"length's operator", "[N+1]int", "[N-1]int", false},
        ShapeCase{"map", "map[string]*T", "map[string]*T", true},
        ShapeCase{"map value", "map[string]*T", "map[string]*U", false},
        ShapeCase{"channel", "chan<- int", "chan<- int", true},
        ShapeCase{"channel direction", "chan<- int", "<-chan int", false},
        ShapeCase{"channel both ways", "chan int", "chan<- int", false},
        ShapeCase{"function", "func(string) error", "func(string) error", true},
        ShapeCase{"results in parentheses", "func(string) error", "func(string) (error)", true},
        ShapeCase{"function parameters", "func(string) error", "func(int) error", false},
        ShapeCase{"parameter names", "func(a, b int)", "func(a int, b int)", false},
        ShapeCase{"variadic", "func(...int)", "func([]int)", false},
        ShapeCase{"interface", "interface{ M() }", "interface{ M() }", true},
        ShapeCase{"interface method", "interface{ M() }", "interface{ N() }", false},
        ShapeCase{"inline struct", "struct{ A int }", "struct{ A int }", true},
        ShapeCase{"inline struct field", "struct{ A int }", "struct{ B int }", false},
        ShapeCase{"field tag", "struct{ A int }", "struct{ A int `json:\"a\"` }", false},
        ShapeCase{"generic", "Pair[string, int]", "Pair[string, int]", true},
        ShapeCase{"type arguments", "Pair[string, int]", "Pair[int, string]", false},
        ShapeCase{"parentheses", "*T", "(*T)", false},
        ShapeCase{"selector of a selector", "[a.b.c]int", "[a.b.d]int", false}),
    testsupport::CaseNamesBy<&ShapeCase::what>());

TEST(ShapeTest, TwoParsesOfOneFileHaveOneShape) {
  EXPECT_EQ(ShapeOfType("map[string][]*Foo"), ShapeOfType("map[string][]*Foo"));
}

TEST(ShapeTest, AbsentNode) {
  std::string absent;
  AppendShape(absent, nullptr, {});
  EXPECT_EQ(absent.size(), 1u);
  EXPECT_NE(absent, ShapeOfType("int"));
}

// The shape is written without recursion, so a type nested as deep as the
// parser takes costs no stack.
TEST(ShapeTest, DeeplyNestedType) {
  std::string deep(50000, '*');
  EXPECT_EQ(ShapeOfType(deep + "int"), ShapeOfType(deep + "int", "\n"));
  EXPECT_NE(ShapeOfType(deep + "int"), ShapeOfType(deep + "uint"));
}

}  // namespace
}  // namespace gosyntax
