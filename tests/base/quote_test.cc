// Quoted text, and text with its controls escaped: what shows stays as it
// is, everything else is escaped, so that neither form carries a control
// byte or an invisible character.

#include "base/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteTest, PrintableTextStaysAndTheRestIsEscaped) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", "\"\""},
      {"user logged in", "\"user logged in\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x1b[2J\x7f", 6), "\"\\x00\\x1b[2J\\x7f\""},
      {"\u009b31m", "\"\\u009b31m\""},          // C1 control (CSI)
      {"a\u00a0b", "\"a\\u00a0b\""},            // no-break space
      {"\u202eevil", "\"\\u202eevil\""},        // right-to-left override
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},  // language tag
      {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},
      {"\xFFz\xC3", "\"\\xffz\\xc3\""},  // not UTF-8
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
    std::string out = "x=";
    AppendQuoted(out, c.text);
    EXPECT_EQ(out, "x=" + c.quoted);
  }
}

TEST(QuoteTest, NoByteBelowSpaceOrDeleteSurvives) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string quoted = Quote(all);
  for (char c : quoted) {
    unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7f) << int(u);
  }
}

TEST(EscapeControlsTest, WhatShowsStaysAndTheRestIsEscaped) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"sub/../missing.go", "sub/../missing.go"},
      {"say \"hi\" \\ back", "say \"hi\" \\ back"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
      {"a\u00a0b\u3000c", "a\u00a0b\u3000c"},  // spaces of other scripts show
      // A type text that another client registered: a line of its own for a
      // CI runner, a terminal title, and the bell that ends it.
      {"Bool\n::error file=main.go,line=1::forged\n\x1b]0;owned\x07",
       "Bool\\n::error file=main.go,line=1::forged\\n\\x1b]0;owned\\a"},
      {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
      {"\u009b31m", "\\u009b31m"},          // C1 control (CSI)
      {"\u202eevil", "\\u202eevil"},        // right-to-left override
      {"a\u2028b", "a\\u2028b"},            // line separator
      {"\xEF\xBB\xBFx", "\\ufeffx"},        // byte order mark
      {"\xF3\xA0\x80\x81", "\\U000e0001"},  // language tag
      {"\xFFz\xC3", "\\xffz\\xc3"},         // not UTF-8
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a surrogate's encoding
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},     // U+FFFD itself shows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << Quote(c.text);
    std::string out = "x=";
    AppendEscapingControls(out, c.text);
    EXPECT_EQ(out, "x=" + c.escaped);
    // Escaping what is escaped changes nothing: a message that holds an
    // escaped part can be escaped whole.
    EXPECT_EQ(EscapeControls(c.escaped), c.escaped) << Quote(c.text);
  }
}

TEST(EscapeControlsTest, NoControlByteSurvives) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // And the C1 controls as characters: none may stay a two-byte sequence.
  for (int c = 0x80; c < 0xa0; ++c) {
    all.push_back(static_cast<char>(0xc2));
    all.push_back(static_cast<char>(c));
  }
  std::string escaped = EscapeControls(all);
  for (size_t i = 0; i < escaped.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(escaped[i]);
    EXPECT_TRUE(u >= 0x20 && u != 0x7f) << i << ": " << int(u);
    if (u == 0xc2 && i + 1 < escaped.size()) {
      EXPECT_GE(static_cast<unsigned char>(escaped[i + 1]), 0xa0) << i;
    }
  }
  EXPECT_EQ(EscapeControls(escaped), escaped);
}

}  // namespace
}  // namespace base
