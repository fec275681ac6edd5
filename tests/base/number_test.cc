// A decimal number in a range: digits only, and the range held however many
// digits the text has, up to the largest number there is.

#include "base/number.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(ParseDecimalTest, DigitsInTheRangeAndNothingElse) {
  struct Case {
    std::string text;
    uint64_t low, high;
    std::optional<uint64_t> want;  // nothing: refused
  } cases[] = {
      {"0", 0, 65535, 0},
      {"7113", 0, 65535, 7113},
      {"65535", 0, 65535, 65535},
      {"65536", 0, 65535, std::nullopt},
      {"99999", 0, 65535, std::nullopt},
      {"007", 0, 65535, 7},
      {"0000000000000000000000080", 0, 65535, 80},
      {"1", 1, 3600, 1},
      {"0", 1, 3600, std::nullopt},
      {"3601", 1, 3600, std::nullopt},
      // A digit above a small limit, alone and after others.
      {"7", 0, 5, std::nullopt},
      {"5", 0, 5, 5},
      {"15", 0, 15, 15},
      {"16", 0, 15, std::nullopt},
      // The edge of the number's width.
      {"18446744073709551615", 0, kMax, kMax},
      {"18446744073709551616", 0, kMax, std::nullopt},
      {"99999999999999999999999", 0, kMax, std::nullopt},
      {"9999999999999999999", 0, 9999999999999999999u, 9999999999999999999u},
      // Not decimal digits alone.
      {"", 0, kMax, std::nullopt},
      {"+1", 0, kMax, std::nullopt},
      {"-1", 0, kMax, std::nullopt},
      {" 1", 0, kMax, std::nullopt},
      {"1 ", 0, kMax, std::nullopt},
      {"0x10", 0, kMax, std::nullopt},
      {"1e3", 0, kMax, std::nullopt},
      {"http", 0, kMax, std::nullopt},
      {std::string("1\0", 2), 0, kMax, std::nullopt},
      {"\xd9\xa1", 0, kMax, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) {
    uint64_t value = 12345;
    bool read = ParseDecimal(c.text, c.low, c.high, &value);
    EXPECT_EQ(read, c.want.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(value, c.want.value_or(12345)) << '"' << c.text << '"';
    EXPECT_EQ(IsDecimal(c.text),
              !c.text.empty() && c.text.find_first_not_of("0123456789") == std::string::npos)
        << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace base
