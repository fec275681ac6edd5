// Rendering: the node table's examples in a 300-byte file with the construct
// at offset 40 (positions from 342), lists, absent parts and the kinds the
// examples leave out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gosyntax/ast.h"
#include "gosyntax/render.h"
#include "tests/gosyntax/parse_helpers.h"
#include "tests/support/texts.h"

namespace gosyntax {
namespace {

using testing::ExprAt;
using testing::ParseAs;
using testing::Parsed;
using testsupport::MaskAddresses;

// A file of `total` bytes in which `construct` starts at `offset`, preceded
// by `lead` and followed by `trail` on its line.
std::string Place(std::string_view lead, std::string_view construct, std::string_view trail,
                  size_t offset = 40, size_t total = 300) {
  // Both fillers are Go line comments, so they add bytes but no syntax. This first string is 12
  // bytes long.
  std::string s = "package p\n//";
  while (s.size() + 1 + lead.size() < offset) s += 'x';
  // The loop's +1 reserves this line feed. With the 7-byte lead "type _ " the loop stops at 32
  // bytes, the line feed makes 33 and the lead brings the construct to 40. A lead of more than 27
  // bytes would push it past offset 40.
  s += '\n';
  s += lead;
  s += construct;
  s += trail;
  // The second filler stops one byte short of `total` for the final line feed. Text that is
  // already longer is not cut, so the size holds only when everything fits.
  s += "\n//";
  while (s.size() + 1 < total) s += 'y';
  s += '\n';
  return s;
}

// One row of the table. `trail` closes what `lead` opens, and only `construct` is looked up and
// rendered.
struct RenderCase {
  const char* lead;
  const char* construct;
  const char* trail;
  const char* want;  // node addresses written as 0x
};

constexpr const char* kType = "type _ ";
constexpr const char* kValue = "var _ = ";

// How to read a row: the expected positions put the file's base at 302, so offset 40 is 342 and a
// token k bytes into the construct is 342 + k. In `chan<- int` the arrow stands 4 bytes in, hence
// 346, then come the direction 1 and the element type. A child that is an identifier shows its
// name, another node shows its address, and an absent one shows <nil>. An absent token has
// position 0, such as the ellipsis in `getLogger()`.
const RenderCase kNodeTable[] = {
    {kType, "string", "", "string"},
    {kType, "time.Duration", "", "&{time Duration}"},
    {kType, "*Config", "", "&{342 Config}"},
    {kType, "[]string", "", "&{342 <nil> string}"},
    {kType, "map[string]any", "", "&{342 string any}"},
    {kType, "chan<- int", "", "&{342 346 1 int}"},
    {kType, "func(string) error", "", "&{342 <nil> 0x 0x}"},
    {kType, "interface{}", "", "&{342 0x false}"},
    {kType, "struct{ A int }", "", "&{342 0x false}"},
    {kType, "(int)", "", "&{342 int 346}"},
    {kType, "List[int]", "", "&{List 346 int 350}"},
    {kType, "Pair[string, int]", "", "&{Pair 346 [string int] 358}"},
    {kValue, "\"user\"", "", "&{342 STRING \"user\"}"},
    {kValue, "Fields{a, b}", "", "&{Fields 348 [a b] 353 false}"},
    {kValue, "func() {}", "", "&{0x 0x}"},
    {kValue, "s[1:n]", "", "&{s 343 0x n <nil> false 347}"},
    {kValue, "v.(Logger)", "", "&{v 344 Logger 351}"},
    {kValue, "getLogger()", "", "&{getLogger 351 [] 0 352}"},
    {kValue, "&cfg", "", "&{342 & cfg}"},
    {kValue, "a + b", "", "&{a 344 + b}"},
    {"var _ = T{", "k: v", "}", "&{k 343 v}"},
    // Further examples.
    {kValue, "a.b.c", "", "&{0x c}"},
    {kType, "*time.Time", "", "&{342 0x}"},
    {kValue, "*p", "", "&{342 p}"},
    {kType, "[16]byte", "", "&{342 0x byte}"},
    {kType, "[N]byte", "", "&{342 N byte}"},
    {kType, "chan int", "", "&{342 0 3 int}"},
    {kType, "chan <- int", "", "&{342 347 1 int}"},
    {kType, "<-chan int", "", "&{342 342 2 int}"},
    {kType, "func()", "", "&{342 <nil> 0x <nil>}"},
    {kValue, "(logger)", "", "&{342 logger 349}"},
    {kValue, "items[i]", "", "&{items 347 i 349}"},
    {kValue, "42", "", "&{342 INT 42}"},
    {kValue, "'x'", "", "&{342 CHAR 'x'}"},
    {kValue, "M{\"k\": v}", "", "&{M 343 [0x] 350 false}"},
    {"var _ = [][]int{", "{1, 2}", "}", "&{<nil> 342 [0x 0x] 347 false}"},
    {kValue, "s[:n:m]", "", "&{s 343 <nil> n m true 348}"},
    {kValue, "f(xs...)", "", "&{f 343 [xs] 346 349}"},
    {kValue, "getLogger(ctx)", "", "&{getLogger 351 [ctx] 0 355}"},
    {kValue, "c.Logger()", "", "&{0x 350 [] 0 351}"},
    {kValue, "-1", "", "&{342 - 0x}"},
    {kValue, "<-ch", "", "&{342 <- ch}"},
    {kValue, "n*2", "", "&{n 343 * 0x}"},
    {kValue, "(&l)", "", "&{342 0x 345}"},
    {kType, "map[string][]byte", "", "&{342 string 0x}"},
    {kType, "[4]int", "", "&{342 0x int}"},
    {kValue, "s.log", "", "&{s log}"},
    // Kinds the table leaves out.
    {"func f(xs ", "...int", ") {}", "&{342 int}"},
    {"var _ = [", "...", "]int{}", "&{342 <nil>}"},
    {"", "func G[T any]() {}", "", "&{342 0x 0x <nil>}"},
    {kType, "P[string,]", "", "&{P 343 string 351}"},
    {"func f() { switch ", "x.(type)", " {} }", "&{x 344 <nil> 349}"},
    {"type C interface{ ", "~int", " }", "&{342 ~ int}"},
    {"type C interface{ ", "int | ~string", " }", "&{int 346 | 0x}"},
    {kValue, "1.5", "", "&{342 FLOAT 1.5}"},
    {kValue, "2i", "", "&{342 IMAG 2i}"},
    {kValue, "`raw`", "", "&{342 STRING `raw`}"},
    {kValue, "a &^ b", "", "&{a 344 &^ b}"},
    {kValue, "x[a:b:c]", "", "&{x 343 a b c true 349}"},
    {kValue, "Pair[string, int]{}", "", "&{0x 359 [] 360 false}"},
};

// Has no state of its own; it lets both TEST_P bodies below run over the same rows, so a new row
// is checked for its text and for its holes.
class NodeTableTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(NodeTableTest, Renders) {
  const RenderCase& c = GetParam();
  Parsed p;
  std::string src = Place(c.lead, c.construct, c.trail);
  // These two checks guard the layout: a lead that does not fit would otherwise show up as a
  // puzzling difference in positions.
  ASSERT_EQ(src.size(), 300u);
  ASSERT_EQ(src.substr(40, std::string_view(c.construct).size()), c.construct);
  ParseAs(p, src);
  ASSERT_NE(p.file, nullptr) << p.error;
  // Takes an offset in the file, not a position. Where several expressions start there the rows
  // expect the outermost: `a.b.c` gives the selector of `c`, not `a` or `a.b`.
  const Node* n = ExprAt(p, 40);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(MaskAddresses(Render(n, p.source())), c.want) << c.construct;
}

INSTANTIATE_TEST_SUITE_P(Examples, NodeTableTest, ::testing::ValuesIn(kNodeTable),
                         [](const auto& info) {
                           // GoogleTest needs parameter names that are unique within the suite and
                           // made of letters, digits and underscores, so the raw construct cannot
                           // serve as one.
                           return testsupport::CaseName(info.param.construct);
                         });

// The rendering with each hole written as the mark of its kind: # for a
// position, @ for an address.
std::string MarkHoles(std::string_view text, const std::vector<Hole>& holes) {
  std::string out;
  // End of the last hole copied. For "&{342 Config}" with a hole at 2 of size 3, "&{" is copied,
  // the mark is written, `from` becomes 5 and the tail gives "&{# Config}".
  size_t from = 0;
  for (const Hole& hole : holes) {
    // Holes must come in text order without overlapping. EXPECT is used because ASSERT works only
    // in functions that return void.
    EXPECT_GE(hole.at, from) << text;
    out.append(text.substr(from, hole.at - from));
    out += hole.kind == Hole::kPosition ? '#' : '@';
    from = hole.at + hole.size;
  }
  EXPECT_LE(from, text.size()) << text;
  out.append(text.substr(from));
  return out;
}

// Every position and every address is a hole, and nothing else is: the same
// construct moved, in a file of another length, parsed again, renders the
// same once its holes are marked, and the marks cover the numbers and
// addresses that the rendering shows.
TEST_P(NodeTableTest, HolesAreThePositionsAndAddresses) {
  const RenderCase& c = GetParam();
  std::string marked[2];
  // The second pass puts the construct at offset 47 of a 1300-byte file. Its start goes from 342
  // to 1349, so numbers change in width as well as value and later holes shift.
  for (int moved = 0; moved < 2; ++moved) {
    Parsed p;
    ParseAs(p, Place(c.lead, c.construct, c.trail, 40 + 7 * moved, 300 + 1000 * moved));
    ASSERT_NE(p.file, nullptr) << p.error;
    std::string text;
    std::vector<Hole> holes;
    RenderTo(text, ExprAt(p, 40 + 7 * moved), p.source(), &holes);
    // Asking for holes must not change the text. No masking is needed, since both calls render the
    // same tree and see the same addresses.
    EXPECT_EQ(text, Render(ExprAt(p, 40 + 7 * moved), p.source()));
    for (const Hole& hole : holes) {
      std::string_view shown = std::string_view(text).substr(hole.at, hole.size);
      if (hole.kind == Hole::kPosition) {
        EXPECT_EQ(shown.find_first_not_of("0123456789"), std::string_view::npos) << shown;
      } else {
        // The hole must span the whole address with its 0x prefix; a part of it or a neighbouring
        // character would not mask to exactly "0x".
        EXPECT_EQ(MaskAddresses(shown), "0x") << shown;
      }
    }
    marked[moved] = MarkHoles(text, holes);
  }
  // A position left outside the holes would differ between the two passes and show here.
  EXPECT_EQ(marked[0], marked[1]) << c.construct;
  // Addresses need their own check, because two parses could happen to place nodes alike. Masking
  // changes the text only if an address is still in it.
  EXPECT_EQ(MaskAddresses(marked[0]), marked[0]) << "an address outside the holes";
}

TEST(RenderHoleTest, NumbersThatSayWhatANodeIsAreNotHoles) {
  struct Case {
    const char* lead;
    const char* construct;
    const char* want;
  } cases[] = {
      {kType, "chan<- int", "&{# # 1 int}"},  // the direction
      {kType, "<-chan int", "&{# # 2 int}"},
      {kType, "chan int", "&{# # 3 int}"},  // no arrow: position 0
      {kValue, "42", "&{# INT 42}"},        // a literal's text
      {kType, "[16]byte", "&{# @ byte}"},
      {kType, "Pair[[]int, string]", "&{Pair # [@ string] #}"},
      {kType, "string", "string"},
      {kType, "time.Time", "&{time Time}"},
      {kValue, "a.b.c", "&{@ c}"},
  };
  for (const Case& c : cases) {
    Parsed p;
    ParseAs(p, Place(c.lead, c.construct, ""));
    ASSERT_NE(p.file, nullptr) << p.error;
    std::string text;
    std::vector<Hole> holes;
    RenderTo(text, ExprAt(p, 40), p.source(), &holes);
    // `want` needs no masking, because each address has already become @. The absent arrow of
    // `chan int` is a hole too, while the 3 after it stays.
    EXPECT_EQ(MarkHoles(text, holes), c.want) << c.construct;
  }
}

// The base grows with the file's length, so even bytes after a node move it: 302 + 40, then 303 +
// 40, then 303 + 41.
TEST(RenderPositionTest, PositionsFollowFileLengthAndOffset) {
  struct Case {
    size_t offset, total;
    const char* want;
  } cases[] = {
      {40, 300, "&{342 Config}"},
      {40, 301, "&{343 Config}"},  // one byte appended at the end
      {41, 301, "&{344 Config}"},  // one byte inserted before
  };
  for (const Case& c : cases) {
    Parsed p;
    ParseAs(p, Place(kType, "*Config", "", c.offset, c.total));
    ASSERT_NE(p.file, nullptr) << p.error;
    EXPECT_EQ(Render(ExprAt(p, c.offset), p.source()), c.want);
  }
}

// The base comes from the file alone and does not build up over parses. The rendering "&{342
// Config}" holds no address, so the texts can be compared unmasked.
TEST(RenderPositionTest, SameFileTwiceGivesSamePositions) {
  std::string src = Place(kType, "*Config", "");
  Parsed a, b;
  ParseAs(a, src);
  ParseAs(b, src);
  EXPECT_EQ(Render(ExprAt(a, 40), a.source()), Render(ExprAt(b, 40), b.source()));
}

// Go drops carriage returns from raw strings, so the literal's text is not a plain slice of the
// source.
TEST(RenderTest, RawStringWithCarriageReturnsKeepsItsLineBreaks) {
  Parsed p;
  ParseAs(p, Place(kValue, "`a\r\nb`", ""));
  ASSERT_NE(p.file, nullptr) << p.error;
  EXPECT_EQ(Render(ExprAt(p, 40), p.source()), "&{342 STRING `a\nb`}");
}

TEST(RenderTest, AddressesAreDistinctAndStable) {
  Parsed p;
  ParseAs(p, Place(kValue, "f(a.b, c.d)", ""));
  ASSERT_NE(p.file, nullptr) << p.error;
  auto* call = As<CallExpr>(ExprAt(p, 40));
  ASSERT_NE(call, nullptr);
  std::string r = Render(call, p.source());
  EXPECT_EQ(r, Render(call, p.source()));
  // Two 16-digit addresses with their prefixes bring the text to 54 characters, which fits with
  // its terminator.
  char want[64];
  snprintf(want, sizeof want, "&{f 343 [0x%lx 0x%lx] 0 352}",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(call->args[0])),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(call->args[1])));
  EXPECT_EQ(r, want);
  EXPECT_NE(call->args[0], call->args[1]);
}

TEST(RenderTest, AbsentNodeAndPlainValues) {
  // The second member is the base, the position of the text's first byte.
  const SourceText src{"x := Level", 3};
  EXPECT_EQ(Render(nullptr, src), "<nil>");
  // Built by hand, so the kind must be set here. The positions print as stored, without the base
  // being taken off.
  BadExpr bad{};
  bad.kind = NodeKind::BadExpr;
  bad.from = 5;
  bad.to = 9;
  EXPECT_EQ(Render(&bad, src), "&{5 9}");
}

// An identifier's name is the source text at its position, but for the
// blank one that the parser puts where a name is missing.
TEST(RenderTest, IdentifierNameComesFromTheSource) {
  // With base 3, `Level` at offset 5 has position 8 and ends at 13.
  const SourceText src{"x := Level", 3};
  struct Case {
    Pos32 pos;
    uint32_t length;
    const char* want;
    Pos end;
  } cases[] = {
      {8, 5, "Level", 13},
      {3, 1, "x", 4},
      {8, 0, "_", 9},  // supplied for a missing name: one byte long
  };
  for (const Case& c : cases) {
    Ident id{};
    id.kind = NodeKind::Ident;
    id.name_pos = c.pos;
    // The node holds only a length; the characters are read from the source through `name_pos`.
    id.name.length = c.length;
    EXPECT_EQ(Render(&id, src), c.want);
    EXPECT_EQ(NodeEnd(&id), c.end) << c.want;
  }
}

// The parse has to report an error and still return a tree, so the test calls the parser itself
// and checks both.
TEST(RenderTest, MissingSelectorIsTheBlankIdentifier) {
  SourceFile file;
  file.name = "x.go";
  std::string src = "package p\nvar v = x.\n";
  // The base must be set before parsing, and the same one goes to Render below so that names are
  // found at the right offsets.
  file.base = FileBase(src.size());
  file.size = static_cast<int64_t>(src.size());
  Arena arena;
  ErrorList errors;
  File* f = ParseInto(arena, &file, src, &errors);
  ASSERT_NE(f, nullptr);
  ASSERT_GT(errors.size(), 0u);
  const SelectorExpr* s = nullptr;
  Walk(f, [&](const Node* n) {
    // Keeps the first match, as later nodes find `s` already set.
    if (s == nullptr) s = As<SelectorExpr>(n);
    return true;
  });
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MaskAddresses(Render(s, {src, file.base})), "&{x _}");
}

// A method in an interface has no `func` keyword, hence position 0. Its empty parameter list is
// still a node, while the missing results are <nil>.
TEST(RenderTest, InterfaceMethodTypeHasZeroFuncPosition) {
  Parsed p;
  ParseAs(p, "package p\ntype I interface{ M() }\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  const FuncType* m = nullptr;
  Walk(p.file, [&](const Node* n) {
    if (m == nullptr) m = As<FuncType>(n);
    return true;
  });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MaskAddresses(Render(m, p.source())), "&{0 <nil> 0x <nil>}");
}

TEST(RenderListTest, ComponentRulesApplyToElements) {
  Parsed p;
  ParseAs(p, "package p\ntype T struct{ A, B int }\nvar _ = f(x, 1)\n");
  ASSERT_NE(p.file, nullptr) << p.error;
  const StructType* st = nullptr;
  const CallExpr* call = nullptr;
  Walk(p.file, [&](const Node* n) {
    if (st == nullptr) st = As<StructType>(n);
    if (call == nullptr) call = As<CallExpr>(n);
    return true;
  });
  ASSERT_NE(st, nullptr);
  ASSERT_NE(call, nullptr);
  // `A, B int` is a single field with two names.
  EXPECT_EQ(RenderList(st->fields->list[0]->names, p.source()), "[A B]");
  EXPECT_EQ(MaskAddresses(RenderList(call->args, p.source())), "[x 0x]");
  // An empty list renders as brackets, not as <nil>.
  EXPECT_EQ(RenderList(List<Node>{}, p.source()), "[]");
  // RenderListTo appends, so what the string already holds must survive.
  std::string out = "names=";
  RenderListTo(out, st->fields->list[0]->names, p.source());
  EXPECT_EQ(out, "names=[A B]");
}

}  // namespace
}  // namespace gosyntax
