// Where a request's head ends, and how its lines are counted, whether it
// comes whole or a byte at a time.
#include "collector/page_connections.h"

#include <gtest/gtest.h>

namespace {

TEST(HeadEnd, AfterTheEmptyLineAndNotBefore) {
  struct Case {
    std::string bytes;
    size_t end;
    size_t lines;
  } cases[] = {
      {"", 0, 0},
      {"GET / HTTP/1.1\r\n", 0, 1},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0, 2},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27, 2},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", 27, 2},  // the next request waits
      {"GET / HTTP/1.1\r\n\r\n", 18, 1},
      {"GET / HTTP/1.1\nHost: a\n\n", 0, 3},  // lines end with CRLF
      {std::string(10, 'x') + "\r\n" + std::string(200, '\n'), 0, 201},
  };
  for (const Case& c : cases) {
    size_t scanned = 0, lines = 0;
    EXPECT_EQ(devcollector::HeadEnd(c.bytes, &scanned, &lines), c.end) << c.bytes;
    EXPECT_EQ(lines, c.lines) << c.bytes;
    // The same bytes one at a time: the end found once, where it is.
    scanned = lines = 0;
    size_t end = 0;
    for (size_t n = 1; n <= c.bytes.size() && end == 0; ++n)
      end = devcollector::HeadEnd(std::string_view(c.bytes).substr(0, n), &scanned, &lines);
    EXPECT_EQ(end, c.end) << c.bytes;
    EXPECT_EQ(lines, c.lines) << c.bytes;
  }
}

}  // namespace
