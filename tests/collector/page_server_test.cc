// The page server's reading of request heads before the HTTP library takes
// them.
#include "collector/page_server.h"

#include <gtest/gtest.h>

namespace {

TEST(EncodeInnerQuestionMarks, TakesARawQuestionMarkInAQueryValueAsPartOfIt) {
  struct Case {
    const char* head;
    const char* taken;
  } const cases[] = {
      {"GET /?q=why? HTTP/1.1\r\nHost: x\r\n\r\n", "GET /?q=why%3F HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"GET /api/records?q=a?b&level=error?x HTTP/1.1\r\n\r\n",
       "GET /api/records?q=a%3Fb&level=error%3Fx HTTP/1.1\r\n\r\n"},
      {"GET /??? HTTP/1.1\r\n\r\n", "GET /?%3F%3F HTTP/1.1\r\n\r\n"},
      // Nothing to do: one '?', none, or one only in a header.
      {"GET /api/records?q=a HTTP/1.1\r\n\r\n", "GET /api/records?q=a HTTP/1.1\r\n\r\n"},
      {"GET / HTTP/1.1\r\nReferer: /?a?b\r\n\r\n", "GET / HTTP/1.1\r\nReferer: /?a?b\r\n\r\n"},
      // Not a whole request line: the library answers it as it does.
      {"GET /?a?b", "GET /?a?b"},
      {"GET\r\n\r\n", "GET\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string head = c.head;
    devcollector::EncodeInnerQuestionMarks(&head);
    EXPECT_EQ(head, c.taken) << c.head;
  }
}

}  // namespace
