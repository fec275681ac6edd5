// Quoted text: what prints stays as it is, everything else is escaped, so
// the quoted form never carries a control byte or an invisible character.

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

}  // namespace
}  // namespace base
