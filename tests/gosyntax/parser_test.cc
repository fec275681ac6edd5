// The parser: the fixture corpus against dumps taken from the reference
// toolchain, the tree shapes the tool relies on, each family of syntax error
// with its message, position and count, and the nesting limits.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/source_file.h"
#include "gosyntax/ast.h"
#include "gosyntax/parser.h"
#include "tests/gosyntax/parse_helpers.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/texts.h"

namespace gosyntax {
namespace {

using testing::DumpExprs;
using testing::ParseAs;
using testing::Parsed;
using testsupport::MaskAddresses;

// ASSERT_EQ needs a function that returns void, so a failed read is recorded with EXPECT_EQ and
// the text is returned as it stands. The tests that need a dump or an error source then assert
// that it is not empty, which ends them there.
std::string ReadAll(const std::string& path) {
  std::string text;
  base::FileRead read = base::ReadFileWhole(path, text);
  EXPECT_EQ(read.status, base::FileRead::kOk) << base::FileErrorText(path, read);
  return text;
}

// The closing slash matters, as file names are appended directly. kErrorSources is built from this
// string and has to stay below it, because the strings are initialised in the order of their
// definitions.
const std::string kTestdata = std::string(FU_SOURCE_DIR) + "/tests/gosyntax/testdata/";

// The names of the .go files in `dir`, sorted.
std::vector<std::string> GoFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list and no failure here. CorpusIsPresent and
  // EverySourceHasItsMessage are the tests that notice it.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The size test comes first so that size() - 3 cannot wrap for "." and "..", and it also
      // drops a file named just ".go". In "crlf.go" the comparison starts at byte 4. The .dump
      // files and the errors directory do not match.
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".go") == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order. Sorting keeps the order of the cases stable, and
  // EverySourceHasItsMessage compares this list with a sorted one.
  std::sort(names.begin(), names.end());
  return names;
}

// "crlf.go" without its ".go".
std::string WithoutGoSuffix(const std::string& name) {
  // The name must have at least three characters, which holds for what GoFilesIn returns.
  return name.substr(0, name.size() - 3);
}

// Each fixture's .dump holds the reference parser's dump of the .go file:
// the rendering of every expression node in walk order, or its error.
class FixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureTest, DumpMatchesReference) {
  const std::string name = GetParam();
  // A fixture that does not parse is tested in the same way: its dump holds the line "error:
  // MESSAGE", which is what DumpExprs returns when there is no tree.
  std::string want = ReadAll(kTestdata + WithoutGoSuffix(name) + ".dump");
  ASSERT_FALSE(want.empty());
  Parsed p;
  // The bare name goes to the parser, not the path, so an error in a dump does not depend on where
  // the sources lie.
  ParseAs(p, ReadAll(kTestdata + name), name);
  // Masking is applied to the fresh dump alone, so the stored dumps must already be in masked
  // form.
  EXPECT_EQ(MaskAddresses(DumpExprs(p)), want);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FixtureTest, ::testing::ValuesIn(GoFilesIn(kTestdata)),
                         testsupport::CaseNamesBy<&WithoutGoSuffix>());

// With a wrong or empty directory the corpus suite would have no cases and nothing would fail, so
// a lower bound is checked here. New fixtures do not require a change to it.
TEST(FixtureTest, CorpusIsPresent) {
  EXPECT_GE(GoFilesIn(kTestdata).size(), 8u);
}

// ---- The parsed file ----

// The tree comes with the text it was parsed from, its first byte at the
// position that follows the driver's registration of the file: its size + 2.
TEST(ParseFileTest, TreeComesWithItsSourceNumberedAfterTheFile) {
  // The string must outlive the result: the parsed source is a view of these very bytes, which the
  // comparison of data() below establishes.
  const std::string src = "package p\nvar x = 1\n";
  Arena arena;
  std::string error;
  ParsedFile parsed = ParseFile(arena, "x.go", src, &error);
  ASSERT_NE(parsed.tree, nullptr) << error;
  EXPECT_EQ(parsed.source.bytes.data(), src.data());
  EXPECT_EQ(parsed.source.bytes.size(), src.size());
  // The source has 20 bytes, 10 for each line, so its first byte is at position 22. The package
  // keyword is that first byte, hence the equal position in the next check.
  EXPECT_EQ(parsed.source.base, static_cast<Pos>(src.size()) + 2);
  EXPECT_EQ(parsed.tree->package, parsed.source.base);
  EXPECT_EQ(NameOf(parsed.tree->name, parsed.source), "p");
}

// ---- Tree shapes ----

template <class T>
const T* First(const File* f) {
  // As gives null for a node of another kind, so this stays null until the first T in walk order.
  // It is still null at the end when the file has no such node, which is why the callers assert on
  // the result before they use it.
  const T* found = nullptr;
  Walk(f, [&](const Node* n) {
    if (found == nullptr) found = As<T>(n);
    return found == nullptr;
  });
  return found;
}

TEST(ParserShapeTest, GenericFunctionTypeHoldsTypeParameters) {
  Parsed p;
  ParseAs(p, "package p\nfunc Map[T, U any](x T) U { return f(x) }\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* fd = As<FuncDecl>(p.file->decls[0]);
  ASSERT_NE(fd, nullptr);
  ASSERT_NE(fd->type->type_params, nullptr);
  // "T, U any" is one field with two names, not two fields.
  ASSERT_EQ(fd->type->type_params->list.size, 1u);
  EXPECT_EQ(fd->type->type_params->list[0]->names.size, 2u);
  // The package line takes 10 bytes, so the function type begins at the declaration's func keyword
  // and not at the parameters.
  EXPECT_EQ(fd->type->func, p.base + 10);
  EXPECT_EQ(fd->recv, nullptr);
}

TEST(ParserShapeTest, InterfaceMethodHasNoFuncPosition) {
  Parsed p;
  ParseAs(p, "package p\ntype I interface{ M(int) error; io.Reader }\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* it = First<InterfaceType>(p.file);
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(it->methods->list.size, 2u);
  auto* m = As<FuncType>(it->methods->list[0]->type);
  ASSERT_NE(m, nullptr);
  // A method in an interface is written without the func keyword, and position 0 records that. The
  // function's extent then starts at its parameters, as the "(x int) error" row of the extent
  // tests expects.
  EXPECT_EQ(m->func, 0);
  EXPECT_NE(m->results, nullptr);
  // An embedded interface is a field without names, which is how it differs from the method before
  // it.
  EXPECT_TRUE(it->methods->list[1]->names.empty());
  EXPECT_NE(As<SelectorExpr>(it->methods->list[1]->type), nullptr);
}

TEST(ParserShapeTest, RangeWithoutKey) {
  Parsed p;
  ParseAs(p, "package p\nfunc f() { for range xs {} }\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* r = First<RangeStmt>(p.file);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->key, nullptr);
  EXPECT_EQ(r->value, nullptr);
  // Without a key there is no := or = either, so the token has position 0 and the kind ILLEGAL.
  // Code that reads tok must be ready for that.
  EXPECT_EQ(r->tok_pos, 0);
  EXPECT_EQ(r->tok, Token::ILLEGAL);
  EXPECT_EQ(Render(r->x, p.source()), "xs");
}

TEST(ParserShapeTest, RangeWithKeyAndValue) {
  Parsed p;
  ParseAs(p, "package p\nfunc f() { for k, v := range m {} }\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* r = First<RangeStmt>(p.file);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Render(r->key, p.source()), "k");
  EXPECT_EQ(Render(r->value, p.source()), "v");
  EXPECT_EQ(r->tok, Token::DEFINE);
  EXPECT_EQ(Render(r->x, p.source()), "m");
}

// In a control clause "T {" opens the block, not a literal, unless the type
// is a literal type such as []int.
TEST(ParserShapeTest, CompositeLiteralRestrictionInControlClauses) {
  Parsed p;
  ParseAs(p, "package p\nfunc f() {\n\tif x == T {\n\t}\n\tfor _, v := range []int{1} {\n\t}\n}\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* s = First<IfStmt>(p.file);
  ASSERT_NE(s, nullptr);
  auto* cond = As<BinaryExpr>(s->cond);
  ASSERT_NE(cond, nullptr);
  // Had "T {" been taken for a literal, the right operand would be a CompositeLit and the if
  // statement would have lost its block.
  EXPECT_EQ(Render(cond->y, p.source()), "T");
  auto* r = First<RangeStmt>(p.file);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(As<CompositeLit>(r->x), nullptr);

  Parsed q;  // inside parentheses the literal is allowed again
  ParseAs(q, "package p\nfunc f() {\n\tif x == (T{}) {\n\t}\n}\n");
  ASSERT_NE(q.file, nullptr) << q.error;
  EXPECT_NE(First<CompositeLit>(q.file), nullptr);
}

TEST(ParserShapeTest, IndexFormsByArgumentCount) {
  Parsed p;
  ParseAs(p, "package p\nvar a T[int,]\nvar b T[int, string]\nvar c = x[i]\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  // The first two declarations hold the expression as the variable's type, the third as its value.
  // The cast gives both branches of the conditional one pointer type.
  auto type_of = [&](int i) {
    auto* d = As<GenDecl>(p.file->decls[i]);
    auto* v = As<ValueSpec>(d->specs[0]);
    return v->type != nullptr ? static_cast<const Node*>(v->type) : v->values[0];
  };
  EXPECT_EQ(type_of(0)->kind, NodeKind::IndexExpr);  // a trailing comma adds nothing
  auto* list = As<IndexListExpr>(type_of(1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->indices.size, 2u);
  EXPECT_EQ(type_of(2)->kind, NodeKind::IndexExpr);
}

TEST(ParserShapeTest, FieldsTagsEmbeddingAndReceivers) {
  Parsed p;
  ParseAs(p,
          "package p\ntype S struct {\n\tA, B int `json:\"a\"`\n\t*pkg.T\n\tList[int]\n}\n"
          "func (s *S) M() {}\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* st = First<StructType>(p.file);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->fields->list.size, 3u);
  const Field* a = st->fields->list[0];
  EXPECT_EQ(RenderList(a->names, p.source()), "[A B]");
  ASSERT_NE(a->tag, nullptr);
  // The tag's value is the literal as written, with its backquotes.
  EXPECT_EQ(a->tag->value, "`json:\"a\"`");
  EXPECT_TRUE(st->fields->list[1]->names.empty());
  EXPECT_NE(As<StarExpr>(st->fields->list[1]->type), nullptr);
  EXPECT_TRUE(st->fields->list[2]->names.empty());
  // "List[int]" alone on a line is an embedded generic type, not a field named List with an array
  // type.
  EXPECT_NE(As<IndexExpr>(st->fields->list[2]->type), nullptr);
  auto* fd = As<FuncDecl>(p.file->decls[1]);
  ASSERT_NE(fd, nullptr);
  ASSERT_NE(fd->recv, nullptr);
  EXPECT_EQ(RenderList(fd->recv->list[0]->names, p.source()), "[s]");
}

TEST(ParserShapeTest, ParametersGroupByType) {
  Parsed p;
  ParseAs(p, "package p\nfunc f(a, b int, c string, d ...int) (x, y int) { return }\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  const FuncType* ft = As<FuncDecl>(p.file->decls[0])->type;
  // A field is a run of names that share a type: "a, b int", "c string" and "d ...int" make three
  // fields for four parameters, and "x, y int" makes one for two results.
  ASSERT_EQ(ft->params->list.size, 3u);
  EXPECT_EQ(RenderList(ft->params->list[0]->names, p.source()), "[a b]");
  EXPECT_EQ(ft->params->list[2]->type->kind, NodeKind::Ellipsis);
  ASSERT_EQ(ft->results->list.size, 1u);
  EXPECT_EQ(RenderList(ft->results->list[0]->names, p.source()), "[x y]");
}

TEST(ParserShapeTest, LabelsAndBranches) {
  Parsed p;
  ParseAs(p, "package p\nfunc f() {\nL:\n\tfor {\n\t\tbreak L\n\t}\n\tgoto L\n}\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* l = First<LabeledStmt>(p.file);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(NameOf(l->label, p.source()), "L");
  // The label wraps the whole loop as its statement, so the loop is a child of the label and not
  // the statement after it.
  EXPECT_EQ(l->stmt->kind, NodeKind::ForStmt);
  // The walk meets "break L" inside the loop before "goto L", so this is the break.
  auto* b = First<BranchStmt>(p.file);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->tok, Token::BREAK);
  ASSERT_NE(b->label, nullptr);
  EXPECT_EQ(NameOf(b->label, p.source()), "L");
}

TEST(ParserShapeTest, RawStringDropsCarriageReturns) {
  Parsed p;
  ParseAs(p, "package p\r\nvar s = `a\r\nb`\r\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* lit = First<BasicLit>(p.file);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->value, "`a\nb`");
  // Positions count the bytes of the source, carriage returns included: 11 for the package line
  // and 8 for "var s = ". The value has 5 bytes where the source has 6, so a literal's end cannot
  // be worked out from the length of its value.
  EXPECT_EQ(lit->value_pos, p.base + 19);
}

// ---- Errors ----

struct ErrorCase {
  const char* family;   // the source is testdata/errors/FAMILY.go
  // The message gives the first error, and a suffix counts the rest: "eleven" has 11 errors, shown
  // as one "and 10 more". Without a suffix the source has a single error.
  const char* message;  // as the reference toolchain reports it for x.go
};

// Each message below is what the reference parser reports for the source.
// The sources are files, so that the fuzzer starts from them too.
const ErrorCase kErrorCases[] = {
    {"nopkg", "x.go:1:1: expected 'package', found 'func'"},
    {"pkgname", "x.go:1:8: expected 'IDENT', found 'EOF'"},
    {"semi", "x.go:2:11: expected ';', found 'var'"},
    {"argcomma", "x.go:2:13: missing ',' in argument list"},
    {"litnewline", "x.go:3:3: missing ',' before newline in composite literal"},
    {"operand", "x.go:2:9: expected operand, found ')'"},
    {"type", "x.go:2:10: expected type, found newline"},
    {"mixed", "x.go:2:8: mixed named and unnamed parameters"},
    {"tpnamed", "x.go:2:8: all type parameters must be named"},
    {"tpempty", "x.go:2:8: empty type parameter list"},
    {"functp", "x.go:2:11: function type must have no type parameters"},
    {"methtp", "x.go:2:13: method must have no type parameters"},
    {"ifacetp", "x.go:2:20: interface method must have no type parameters"},
    {"ifnocond", "x.go:3:5: missing condition in if statement"},
    {"ifnewline", "x.go:3:6: missing condition in if statement"},
    {"ifvar", "x.go:3:9: var declaration not allowed in 'IF' initializer"},
    {"ifassign",
     "x.go:3:5: expected boolean expression, found assignment (missing parentheses around "
     "composite literal?)"},
    {"parenlit", "x.go:2:10: cannot parenthesize type in composite literal"},
    {"label", "x.go:3:5: illegal label declaration (and 1 more errors)"},
    {"oneexpr", "x.go:3:2: expected 1 expression"},
    {"gocall", "x.go:3:6: function must be invoked in go statement"},
    {"defercall", "x.go:3:9: function must be invoked in defer statement"},
    {"tsassign", "x.go:3:11: expected ':=', found '='"},
    {"defineident", "x.go:3:2: expected identifier on left side of :="},
    {"range3", "x.go:3:12: expected at most 2 expressions"},
    {"slice3", "x.go:2:12: 2nd index required in 3-index slice"},
    {"slice3b", "x.go:2:14: 3rd index required in 3-index slice"},
    {"ellipsislen", "x.go:2:12: expected array length, found '...'"},
    {"notexpr", "x.go:2:9: expected expression"},
    {"importpath", "x.go:2:8: invalid import path: \"a b\""},
    // A character that the toolchain's Unicode version does not have yet.
    {"importpathunicode14", "x.go:2:8: invalid import path: \"x\xF0\x9F\xAB\xA0\""},
    {"varmissing", "x.go:2:5: missing variable type or initialization"},
    {"constmissing", "x.go:2:7: missing constant value"},
    {"bracenewline", "x.go:3:1: unexpected semicolon or newline before {"},
    {"decl", "x.go:2:1: expected declaration, found x"},
    {"selector", "x.go:2:10: expected ';', found .1"},
    {"arraycomma", "x.go:2:9: unexpected comma; expecting ]"},
    {"chanarrow", "x.go:2:13: expected ';', found '<-'"},
    {"samelinetwo", "x.go:2:13: missing ',' in argument list"},
    {"eleven", "x.go:2:9: expected operand, found ')' (and 10 more errors)"},
    {"ellipsisarg", "x.go:2:17: expected ')', found b"},
    {"missingrbrace", "x.go:2:11: expected '}', found 'EOF'"},
    {"rhsassign", "x.go:2:13: expected '==', found '='"},
    {"tilde", "x.go:3:2: expected statement, found '~' (and 1 more errors)"},
    {"fallthroughlabel", "x.go:3:14: expected ';', found L (and 1 more errors)"},
    {"elsebad", "x.go:4:9: expected if statement or block, found 'for'"},
    {"fieldbad", "x.go:2:16: expected '}', found 1"},
    {"typeargs", "x.go:2:9: expected type argument list"},
    {"fieldtrailingcomma", "x.go:3:8: expected operand, found ']' (and 1 more errors)"},
    {"illegalchar", "x.go:2:9: illegal character U+0040 '@'"},
};

// GoFilesIn does not descend into directories, so these sources stay out of the fixture corpus.
const std::string kErrorSources = kTestdata + "errors/";

class ParserErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrorTest, MessagePositionAndCount) {
  const ErrorCase& c = GetParam();
  std::string src = ReadAll(kErrorSources + c.family + ".go");
  ASSERT_FALSE(src.empty()) << c.family;
  Parsed p;
  // The source is parsed under the default name x.go, so the messages in the table start with that
  // and not with the family's file name.
  ParseAs(p, src);
  // One error is enough to lose the tree, even where the parser went on and counted more.
  EXPECT_EQ(p.file, nullptr);
  EXPECT_EQ(p.error, c.message);
}

INSTANTIATE_TEST_SUITE_P(Families, ParserErrorTest, ::testing::ValuesIn(kErrorCases),
                         testsupport::CaseNamesBy<&ErrorCase::family>());

// A source without a message would be tested by nobody.
TEST(ParserErrorTest, EverySourceHasItsMessage) {
  std::vector<std::string> families;
  // The suffix is added because GoFilesIn returns whole file names. Comparing the full lists works
  // both ways: a source without a row fails, and so does a row without a source or a family listed
  // twice.
  for (const ErrorCase& c : kErrorCases) families.push_back(std::string(c.family) + ".go");
  std::sort(families.begin(), families.end());
  EXPECT_EQ(GoFilesIn(kErrorSources), families);
}

TEST(ParserErrorTest, NamesTheFileAsGiven) {
  Parsed p;
  ParseAs(p, "package p\nvar _ = )\n", "dir/sub/file.go");
  EXPECT_EQ(p.error, "dir/sub/file.go:2:9: expected operand, found ')'");
}

TEST(ParserErrorTest, LineDirectiveMovesTheReportedPosition) {
  Parsed p;
  ParseAs(p, "package p\n//line other.go:40\nvar _ = )\n");
  EXPECT_EQ(p.error, "other.go:40: expected operand, found ')'");
}

// ---- Nesting limits ----

std::string Nested(const std::string& head, const std::string& open, const std::string& mid,
                   const std::string& close, int n) {
  // With "(", "x", ")" and n = 2 the result is the head, "((x))" and a newline. An empty close
  // makes a prefix or suffix chain, such as "**x" or "x.y.y".
  std::string s = head;
  for (int i = 0; i < n; i++) s += open;
  s += mid;
  for (int i = 0; i < n; i++) s += close;
  return s + "\n";
}

TEST(ParserDepthTest, ParenthesesUpToTheLimitParse) {
  Parsed p;
  ParseAs(p, Nested("package p\nvar _ = ", "(", "x", ")", 99998));
  EXPECT_NE(p.file, nullptr) << p.error;
}

// One level more than the test above. The parentheses start at column 9, so x is at column 100008
// and the error falls on the first ")" after it.
TEST(ParserDepthTest, ParenthesesBeyondTheLimitFail) {
  Parsed p;
  ParseAs(p, Nested("package p\nvar _ = ", "(", "x", ")", 99999));
  EXPECT_EQ(p.error, "x.go:2:100009: exceeded max nesting depth");
}

// The positions below are where the reference parser stops for each shape.
TEST(ParserDepthTest, EveryNestingShapeStopsWhereTheReferenceDoes) {
  // The depth of 150000 is well past the limit for all shapes, but the columns differ with the
  // text of a level. The k-th "*" is at column 8 + k, so 100009 is star 100001. The k-th "." is at
  // 2k + 8, so 200008 is dot 100000. The k-th "func(" starts at 5k + 3, so 500008 is number
  // 100001. For labels the error is on a colon, at 3k + 9, so 300006 is label 99999.
  struct Case {
    std::string src;
    const char* message;
  } cases[] = {
      {Nested("package p\nvar _ = ", "*", "x", "", 150000),
       "x.go:2:100009: exceeded max nesting depth"},
      {Nested("package p\ntype T ", "[]", "int", "", 150000),
       "x.go:2:200010: exceeded max nesting depth"},
      {Nested("package p\nfunc f() ", "{", "", "}", 150000),
       "x.go:2:100011: exceeded max nesting depth"},
      {Nested("package p\nvar _ = x", ".y", "", "", 150000),
       "x.go:2:200008: exceeded max nesting depth"},
      {Nested("package p\nvar _ = x", "+x", "", "", 150000),
       "x.go:2:200008: exceeded max nesting depth"},
      {Nested("package p\ntype T ", "func(", "", ")", 150000),
       "x.go:2:500008: exceeded max nesting depth"},
      {Nested("package p\nfunc f() {", "L: ", "", "", 150000) + "}",
       "x.go:2:300006: exceeded max nesting depth"},
  };
  for (const Case& c : cases) {
    Parsed p;
    ParseAs(p, c.src);
    EXPECT_EQ(p.error, c.message);
  }
}

// This limit is separate from the nesting limit and far lower. The braces start at column 10, so
// column 1009 is the 1000th brace. The 150000 braces of the test above pass this depth too, yet
// they are reported for nesting.
TEST(ParserDepthTest, ScopesNestAtMostAThousandDeep) {
  Parsed ok;
  ParseAs(ok, Nested("package p\nfunc f() ", "{", "", "}", 999));
  EXPECT_NE(ok.file, nullptr) << ok.error;
  Parsed deep;
  ParseAs(deep, Nested("package p\nfunc f() ", "{", "", "}", 1000));
  EXPECT_EQ(deep.error, "x.go:2:1009: exceeded max scope depth during object resolution");
}

// Nested literal values are not nesting levels; the parse stays safe even
// far beyond the limit.
TEST(ParserDepthTest, DeepLiteralValuesDoNotOverflow) {
  // T takes the outermost pair of braces, and the pairs inside it are literals without a type of
  // their own. That makes one CompositeLit for each pair, 300000 in all. The walk has to cope with
  // this depth as well as the parser.
  Parsed p;
  ParseAs(p, Nested("package p\nvar _ = T", "{", "", "}", 300000));
  ASSERT_NE(p.file, nullptr) << p.error;
  size_t literals = 0;
  Walk(p.file, [&](const Node* n) {
    literals += n->kind == NodeKind::CompositeLit;
    return true;
  });
  EXPECT_EQ(literals, 300000u);
}

// Nodes keep positions in 32 bits, so a source whose last position would not
// fit is refused before any of it is read. The source is a sparse file
// mapped into memory: none of its 2 GiB is ever there unless read.
TEST(ParserSizeTest, SourceWhosePositionsWouldNotFitIsRefused) {
  testsupport::ScratchDir dir("fu-huge");
  std::string path = dir.Write("huge.go", "");
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The base is the size + 2, so the position after the last byte is twice the size + 2. For this
  // size that is 4294967296, one more than 32 bits can hold, while a source at the limit ends at
  // 4294967294.
  const size_t size = static_cast<size_t>(kMaxParsedSize) + 1;
  // Growing the empty file with ftruncate sets its length without writing data, which leaves it
  // sparse.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  ASSERT_NE(text, MAP_FAILED);
  Arena arena;
  std::string error;
  // ParseFile is called directly because ParseAs copies the source into a string, which would read
  // the whole mapping and need 2 GiB of memory.
  ParsedFile f =
      ParseFile(arena, "huge.go", std::string_view(static_cast<const char*>(text), size), &error);
  // From here on the mapped text is gone, so the checks use the tree pointer and the error string
  // and leave the source view alone.
  munmap(text, size);
  EXPECT_EQ(f.tree, nullptr);
  EXPECT_EQ(error,
            "huge.go: source file too large: 2147483647 bytes, the parser takes at most "
            "2147483646");
}

}  // namespace
}  // namespace gosyntax
