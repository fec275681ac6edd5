#include "base/text_case.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/texts.h"

namespace base {
namespace {

struct CaseRow {
  std::string in;
  std::string want;
};

class LowerSimpleTest : public testing::TestWithParam<CaseRow> {};

TEST_P(LowerSimpleTest, MapsEveryCharacter) {
  EXPECT_EQ(LowerSimple(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LowerSimpleTest,
    testing::Values(CaseRow{"", ""}, CaseRow{"CtxUser", "ctxuser"}, CaseRow{"KeyID", "keyid"},
                    CaseRow{"&{342 Config} 0xC0FFEE", "&{342 config} 0xc0ffee"},
                    // Beyond ASCII: Ä, Greek capital sigma (simple mapping: σ,
                    // never the final ς), Cyrillic Ж.
                    CaseRow{"CtxÄrger", "ctxärger"}, CaseRow{"ΣΟΦΟΣ", "σοφοσ"},
                    CaseRow{"ЖУРНАЛ", "журнал"},
                    // Simple one-to-one mapping: İ lowers to i alone, not i
                    // followed by a combining dot; the Kelvin sign to k.
                    CaseRow{"İ", "i"}, CaseRow{"\u212A", "k"},
                    // No locale: I is i, never the dotless ı.
                    CaseRow{"TITLE", "title"},
                    // Ill-formed bytes pass through unchanged, the rest is
                    // still lowered.
                    CaseRow{"A\xff"
                            "B\xc3"
                            "C",
                            "a\xff"
                            "b\xc3"
                            "c"},
                    CaseRow{"\xed\xa0\x80X", "\xed\xa0\x80x"}),
    [](const auto& info) { return testsupport::CaseName(info.param.in); });

class TitleWordsTest : public testing::TestWithParam<CaseRow> {};

TEST_P(TitleWordsTest, TitlesFirstLetterOfEachWord) {
  EXPECT_EQ(TitleWords(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TitleWordsTest,
    testing::Values(CaseRow{"", ""}, CaseRow{"string", "String"}, CaseRow{"int64", "Int64"},
                    CaseRow{"float64", "Float64"},
                    // A letter right after a digit is inside the word.
                    CaseRow{"x9y", "X9y"}, CaseRow{"9lives", "9lives"},
                    // Nothing is lowered.
                    CaseRow{"String", "String"}, CaseRow{"mIxEd", "MIxEd"},
                    // Renderings: brackets, blanks, "<", "&" separate; digits and "_"
                    // do not; the x of 0x stays lower case.
                    CaseRow{"&{57 <nil> string}", "&{57 <Nil> String}"},
                    CaseRow{"&{time Time}", "&{Time Time}"},
                    CaseRow{"&{342 string 0xc000123abc}", "&{342 String 0xc000123abc}"},
                    CaseRow{"&{342 0 3 int}", "&{342 0 3 Int}"},
                    CaseRow{"my_type.value", "My_type.Value"},
                    CaseRow{"a-b+c*d/e|f~g", "A-B+C*D/E|F~G"}, CaseRow{"a\tb\nc", "A\tB\nC"},
                    // Beyond ASCII letters take their simple title case and are never
                    // separators.
                    CaseRow{"äpfel über", "Äpfel Über"}, CaseRow{"aé", "Aé"}, CaseRow{"éa", "Éa"},
                    // The dz digraph has a title case of its own, distinct from its upper
                    // case.
                    CaseRow{"\u01C6emal", "\u01C5emal"},
                    // Beyond ASCII punctuation is not a separator, white space is.
                    CaseRow{"a\u00B7b", "A\u00B7b"}, CaseRow{"a\u2014b", "A\u2014b"},
                    CaseRow{"a\u00A0b", "A\u00A0B"}, CaseRow{"a\u3000b", "A\u3000B"},
                    CaseRow{"a\u2028b", "A\u2028B"},
                    // Not letters: a circled letter and a Roman numeral keep their form.
                    CaseRow{"\u24D0", "\u24D0"}, CaseRow{"\u2170", "\u2170"},
                    // Ill-formed bytes pass through and do not start a word.
                    CaseRow{"\xff"
                            "a b",
                            "\xff"
                            "a B"},
                    CaseRow{"a \xc3", "A \xc3"}),
    [](const auto& info) { return testsupport::CaseName(info.param.in); });

// Through the title case, a text and its TitleWords form come out alike,
// also for the letters whose title case lowers to another letter.
TEST(LowerOfTitleTest, TextAndItsTitledFormFoldAlike) {
  const char* texts[] = {"string", "&{Time Time}", "ſ", "ıd", "\u0345x", "Ǆ ǅ ǆ", "a\xff\x62"};
  for (const char* text : texts) {
    std::string folded, titled;
    AppendLowerOfTitle(folded, text);
    AppendLowerOfTitle(titled, TitleWords(text));
    EXPECT_EQ(folded, titled) << text;
  }
  std::string out = "kept ";
  AppendLowerOfTitle(out, "ſ ı STRING");
  EXPECT_EQ(out, "kept s i string");
}

TEST(AsciiCaseTest, OnlyAsciiLettersChangeOrCompareAlike) {
  EXPECT_EQ(LowerAscii("Int64 LOCALHOST.Example"), "int64 localhost.example");
  EXPECT_EQ(LowerAscii("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // \u00c9 stays
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"String", "string", true},
      {"INT64", "Int64", true},
      {"", "", true},
      {"Int", "Int8", false},
      {"Bool", "Boo1", false},
      {"\xc3\x89", "\xc3\xa9", false},  // \u00c9 and \u00e9: not ASCII
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace base
