// Text as Go sees it: decoding with malformed bytes one byte wide, encoding
// with U+FFFD for what is no scalar value, the character classes of a given
// Unicode version, the escape sequences of literals and the value of a
// string literal.

#include "base/text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base {
namespace {

// The width tells apart two results that both read kRuneError: 3 for a well-formed U+FFFD in the
// input, 1 for a byte that does not decode, so a caller that advances by the width skips just that
// byte and tries again at the next. A good sequence joins its payload bits: E2 82 AC gives 0x2000
// + 0x80 + 0x2C = 0x20AC. Bytes after the first character are ignored, as the "tail" row shows.
TEST(DecodeRuneTest, ShortestFormsDecodeAndAnythingElseIsOneBadByte) {
  struct Case {
    std::string bytes;
    int32_t rune;
    int width;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\xAB\xA0", 0x1FAE0, 4},
      {"\xEF\xBF\xBD", kRuneError, 3},  // an encoded U+FFFD is three bytes wide
      {std::string("\0", 1), 0, 1},
      {"\xC3\xA9tail", 0xE9, 2},
      {"\xC0\x80", kRuneError, 1},          // overlong
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // beyond U+10FFFF
      {"\xE2\x82", kRuneError, 1},          // cut short
      {"\xE2\x82x", kRuneError, 1},
      {"\x80", kRuneError, 1},
      {"\xFF", kRuneError, 1},
  };
  for (const Case& c : cases) {
    // No row expects 0, so a call that leaves the width unset fails here.
    int width = 0;
    EXPECT_EQ(DecodeRune(c.bytes, &width), c.rune) << c.bytes;
    EXPECT_EQ(width, c.width) << c.bytes;
  }
}

TEST(IsValidUtf8Test, ShortestFormsOfScalarValuesOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 11), true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xAB\xA0", true},
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"ok\xC0\x80", false},        // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"cut \xE2\x82", false},      // cut short at the end
      {"\xE2\x82x", false},
      {"\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

// The reference: ICU's decoder, a character at a time, which refuses
// overlong forms, surrogates and what lies past U+10FFFF.
bool IcuSaysValid(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 r;
    U8_NEXT(p, i, n, r);
    if (r < 0) return false;
  }
  return true;
}

// `bytes` with `before` and `after` ASCII letters around it, so that the
// eight-byte steps over ASCII end at every place in and around it.
std::string Padded(std::string_view bytes, int before, int after) {
  return std::string(static_cast<size_t>(before), 'a') + std::string(bytes) +
         std::string(static_cast<size_t>(after), 'z');
}

TEST(IsValidUtf8Test, AgreesWithIcuOnEverySequenceOfUpToThreeBytes) {
  std::string s(3, '\0');
  for (int a = 0; a < 256; a++) {
    s[0] = static_cast<char>(a);
    ASSERT_EQ(IsValidUtf8(s.substr(0, 1)), IcuSaysValid(s.substr(0, 1))) << a;
    for (int b = 0; b < 256; b++) {
      s[1] = static_cast<char>(b);
      for (int before = 0; before <= 9; before++) {
        std::string two = Padded(s.substr(0, 2), before, 9 - before);
        ASSERT_EQ(IsValidUtf8(two), IcuSaysValid(two)) << a << " " << b << " at " << before;
      }
      // ASCII leads make nothing new of three bytes that two did not.
      if (a < 0x80) continue;
      for (int c = 0; c < 256; c++) {
        s[2] = static_cast<char>(c);
        ASSERT_EQ(IsValidUtf8(s), IcuSaysValid(s)) << a << " " << b << " " << c;
      }
    }
  }
}

TEST(IsValidUtf8Test, AgreesWithIcuOnFourByteSequencesAtEveryPlace) {
  // Each continuation byte at the edges of the ranges that the lead bytes
  // allow, and outside them.
  const uint8_t kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  for (int lead = 0xC0; lead < 0x100; lead++) {
    for (uint8_t b : kEdges) {
      for (uint8_t c : kEdges) {
        for (uint8_t d : kEdges) {
          const char four[] = {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                               static_cast<char>(d)};
          // Whole, and cut short after each of its bytes, at the end of the
          // text and before more of it.
          for (size_t length = 1; length <= 4; length++) {
            for (int before = 0; before <= 9; before++) {
              for (int after : {0, 1, 8}) {
                std::string s = Padded(std::string_view(four, length), before, after);
                ASSERT_EQ(IsValidUtf8(s), IcuSaysValid(s))
                    << testing::PrintToString(s) << " at " << before;
              }
            }
          }
        }
      }
    }
  }
}

TEST(IsValidUtf8Test, AgreesWithIcuOnMostlyAsciiText) {
  // Names with the odd character, the form real texts take.
  std::mt19937 draw(33);
  for (int i = 0; i < 200000; i++) {
    std::string s(draw() % 40, 'x');
    for (char& c : s) {
      uint32_t r = draw();
      c = static_cast<char>(r % 8 == 0 ? (r >> 8) | 0x80 : 'a' + r % 26);
    }
    ASSERT_EQ(IsValidUtf8(s), IcuSaysValid(s)) << testing::PrintToString(s);
  }
}

TEST(HexDigitValueTest, DigitsOfEitherCaseAndNothingElse) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'7', 7},   {'9', 9},     {'a', 10},    {'f', 15},    {'A', 10}, {'F', 15},
      {'/', -1}, {':', -1},  {'@', -1},    {'G', -1},    {'`', -1},    {'g', -1}, {'x', -1},
      {' ', -1}, {'\0', -1}, {'\x80', -1}, {'\xB0', -1}, {'\xFF', -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << static_cast<int>(c.c);
}

// The rune is signed and need not be a code point: the surrogate 0xD800, 0x110000 just past the
// last code point, and -1 come out as the three bytes of U+FFFD.
TEST(AppendRuneTest, EncodesScalarValuesAndReplacesTheRest) {
  struct Case {
    int32_t rune;
    std::string bytes;
  } cases[] = {
      {'A', "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {-1, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that the encoding is added after what the string already holds.
    std::string out = "x";
    AppendRune(out, c.rune);
    EXPECT_EQ(out, "x" + c.bytes) << c.rune;
  }
}

// Print and graphic part ways at spaces other than ' ': U+00A0 and U+3000 are graphic but not
// printable. U+1FAE0 has two rows, and the version passed in is what turns both answers from false
// to true.
TEST(CharacterClassTest, PrintAndGraphicFollowTheVersion) {
  constexpr UnicodeVersion kUnicode14 = {14, 0};
  struct Case {
    int32_t rune;
    UnicodeVersion version;
    bool print;
    bool graphic;
  } cases[] = {
      {' ', kGoUnicode, true, true},       {'a', kGoUnicode, true, true},
      {0xE9, kGoUnicode, true, true},      {0x0301, kGoUnicode, true, true},  // combining mark
      {0x00A0, kGoUnicode, false, true},                                      // no-break space
      {0x3000, kGoUnicode, false, true},                                      // ideographic space
      {'\t', kGoUnicode, false, false},    {0x7F, kGoUnicode, false, false},
      {0x200B, kGoUnicode, false, false},   // format character
      {0x0378, kGoUnicode, false, false},   // unassigned
      {0x1FAE0, kGoUnicode, false, false},  // assigned by Unicode 14
      {0x1FAE0, kUnicode14, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrint(c.rune, c.version), c.print) << std::hex << c.rune;
    EXPECT_EQ(IsGraphic(c.rune, c.version), c.graphic) << std::hex << c.rune;
  }
  EXPECT_TRUE(AssignedBy(0x1F600, kGoUnicode));
  EXPECT_FALSE(AssignedBy(0x1FAE0, kGoUnicode));
}

// On a fault the result still describes the digits read before it. "18" stops at the 8, which is
// no octal digit, with value 1 and length 1; "400" is complete, but 4 * 64 = 256 does not fit a
// byte, hence kInvalidCodePoint with length 3.
TEST(DecodeEscapeTest, EverySequenceAndEveryFault) {
  struct Case {
    const char* text;  // after the backslash
    char quote;
    Escape::Status status;
    uint32_t value;
    // True for octal and x escapes, which give a raw byte, even where they fail; false for u and
    // U, which give a character.
    bool is_byte;
    // Counted from the character after the backslash, the x, u or U included: "x4g" gives 2.
    size_t length;
  } cases[] = {
      {"n", '"', Escape::kOk, '\n', false, 1},
      {"\\", '"', Escape::kOk, '\\', false, 1},
      {"\"", '"', Escape::kOk, '"', false, 1},
      {"'", '\'', Escape::kOk, '\'', false, 1},
      {"'", '"', Escape::kUnknown, 0, false, 0},
      {"\"", '\'', Escape::kUnknown, 0, false, 0},
      {"q", '"', Escape::kUnknown, 0, false, 0},
      {"8", '"', Escape::kUnknown, 0, false, 0},
      {"101tail", '"', Escape::kOk, 'A', true, 3},
      {"377", '"', Escape::kOk, 255, true, 3},
      {"400", '"', Escape::kInvalidCodePoint, 256, true, 3},
      {"xfF", '"', Escape::kOk, 255, true, 3},
      {"u00e9", '"', Escape::kOk, 0xE9, false, 5},
      {"U0001F600", '"', Escape::kOk, 0x1F600, false, 9},
      {"uD800", '"', Escape::kInvalidCodePoint, 0xD800, false, 5},
      {"U00110000", '"', Escape::kInvalidCodePoint, 0x110000, false, 9},
      {"", '"', Escape::kNotTerminated, 0, false, 0},
      {"x4", '"', Escape::kNotTerminated, 4, true, 2},
      {"12", '"', Escape::kNotTerminated, 10, true, 2},
      {"x4g", '"', Escape::kBadDigit, 4, true, 2},
      {"u12\"", '"', Escape::kBadDigit, 0x12, false, 3},
      {"18", '"', Escape::kBadDigit, 1, true, 1},
  };
  for (const Case& c : cases) {
    Escape e = DecodeEscape(c.text, c.quote);
    EXPECT_EQ(e.status, c.status) << c.text;
    // An unknown escape is held to its status and a length of 0; its value and is_byte are left
    // open.
    if (e.status != Escape::kUnknown) {
      EXPECT_EQ(e.value, c.value) << c.text;
      EXPECT_EQ(e.is_byte, c.is_byte) << c.text;
    }
    EXPECT_EQ(e.length, c.length) << c.text;
  }
}

TEST(UnquoteStringTest, ValuesOfWellFormedLiteralsAndNothingForTheRest) {
  struct Case {
    std::string literal;
    bool ok;
    std::string value;
  } cases[] = {
      {R"("fmt")", true, "fmt"},
      {R"("")", true, ""},
      {R"("a\tb\"c\\")", true, "a\tb\"c\\"},
      {R"("\101\x42\u00e9\U0001F600")", true, "AB\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("\xff\377")", true, "\xFF\xFF"},  // byte escapes give bytes, not characters
      {"`a\r\nb\\n`", true, "a\nb\\n"},     // raw: carriage returns go, escapes stay
      {"``", true, ""},
      {R"("\'")", false, ""},  // a rune literal's escape
      {R"("\q")", false, ""},
      {R"("\uD800")", false, ""},
      {R"("\x4")", false, ""},
      {R"("a"b")", false, ""},
      {"\"a\nb\"", false, ""},
      {R"("abc)", false, ""},
      {R"(")", false, ""},
      {"`a`b`", false, ""},
      {"'a'", false, ""},  // a rune literal
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // A leftover that must be gone after success, also where the literal is empty. After a failure
    // the content is not checked, so callers should not rely on it.
    std::string value = "stale";
    EXPECT_EQ(UnquoteString(c.literal, &value), c.ok) << c.literal;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.literal;
    }
  }
}

}  // namespace
}  // namespace base
