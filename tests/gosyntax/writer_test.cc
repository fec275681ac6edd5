// The cursor writer: what is written lands after what the string held, in
// order, also when a piece outgrows the room made ahead, and the string is
// cut back to the cursor when the writer goes.

#include "gosyntax/writer.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/case_names.h"

namespace gosyntax {
namespace {

struct WriteCase {
  const char* name;
  std::function<void(Writer&)> write;
  // What the calls in `write` must add to the string, without the text held before.
  std::string written;
};

class WriterTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriterTest, WritesAfterWhatTheStringHeld) {
  const WriteCase& c = GetParam();
  std::string out = "held:";
  {
    // The writer lives in its own scope because the string is cut to the cursor only when the
    // writer goes; `out` is compared after that.
    Writer w(out);
    c.write(w);
    // Used counts from the start of the string, so the 5 characters of "held:" are included:
    // writing "&{a b}" gives 5 + 6 = 11.
    EXPECT_EQ(w.Used(), 5 + c.written.size());
  }
  EXPECT_EQ(out, "held:" + c.written);
}

// Expected by both the single-piece case and the one that writes 1000 separate characters, so the
// two ways of growing must end in the same string.
const std::string kLong(1000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, WriterTest,
    ::testing::Values(WriteCase{"nothing", [](Writer&) {}, ""},
                      WriteCase{"chars_and_bytes",
                                [](Writer& w) {
                                  w.Char('&');
                                  w.Bytes("{a b}");
                                },
                                "&{a b}"},
                      WriteCase{"decimals",
                                [](Writer& w) {
                                  // Zero still needs one digit; a loop that stops once the value
                                  // reaches zero would write nothing.
                                  w.Decimal(0);
                                  w.Char(' ');
                                  w.Decimal(342);
                                  w.Char(' ');
                                  // The longest decimal, 19 digits and a sign. Its magnitude does
                                  // not fit in int64_t, so negating it as a signed value would
                                  // overflow.
                                  w.Decimal(std::numeric_limits<int64_t>::min());
                                },
                                "0 342 -9223372036854775808"},
                      WriteCase{"hex_without_leading_zeros",
                                [](Writer& w) {
                                  // Ten digits, lower case and without a 0x prefix; the maximum
                                  // below fills all 16 digits.
                                  w.Hex(0xc000123abc);
                                  w.Char(' ');
                                  w.Hex(std::numeric_limits<uint64_t>::max());
                                },
                                "c000123abc ffffffffffffffff"},
                      WriteCase{"uint32_lowest_byte_first", [](Writer& w) { w.Uint32(0x04030201); },
                                std::string("\x01\x02\x03\x04", 4)},
                      // Far past the room made ahead, in one piece and in many.
                      WriteCase{"one_long_piece", [](Writer& w) { w.Bytes(kLong); }, kLong},
                      WriteCase{"many_small_pieces",
                                [](Writer& w) {
                                  for (int i = 0; i < 1000; i++) w.Char('x');
                                },
                                kLong},
                      WriteCase{"numbers_across_growth",
                                [](Writer& w) {
                                  // Ten digits a call, 1000 characters in all, so the room has to
                                  // grow between or around whole numbers rather than single
                                  // characters.
                                  for (int i = 0; i < 100; i++) w.Decimal(1234567890);
                                },
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 100; i++) s += "1234567890";
                                  return s;
                                }()}),
    testsupport::CaseNamesBy<&WriteCase::name>());

// The second writer starts at the string's end, so this holds only if the first one cut off its
// unused room when it went; otherwise that room would stand between "first" and " 2". It also
// covers a string that starts empty.
TEST(WriterTest, ANewWriterGoesOnWhereTheLastStopped) {
  std::string out;
  {
    Writer w(out);
    w.Bytes("first");
  }
  {
    Writer w(out);
    w.Char(' ');
    w.Decimal(2);
  }
  EXPECT_EQ(out, "first 2");
}

}  // namespace
}  // namespace gosyntax
