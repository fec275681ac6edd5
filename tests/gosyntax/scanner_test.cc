// Tests of the Go scanner: tokens and their positions, literal texts,
// automatic semicolons, line directives and every lexical fault.
#include "gosyntax/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/gosyntax/parse_helpers.h"

namespace gosyntax {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::literals;
using testsupport::EscapeLineBreaks;

// A keyword's literal is its own text, which the token lines leave out.
bool IsKeyword(Token t) {
  return t >= Token::BREAK && t <= Token::VAR;
}

// What one scan leaves behind, in text form so that the tests can compare whole lists.
struct Scanned {
  std::vector<std::string> tokens;  // "LINE:COL TOKEN" or "LINE:COL TOKEN lit"
  std::vector<std::string> errors;  // sorted, "LINE:COL: MSG" (no file name)
  std::string message;
};

// Scans all of `src` as the file "a.go" registered with base 10.
Scanned ScanAll(std::string_view src, std::string name = "") {
  SourceFile file;
  // With the default empty name, errors print as LINE:COL: MSG; tests that look at file names pass
  // one.
  file.name = name;
  // A base other than 0 makes positions differ from offsets, so PositionFor has to take it off
  // again to give the right line and column.
  file.base = 10;
  file.size = static_cast<int64_t>(src.size());
  ErrorList errors;
  Arena arena;
  Scanner s;
  s.Init(&file, src, &errors, &arena);
  Scanned out;
  // The bound ends the loop even if the scanner stopped advancing and never reached the end of the
  // file. The sources here have far fewer tokens.
  for (int guard = 0; guard < 10000; guard++) {
    Pos pos;
    std::string_view lit;
    Token tok = s.Scan(&pos, &lit);
    // The end of the file is not listed; tests that need its position run their own loop.
    if (tok == Token::EOF_) break;
    Position p = file.PositionFor(pos);
    std::string t =
        std::to_string(p.line) + ":" + std::to_string(p.column) + " " + std::string(TokenName(tok));
    // Operators come without a literal and print as their name alone. A keyword's text equals its
    // name and would appear twice without the second condition. Line breaks are escaped, so the
    // literal of an automatic semicolon reads as \n.
    if (!lit.empty() && !IsKeyword(tok)) t += " " + EscapeLineBreaks(lit);
    out.tokens.push_back(t);
  }
  // The scanner's own count must agree with the list, whatever faults the source has.
  EXPECT_EQ(s.error_count, static_cast<int>(errors.size()));
  // Faults can be found out of order: an unterminated string is reported at its opening quote,
  // after the faults inside it. Sorting gives the tests a fixed order, and has to come before
  // Message, which quotes the first entry.
  errors.Sort();
  for (const Error& e : errors.errors) out.errors.push_back(e.String());
  out.message = errors.Message();
  return out;
}

// Only the kinds and literals, for the cases where positions do not matter.
std::vector<std::string> Kinds(std::string_view src) {
  std::vector<std::string> out;
  // Cuts at the first blank, which ends LINE:COL: 3:6 IDENT f becomes IDENT f. Looping over the
  // member keeps the whole temporary Scanned alive until the loop is done.
  for (const std::string& t : ScanAll(src).tokens) out.push_back(t.substr(t.find(' ') + 1));
  return out;
}

TEST(ScannerTest, TokensWithPositions) {
  // A tab counts as one column, so x after it is at 4:2. The semicolon after main takes the place
  // of the line feed, column 13 after twelve characters. The empty second line gives no token, as
  // no semicolon is due there.
  Scanned s = ScanAll("package main\n\nfunc f(a []int) {\n\tx := a[0] + 1\n}\n");
  EXPECT_THAT(s.tokens,
              ElementsAre("1:1 package", "1:9 IDENT main", "1:13 ; \\n", "3:1 func", "3:6 IDENT f",
                          "3:7 (", "3:8 IDENT a", "3:10 [", "3:11 ]", "3:12 IDENT int", "3:15 )",
                          "3:17 {", "4:2 IDENT x", "4:4 :=", "4:7 IDENT a", "4:8 [", "4:9 INT 0",
                          "4:10 ]", "4:12 +", "4:14 INT 1", "4:15 ; \\n", "5:1 }", "5:2 ; \\n"));
  EXPECT_TRUE(s.errors.empty());
}

TEST(ScannerTest, PositionsAreBasePlusOffset) {
  std::string_view src = "a +\n  b";
  SourceFile file;
  // With base 100 the offsets 0, 2 and 6 become 100, 102 and 106. The text is 7 bytes long, so the
  // last semicolon and the end of the file share 107. No semicolon follows the + at the line feed,
  // but the line start at offset 4 is still recorded.
  file.base = 100;
  file.size = static_cast<int64_t>(src.size());
  ErrorList errors;
  Arena arena;
  Scanner s;
  s.Init(&file, src, &errors, &arena);
  std::vector<Pos> positions;
  for (;;) {
    Pos pos;
    std::string_view lit;
    Token tok = s.Scan(&pos, &lit);
    positions.push_back(pos);
    if (tok == Token::EOF_) break;
  }
  // a, +, b, the semicolon at the end of the file, EOF.
  EXPECT_THAT(positions, ElementsAre(100, 102, 106, 107, 107));
  EXPECT_THAT(file.Lines(), ElementsAre(0, 4));
}

TEST(ScannerTest, EveryOperator) {
  std::string src =
      "+ - * / % & | ^ << >> &^ += -= *= /= %= &= |= ^= <<= >>= &^= && || <- ++ -- == < > = ! "
      "!= <= >= := ... ( [ { , . ) ] } ; : ~";
  std::vector<std::string> want;
  size_t i = 0;
  // Splits src at its blanks, so that the same text is input and expectation. The last piece has
  // no blank after it; j is then set to the end, and i moves past it to stop the loop.
  while (i < src.size()) {
    size_t j = src.find(' ', i);
    if (j == std::string::npos) j = src.size();
    want.push_back(src.substr(i, j - i));
    i = j + 1;
  }
  // The index counts from the end: the last three pieces are ; and : and ~. Adding operators after
  // the semicolon in src means changing it.
  want[want.size() - 3] = "; ;";  // a written semicolon carries its text
  std::vector<std::string> got = Kinds(src);
  // `++`, `--`, `)`, `]` and `}` want a semicolon at the end; `~` does not.
  EXPECT_THAT(got, ElementsAreArray(want));
}

TEST(ScannerTest, KeywordsAndIdentifiers) {
  // The list ends with var, after which no semicolon is due, so none is expected; the identifiers
  // further down do get one at the end of the file.
  EXPECT_THAT(
      Kinds("break case chan const continue default defer else fallthrough for func go "
            "goto if import interface map package range return select struct switch type "
            "var"),
      ElementsAre("break", "case", "chan", "const", "continue", "default", "defer", "else",
                  "fallthrough", "for", "func", "go", "goto", "if", "import", "interface", "map",
                  "package", "range", "return", "select", "struct", "switch", "type", "var"));
  // Near misses, upper case and Unicode letters and digits are identifiers.
  EXPECT_THAT(Kinds("breaks Go _ _x9 vars fo ä日本 x١٢ ǅ"),
              ElementsAre("IDENT breaks", "IDENT Go", "IDENT _", "IDENT _x9", "IDENT vars",
                          "IDENT fo", "IDENT ä日本", "IDENT x١٢", "IDENT ǅ", "; \\n"));
}

// The kind is settled by the whole literal. The digits 0129 alone are a faulty octal number, but
// with .5 they make a float and with i an imaginary number, both without error. An underscore may
// follow a prefix, as in 0x_f, or the leading 0, as in 0_7.
TEST(ScannerTest, NumberLiterals) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"0", "INT 0"},
      {"42", "INT 42"},
      {"1_000_000", "INT 1_000_000"},
      {"0755", "INT 0755"},
      {"0o755", "INT 0o755"},
      {"0O7_5", "INT 0O7_5"},
      {"0b1010", "INT 0b1010"},
      {"0B_1", "INT 0B_1"},
      {"0xdead_BEEF", "INT 0xdead_BEEF"},
      {"0X_f", "INT 0X_f"},
      {"0_7", "INT 0_7"},
      {"1.5", "FLOAT 1.5"},
      {"1.", "FLOAT 1."},
      {".5", "FLOAT .5"},
      {"1e10", "FLOAT 1e10"},
      {"1E+10", "FLOAT 1E+10"},
      {"6.67e-11", "FLOAT 6.67e-11"},
      {"0129.5", "FLOAT 0129.5"},
      {"09e1", "FLOAT 09e1"},
      {"0x1p-2", "FLOAT 0x1p-2"},
      {"0X1.8P+3", "FLOAT 0X1.8P+3"},
      {"0x.8p0", "FLOAT 0x.8p0"},
      {"0x_1.2_3p1_0", "FLOAT 0x_1.2_3p1_0"},
      {"1i", "IMAG 1i"},
      {"0129i", "IMAG 0129i"},
      {"0b101i", "IMAG 0b101i"},
      {"1.5e3i", "IMAG 1.5e3i"},
      {"0x1p-2i", "IMAG 0x1p-2i"},
      {".5i", "IMAG .5i"},
  };
  for (const Case& c : cases) {
    Scanned s = ScanAll(c.src);
    // Two tokens are the number and the semicolon at the end of the file, so the scanner must have
    // taken the source as one literal and not split it.
    ASSERT_EQ(s.tokens.size(), 2u) << c.src;
    EXPECT_EQ(s.tokens[0], std::string("1:1 ") + c.want) << c.src;
    EXPECT_TRUE(s.errors.empty()) << c.src << ": " << s.message;
  }
  // A number ends where its digits do.
  EXPECT_THAT(Kinds("1.5.x 0x1fz 1..2 x.5 0x1f.e"),
              ElementsAre("FLOAT 1.5", ".", "IDENT x", "INT 0x1f", "IDENT z", "FLOAT 1.",
                          "FLOAT .2", "IDENT x", "FLOAT .5", "FLOAT 0x1f.e", "; \\n"));
}

// A literal's text is the source text, with its quotes and with its escapes left undecoded. In a
// raw string the backslash is an ordinary character. The case with a real line feed also shows \n
// in want, because ScanAll escapes line breaks.
TEST(ScannerTest, RuneAndStringLiterals) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"'a'", "CHAR 'a'"},
      {"'ä'", "CHAR 'ä'"},
      {"'\\''", "CHAR '\\''"},
      {"'\"'", "CHAR '\"'"},
      {"'\\a' ", "CHAR '\\a'"},
      {"'\\x7f'", "CHAR '\\x7f'"},
      {"'\\377'", "CHAR '\\377'"},
      {"'\\u12aB'", "CHAR '\\u12aB'"},
      {"'\\U0010ffff'", "CHAR '\\U0010ffff'"},
      {"\"\"", "STRING \"\""},
      {"\"a\\tb\\\\c\\\"\"", "STRING \"a\\tb\\\\c\\\"\""},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "STRING \"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\"\\xff\\000\\u00e4\\U0001F600\"", "STRING \"\\xff\\000\\u00e4\\U0001F600\""},
      {"\"日本\"", "STRING \"日本\""},
      {"`raw \\n \"x\"`", "STRING `raw \\n \"x\"`"},
      {"`a\nb`", "STRING `a\\nb`"},
  };
  for (const Case& c : cases) {
    Scanned s = ScanAll(c.src);
    ASSERT_GE(s.tokens.size(), 1u) << c.src;
    // Looks at the first token alone; the automatic semicolon that follows is left to other tests.
    EXPECT_EQ(s.tokens[0], std::string("1:1 ") + c.want) << c.src;
    EXPECT_TRUE(s.errors.empty()) << c.src << ": " << s.message;
  }
}

TEST(ScannerTest, RawStringsDropCarriageReturns) {
  std::string_view src = "x = `a\r\nb\r\r\nc` + `d\ne`";
  SourceFile file;
  file.size = static_cast<int64_t>(src.size());
  file.base = 1;
  ErrorList errors;
  Arena arena;
  Scanner s;
  s.Init(&file, src, &errors, &arena);
  // These views do not own their text, so src, the arena and the scanner have to stay alive until
  // the last check.
  std::vector<std::string_view> lits;
  for (;;) {
    Pos pos;
    std::string_view lit;
    Token tok = s.Scan(&pos, &lit);
    if (tok == Token::EOF_) break;
    if (tok == Token::STRING) lits.push_back(lit);
  }
  ASSERT_EQ(lits.size(), 2u);
  // Drops one carriage return before the first line feed and two before the second; the line feeds
  // stay.
  EXPECT_EQ(lits[0], "`a\nb\nc`");
  // Copied only when there was something to drop.
  EXPECT_FALSE(lits[0].data() >= src.data() && lits[0].data() < src.data() + src.size());
  EXPECT_EQ(lits[1], "`d\ne`");
  // The second string has no carriage return, so its view must point straight into src, at the
  // opening backquote.
  EXPECT_EQ(lits[1].data(), src.data() + src.find("`d"));
  // The line breaks inside count as lines.
  EXPECT_THAT(file.Lines(), ElementsAre(0, 8, 12, 20));
  EXPECT_TRUE(errors.errors.empty());
}

TEST(ScannerTest, AutomaticSemicolons) {
  struct Case {
    const char* src;
    // In the form that Kinds gives. An automatic semicolon reads "; \n" even at the end of the
    // file, where there is no line feed, and a written one "; ;".
    std::vector<std::string> want;
  } cases[] = {
      // Tokens that end a statement get a semicolon at the line end...
      {"x\n", {"IDENT x", "; \\n"}},
      {"1\n'a'\n\"s\"\n`r`\n",
       {"INT 1", "; \\n", "CHAR 'a'", "; \\n", "STRING \"s\"", "; \\n", "STRING `r`", "; \\n"}},
      {"break\ncontinue\nfallthrough\nreturn\n",
       {"break", "; \\n", "continue", "; \\n", "fallthrough", "; \\n", "return", "; \\n"}},
      {"x++\ny--\n)\n]\n}\n",
       {"IDENT x", "++", "; \\n", "IDENT y", "--", "; \\n", ")", "; \\n", "]", "; \\n", "}",
        "; \\n"}},
      // ... and at the end of the file.
      {"x", {"IDENT x", "; \\n"}},
      {"x ", {"IDENT x", "; \\n"}},
      // Others do not.
      {"x +\ny\n", {"IDENT x", "+", "IDENT y", "; \\n"}},
      {"f(\n", {"IDENT f", "("}},
      {"var\nfunc\n~\n", {"var", "func", "~"}},
      {"\n\n", {}},
      // A written semicolon ends the statement; no second one follows.
      {"x;\n", {"IDENT x", "; ;"}},
      // Comments reaching the line end count as a line end.
      {"x // c\ny", {"IDENT x", "; \\n", "IDENT y", "; \\n"}},
      {"x /* c */\ny", {"IDENT x", "; \\n", "IDENT y", "; \\n"}},
      {"x /* a\nb */ y", {"IDENT x", "; \\n", "IDENT y", "; \\n"}},
      {"x /* a */ /* b */ \ny", {"IDENT x", "; \\n", "IDENT y", "; \\n"}},
      {"x /* a */ // b\ny", {"IDENT x", "; \\n", "IDENT y", "; \\n"}},
      {"x /* a */", {"IDENT x", "; \\n"}},
      {"x // c", {"IDENT x", "; \\n"}},
      {"x /* a */ y", {"IDENT x", "IDENT y", "; \\n"}},
      {"x /* a */ /* b */ y", {"IDENT x", "IDENT y", "; \\n"}},
      {"x /* a */ / y", {"IDENT x", "/", "IDENT y", "; \\n"}},
      {"+ /* a\nb */ y", {"+", "IDENT y", "; \\n"}},
      {"+ // c\ny", {"+", "IDENT y", "; \\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Kinds(c.src), ElementsAreArray(c.want)) << EscapeLineBreaks(c.src);
  }
}

TEST(ScannerTest, SemicolonPositions) {
  // At the line feed, at the comment that ends the line, at the end of file.
  EXPECT_THAT(ScanAll("ab  \ncd // x\nef /* y */\ngh").tokens,
              ElementsAre("1:1 IDENT ab", "1:5 ; \\n", "2:1 IDENT cd", "2:4 ; \\n", "3:1 IDENT ef",
                          "3:4 ; \\n", "4:1 IDENT gh", "4:3 ; \\n"));
}

TEST(ScannerTest, ByteOrderMark) {
  // The mark is three bytes and columns count bytes, so package starts at column 4. In the C++
  // literal the p ends the last hex escape; a digit or a letter from a to f in its place would be
  // read as part of it.
  Scanned start = ScanAll("\xEF\xBB\xBFpackage p");
  EXPECT_THAT(start.tokens, ElementsAre("1:4 package", "1:12 IDENT p", "1:13 ; \\n"));
  EXPECT_TRUE(start.errors.empty());
  // Anywhere else it is an error, reported once.
  Scanned later = ScanAll("x \xEF\xBB\xBF\n\"\xEF\xBB\xBF\"");
  // In both places, between tokens and inside a string, the mark gives one error and no further
  // one for an illegal character.
  EXPECT_THAT(later.errors,
              ElementsAre("1:3: illegal byte order mark", "2:2: illegal byte order mark"));
  // The first mark, at offset 0, is skipped; the second begins at column 4 and is a fault.
  EXPECT_THAT(ScanAll("\xEF\xBB\xBF\xEF\xBB\xBF").errors,
              ElementsAre("1:4: illegal byte order mark"));
}

struct FaultCase {
  // A view, so that sources written with the sv suffix may contain NUL bytes; a plain literal
  // would end at the first one.
  std::string_view src;
  std::vector<std::string> want;  // sorted errors, "LINE:COL: MSG"
};

// The lists must match in full, in number and in order, so an extra error fails a case too, and an
// empty want demands that there be none.
void ExpectFaults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    EXPECT_THAT(ScanAll(c.src).errors, ElementsAreArray(c.want)) << EscapeLineBreaks(c.src);
  }
}

// The message quotes the character when it can be shown; U+0001, U+00A0 and U+200D appear as
// numbers alone. Bad UTF-8 is taken one byte at a time, so the three bytes ED A0 80 give three
// pairs of errors at columns 1, 2 and 3. A correctly encoded U+FFFD is just an illegal character,
// without the encoding error. Sorting puts "illegal UTF-8" before "illegal character", as capitals
// come first.
TEST(ScannerTest, IllegalCharacters) {
  ExpectFaults({
      {"x @", {"1:3: illegal character U+0040 '@'"}},
      {"# $ ?",
       {"1:1: illegal character U+0023 '#'", "1:3: illegal character U+0024 '$'",
        "1:5: illegal character U+003F '?'"}},
      {"\\", {"1:1: illegal character U+005C '\\'"}},
      {"\x01 \x7f", {"1:1: illegal character U+0001", "1:3: illegal character U+007F"}},
      {"\f", {"1:1: illegal character U+000C"}},
      {"a\xC2\xA0", {"1:2: illegal character U+00A0"}},
      {"\xE2\x82\xAC", {"1:1: illegal character U+20AC '€'"}},
      {"\xF0\x9F\x98\x80", {"1:1: illegal character U+1F600 '😀'"}},
      {"\xD9\xA1", {"1:1: illegal character U+0661 '١'"}},  // a digit cannot start a name
      {"a\xE2\x80\x8D", {"1:2: illegal character U+200D"}},
      // Characters that Go 1.19 does not know yet.
      {"\xF0\x9E\x80\xB0", {"1:1: illegal character U+1E030"}},
      // NUL and bad UTF-8 are reported by the reading and as a token.
      {"\x00"sv, {"1:1: illegal character NUL", "1:1: illegal character U+0000"}},
      {"x\xFF", {"1:2: illegal UTF-8 encoding", "1:2: illegal character U+FFFD '\xEF\xBF\xBD'"}},
      {"\xEF\xBF\xBD", {"1:1: illegal character U+FFFD '\xEF\xBF\xBD'"}},
      {"\xE2\x82",
       {"1:1: illegal UTF-8 encoding", "1:1: illegal character U+FFFD '\xEF\xBF\xBD'",
        "1:2: illegal UTF-8 encoding", "1:2: illegal character U+FFFD '\xEF\xBF\xBD'"}},
      {"\xED\xA0\x80",
       {"1:1: illegal UTF-8 encoding", "1:1: illegal character U+FFFD '\xEF\xBF\xBD'",
        "1:2: illegal UTF-8 encoding", "1:2: illegal character U+FFFD '\xEF\xBF\xBD'",
        "1:3: illegal UTF-8 encoding", "1:3: illegal character U+FFFD '\xEF\xBF\xBD'"}},
      {"\xC0\x80",
       {"1:1: illegal UTF-8 encoding", "1:1: illegal character U+FFFD '\xEF\xBF\xBD'",
        "1:2: illegal UTF-8 encoding", "1:2: illegal character U+FFFD '\xEF\xBF\xBD'"}},
  });
  // An illegal character keeps the semicolon that was due.
  EXPECT_THAT(Kinds("x @\n"), ElementsAre("IDENT x", "ILLEGAL @", "; \\n"));
}

// Inside a literal or a comment such a byte does not become a token, so the error from reading it
// stands alone, without the second one for an illegal character. A line comment after x is read
// once, unlike the general one, as it ends the line in any case.
TEST(ScannerTest, FaultsInsideLiteralsAndComments) {
  ExpectFaults({
      {"\"a\x00\""sv, {"1:3: illegal character NUL"}},
      {"'\xFF'", {"1:2: illegal UTF-8 encoding"}},
      {"`a\x00\xFF`"sv, {"1:3: illegal character NUL", "1:4: illegal UTF-8 encoding"}},
      {"// \x00\n"sv, {"1:4: illegal character NUL"}},
      {"/* \xFF */", {"1:4: illegal UTF-8 encoding"}},
      // A general comment after a token that wants a semicolon is read twice:
      // once to see whether it ends the line, once to skip it.
      {"x /* \x00 */"sv, {"1:6: illegal character NUL", "1:6: illegal character NUL"}},
      {"x /* a */ \xFF",
       {"1:11: illegal UTF-8 encoding", "1:11: illegal UTF-8 encoding",
        "1:11: illegal character U+FFFD '\xEF\xBF\xBD'"}},
      {"x // \x00\n"sv, {"1:6: illegal character NUL"}},
  });
}

// The parser keeps one error per line, judged by the last error reported,
// so when a fault is reported matters as well as where.
TEST(ScannerTest, FaultsShowWhenTheCharacterIsRead) {
  // The character after a token is read with the token, also after the
  // line feed of an automatic semicolon.
  struct Case {
    std::string_view src;
    int tokens;  // scanned when the fault must be in the list
  } cases[] = {{"x\n\xEF\xBB\xBF"sv, 2},
               {"x\n\x00"sv, 2},
               {"x+\xFF"sv, 2},
               {"\"a\"\xFF"sv, 1},
               {"\xFF"sv, 0}};
  for (const Case& c : cases) {
    // Name and base stay at their defaults, since the loop below compares numbers of errors and
    // not their positions.
    SourceFile file;
    file.size = static_cast<int64_t>(c.src.size());
    ErrorList errors;
    Arena arena;
    Scanner s;
    s.Init(&file, c.src, &errors, &arena);
    // With 0 tokens the loop does not run: the fault must already be in the list after Init, which
    // reads the first character.
    for (int i = 0; i < c.tokens; i++) {
      // Checked before each scan, so a fault that shows up a token too early fails as well.
      EXPECT_EQ(errors.size(), 0u) << EscapeLineBreaks(c.src) << " token " << i;
      Pos pos;
      std::string_view lit;
      s.Scan(&pos, &lit);
    }
    // Exactly one error: the bad byte has been read but not yet scanned as a token, which would
    // add the illegal character error for NUL and for FF.
    EXPECT_EQ(errors.size(), 1u) << EscapeLineBreaks(c.src);
  }
  // The character after a general comment is read before a line directive
  // in the comment takes effect.
  EXPECT_THAT(
      ScanAll("x = 1\n/*line g.go:1:2*/\x00"sv, "a.go").errors,
      ElementsAre("a.go:2:18: illegal character NUL", "g.go:1:2: illegal character U+0000"));
}

TEST(ScannerTest, UnterminatedLiteralsAndComments) {
  ExpectFaults({
      {"x = \"abc\ny", {"1:5: string literal not terminated"}},
      {"x = \"abc", {"1:5: string literal not terminated"}},
      {"x = `abc\n\n", {"1:5: raw string literal not terminated"}},
      {"x = 'a\n", {"1:5: rune literal not terminated"}},
      {"x = '", {"1:5: rune literal not terminated"}},
      {"x = 'ab\n", {"1:5: rune literal not terminated"}},
      {"x /* abc\n", {"1:3: comment not terminated"}},
      {"/*/", {"1:1: comment not terminated"}},
  });
  // An unterminated string stops at the line end, which then counts.
  EXPECT_THAT(Kinds("\"ab\nc"), ElementsAre("STRING \"ab", "; \\n", "IDENT c", "; \\n"));
}

// A rune literal with no character or with more than one is reported at its opening quote, a bad
// escape at the character after the backslash, column 3 here. The double quote may not be escaped
// in a rune literal, nor the single quote in a string.
TEST(ScannerTest, RuneFaults) {
  ExpectFaults({
      {"''", {"1:1: illegal rune literal"}},
      {"'ab'", {"1:1: illegal rune literal"}},
      {"'\\z'", {"1:3: unknown escape sequence"}},
      // One error per literal: a bad escape is not also an illegal rune.
      {"'\\zz'", {"1:3: unknown escape sequence"}},
      {"'\\\"'", {"1:3: unknown escape sequence"}},
  });
}

TEST(ScannerTest, EscapeFaults) {
  ExpectFaults({
      {"\"\\c\"", {"1:3: unknown escape sequence"}},
      {"\"\\'\"", {"1:3: unknown escape sequence"}},
      {"\"\\\xC3\xA4\"", {"1:3: unknown escape sequence"}},
      {"\"\\x4\"", {"1:5: illegal character U+0022 '\"' in escape sequence"}},
      {"\"\\xg0\"", {"1:4: illegal character U+0067 'g' in escape sequence"}},
      {"\"\\08\"", {"1:4: illegal character U+0038 '8' in escape sequence"}},
      {"\"\\u12\n",
       {"1:1: string literal not terminated", "1:6: illegal character U+000A in escape sequence"}},
      {"\"\\x\xFF\"",
       {"1:4: illegal UTF-8 encoding",
        "1:4: illegal character U+FFFD '\xEF\xBF\xBD' in escape sequence"}},
      {"\"\\777\"", {"1:3: escape sequence is invalid Unicode code point"}},
      {"\"\\400\"", {"1:3: escape sequence is invalid Unicode code point"}},
      {"\"\\uD800\"", {"1:3: escape sequence is invalid Unicode code point"}},
      {"\"\\uDFFF\"", {"1:3: escape sequence is invalid Unicode code point"}},
      {"\"\\U00110000\"", {"1:3: escape sequence is invalid Unicode code point"}},
      {"\"\\", {"1:1: string literal not terminated", "1:3: escape sequence not terminated"}},
      {"\"\\x", {"1:1: string literal not terminated", "1:4: escape sequence not terminated"}},
      {"\"\\\n\"",
       {"1:1: string literal not terminated", "1:3: unknown escape sequence",
        "2:1: string literal not terminated"}},
  });
}

// Missing digits are reported at the place where one should stand: column 3 for 0x, column 4 for
// 1e+. A misplaced underscore is reported at itself, so 1__2 gives column 3, the second of the
// two. One literal can have several faults: 0b12.5e has the point at column 5, the e at column 7
// and the missing exponent at column 8. Its digit 2 is not reported, because the point has made it
// a float; in 0b102, still an integer, it is.
TEST(ScannerTest, NumberFaults) {
  ExpectFaults({
      {"0x", {"1:3: hexadecimal literal has no digits"}},
      {"0x_",
       {"1:3: '_' must separate successive digits", "1:4: hexadecimal literal has no digits"}},
      {"0o", {"1:3: octal literal has no digits"}},
      {"0b", {"1:3: binary literal has no digits"}},
      {"0xp1", {"1:3: hexadecimal literal has no digits"}},
      {"0b102", {"1:5: invalid digit '2' in binary literal"}},
      {"0o78", {"1:4: invalid digit '8' in octal literal"}},
      {"0129", {"1:4: invalid digit '9' in octal literal"}},
      {"0b1.0", {"1:4: invalid radix point in binary literal"}},
      {"0o1.0", {"1:4: invalid radix point in octal literal"}},
      {"1e", {"1:3: exponent has no digits"}},
      {"1e+", {"1:4: exponent has no digits"}},
      {"0x1p", {"1:5: exponent has no digits"}},
      {"0x1.0", {"1:6: hexadecimal mantissa requires a 'p' exponent"}},
      {"0x.8", {"1:5: hexadecimal mantissa requires a 'p' exponent"}},
      {"1p3", {"1:2: 'p' exponent requires hexadecimal mantissa"}},
      {"0o1P3", {"1:4: 'P' exponent requires hexadecimal mantissa"}},
      {"0b1e3", {"1:4: 'e' exponent requires decimal mantissa"}},
      {"1__2", {"1:3: '_' must separate successive digits"}},
      {"1_", {"1:2: '_' must separate successive digits"}},
      {"1_.5", {"1:2: '_' must separate successive digits"}},
      {"1._5", {"1:3: '_' must separate successive digits"}},
      {"1e_5", {"1:3: '_' must separate successive digits"}},
      {"0x1_p2", {"1:4: '_' must separate successive digits"}},
      {"0_", {"1:2: '_' must separate successive digits"}},
      {"0b_", {"1:3: '_' must separate successive digits", "1:4: binary literal has no digits"}},
      {"0b12.5e",
       {"1:5: invalid radix point in binary literal", "1:7: 'e' exponent requires decimal mantissa",
        "1:8: exponent has no digits"}},
  });
  // Old-style octal digits are fine in a float or an imaginary number.
  ExpectFaults({{"0129.5", {}}, {"0129i", {}}, {"09e1", {}}});
}

TEST(ScannerTest, LineDirectives) {
  struct Case {
    // A directive with a column shifts the columns of its first line only. After foo.go:10:5 the @
    // in column 3 is at 5 + 2 = 7; a line further down it keeps its real column. Without a column
    // in the directive none is shown. A general comment takes effect right behind its end, so the
    // blank after it is column 5, y is 6 and the @ is 8.
    const char* src;
    // For the huge numbers: 18446744073709551615 counts as -1. As a line it gives -1, 0 and 1 for
    // the next three lines, hence foo.go:1 for the third. As a column it gives -1 + 2 = 1 for the
    // @, and one less gives 0, which is not shown.
    const char* want;  // the error for the '@' on the last line, or a directive fault
  } cases[] = {
      {"//line foo.go:10\nx @", "dir/foo.go:10: illegal character U+0040 '@'"},
      {"//line foo.go:10:5\nx @", "dir/foo.go:10:7: illegal character U+0040 '@'"},
      {"//line foo.go:10:5\n\n x @", "dir/foo.go:11:4: illegal character U+0040 '@'"},
      {"//line foo.go:10\n\n\nx\n@", "dir/foo.go:13: illegal character U+0040 '@'"},
      {"//line foo.go:10\r\nx @", "dir/foo.go:10: illegal character U+0040 '@'"},
      {"x /*line foo.go:10:5*/ y @", "dir/foo.go:10:8: illegal character U+0040 '@'"},
      {"x /*line foo.go:10*/ y @", "dir/foo.go:10: illegal character U+0040 '@'"},
      {"/*line foo.go:10*/\nx @", "dir/foo.go:11: illegal character U+0040 '@'"},
      {"//line /abs/x.go:3\n@", "/abs/x.go:3: illegal character U+0040 '@'"},
      {"//line ../x.go:3\n@", "x.go:3: illegal character U+0040 '@'"},
      {"//line ./a/../b.go:3\n@", "dir/b.go:3: illegal character U+0040 '@'"},
      {"//line  sp.go:3\n@", "dir/ sp.go:3: illegal character U+0040 '@'"},
      {"//line foo:10:20:30\n@", "dir/foo:10:20:30: illegal character U+0040 '@'"},
      {"//line foo.go:5:x:3\n@", "dir/foo.go:5:x:3: illegal character U+0040 '@'"},
      // An empty name: none at all, or the current one when a column is given.
      {"//line :10\n@", "10: illegal character U+0040 '@'"},
      {"//line :10:3\n@", "dir/a.go:10:3: illegal character U+0040 '@'"},
      {"//line foo.go:10:5\n//line :20:1\n@", "dir/foo.go:20:1: illegal character U+0040 '@'"},
      // The later directive wins.
      {"//line foo.go:10\n//line bar.go:20\n@", "dir/bar.go:20: illegal character U+0040 '@'"},
      // Not directives: not at the start of a line, no blank, no colon.
      {"x //line foo.go:10\n@", "dir/a.go:2:1: illegal character U+0040 '@'"},
      {" //line foo.go:10\n@", "dir/a.go:2:1: illegal character U+0040 '@'"},
      {"//linefoo.go:10\n@", "dir/a.go:2:1: illegal character U+0040 '@'"},
      {"//line foo.go\n@", "dir/a.go:2:1: illegal character U+0040 '@'"},
      // Faulty numbers, reported where they stand.
      {"//line foo.go:x\n", "dir/a.go:1:15: invalid line number: x"},
      {"//line foo.go:\n", "dir/a.go:1:15: invalid line number: "},
      {"//line foo.go:0\n", "dir/a.go:1:15: invalid line number: 0"},
      {"//line foo.go:+10\n", "dir/a.go:1:15: invalid line number: +10"},
      {"//line foo.go:10 \n", "dir/a.go:1:15: invalid line number: 10 "},
      {"//line foo.go:1073741824\n", "dir/a.go:1:15: invalid line number: 1073741824"},
      {"//line foo.go:18446744073709551616\n",
       "dir/a.go:1:15: invalid line number: 18446744073709551616"},
      {"//line foo.go:10:0\n", "dir/a.go:1:18: invalid column number: 0"},
      {"//line foo.go:10:x\n", "dir/a.go:1:18: invalid line number: x"},
      {"//line foo.go:10:1073741824\n", "dir/a.go:1:18: invalid column number: 1073741824"},
      {"x /*line foo.go:0*/", "dir/a.go:1:17: invalid line number: 0"},
      {"//line foo.go:9223372036854775807\n",
       "dir/a.go:1:15: invalid line number: 9223372036854775807"},
      // Numbers from 2^63 to 2^64-1 count as negative: they pass, the lines
      // they give are invalid and show no number, and lines and columns
      // count on from them modulo 2^64.
      {"//line foo.go:9223372036854775808\nx @", "dir/foo.go: illegal character U+0040 '@'"},
      {"//line foo.go:10248191152060862007\nx @", "dir/foo.go: illegal character U+0040 '@'"},
      {"//line foo.go:18446744073709551615\n\n\nx @", "dir/foo.go:1: illegal character U+0040 '@'"},
      {"//line foo.go:10:18446744073709551615\nx @",
       "dir/foo.go:10:1: illegal character U+0040 '@'"},
      {"//line foo.go:10:18446744073709551614\nx @", "dir/foo.go:10: illegal character U+0040 '@'"},
      {"//line foo.go:10:9223372036854775808\nx @",
       "dir/foo.go:10:-9223372036854775806: illegal character U+0040 '@'"},
  };
  for (const Case& c : cases) {
    Scanned s = ScanAll(c.src, "dir/a.go");
    // Must hold before errors[0] is read below.
    ASSERT_FALSE(s.errors.empty()) << EscapeLineBreaks(c.src);
    EXPECT_EQ(s.errors[0], c.want) << EscapeLineBreaks(c.src);
  }
  // A directive that ends the file places only the end-of-file position,
  // and only when it is the first one.
  struct AtEnd {
    // The sources that do not start with a directive begin with x +, after which no semicolon is
    // due, so nothing but the end of the file follows the directive.
    const char* src;
    const char* want;  // the position of the end of the file
  } at_end[] = {
      {"x +\n//line foo.go:10", "dir/foo.go:10"},
      {"x +\n//line foo.go:10\n", "dir/foo.go:10"},
      {"x +\n/*line foo.go:10:5*/", "dir/foo.go:10:5"},
      {"//line a.go:5\nx +\n//line foo.go:10", "dir/a.go:6"},
      {"//line a.go:5:1\nx +\n/*line bar.go:20:5*/", "dir/a.go:6:21"},
  };
  for (const AtEnd& c : at_end) {
    std::string_view src = c.src;
    SourceFile file;
    file.name = "dir/x.go";
    file.size = static_cast<int64_t>(src.size());
    ErrorList errors;
    Arena arena;
    Scanner s;
    s.Init(&file, src, &errors, &arena);
    Pos pos;
    std::string_view lit;
    while (s.Scan(&pos, &lit) != Token::EOF_) {
    }
    EXPECT_EQ(file.PositionFor(pos).String(), c.want) << EscapeLineBreaks(src);
  }
}

// Sorting goes by file name, then line, column and message, which settles the order of a and z at
// the same place. The summary is the first error plus the number of the others, 5 - 1 = 4 here, so
// it depends on the order of the list.
TEST(ErrorListTest, SortsAndSummarises) {
  ErrorList list;
  EXPECT_EQ(list.Message(), "no errors");
  list.Add(Position{"b.go", 1, 1}, "first of b");
  list.Add(Position{"a.go", 3, 2}, "z");
  list.Add(Position{"a.go", 3, 2}, "a");
  list.Add(Position{"a.go", 3, 1}, "m");
  list.Add(Position{"a.go", 2, 9}, "m");
  list.Sort();
  std::vector<std::string> got;
  for (const Error& e : list.errors) got.push_back(e.String());
  EXPECT_THAT(got, ElementsAre("a.go:2:9: m", "a.go:3:1: m", "a.go:3:2: a", "a.go:3:2: z",
                               "b.go:1:1: first of b"));
  EXPECT_EQ(list.Message(), "a.go:2:9: m (and 4 more errors)");
  ErrorList one;
  // Column 0 means that there is none, and it is left out of the text.
  one.Add(Position{"a.go", 1, 0}, "only");
  EXPECT_EQ(one.Message(), "a.go:1: only");
}

// Parts that are missing are left out: an empty name, a column of 0, or both numbers when the line
// is 0. With nothing left the text is a dash, but an error without a position prints its message
// alone.
TEST(PositionTest, String) {
  EXPECT_EQ((Position{"a.go", 3, 4}).String(), "a.go:3:4");
  EXPECT_EQ((Position{"a.go", 3, 0}).String(), "a.go:3");
  EXPECT_EQ((Position{"", 3, 4}).String(), "3:4");
  EXPECT_EQ((Position{"a.go", 0, 0}).String(), "a.go");
  EXPECT_EQ((Position{"", 0, 0}).String(), "-");
  EXPECT_EQ((Error{Position{}, "bare"}).String(), "bare");
}

TEST(PositionTest, LineTableAndEndOfFile) {
  std::string_view src = "ab\ncd\n";
  SourceFile file;
  file.name = "a.go";
  file.base = 20;
  file.size = static_cast<int64_t>(src.size());
  ErrorList errors;
  Arena arena;
  Scanner s;
  s.Init(&file, src, &errors, &arena);
  Pos pos;
  std::string_view lit;
  while (s.Scan(&pos, &lit) != Token::EOF_) {
  }
  // A line start at the very end of the file is not recorded.
  EXPECT_THAT(file.Lines(), ElementsAre(0, 3));
  EXPECT_EQ(file.PositionFor(pos).String(), "a.go:2:4");
  EXPECT_EQ(file.PositionFor(20 + 4).String(), "a.go:2:2");
  EXPECT_EQ(file.PositionFor(kNoPos).String(), "-");
  // One below the base of 20, so it lies outside the file and gives no position.
  EXPECT_EQ(file.PositionFor(19).String(), "-");
}

}  // namespace
}  // namespace gosyntax
