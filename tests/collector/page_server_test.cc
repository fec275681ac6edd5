// The page server's reading of request heads before the HTTP library takes
// them, and which requests it answers: the page's own Host names only, and
// no request that another site's page makes.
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

TEST(ForeignRequest, AnotherSitesRequestsAndOriginsAreRefused) {
  struct Case {
    const char* site;
    const char* origin;
    bool foreign;
  } cases[] = {
      {"", "", false},  // not a browser's, or one that says nothing
      {"same-origin", "", false},
      {"none", "", false},  // typed in, or a bookmark
      {"same-origin", "http://127.0.0.1:7114", false},
      {"", "HTTP://127.0.0.1:7114", false},
      {"cross-site", "", true},
      {"Cross-Site", "", true},
      {"same-site", "", true},  // another port of the same host
      {"", "http://evil.example", true},
      {"", "null", true},
      {"", "http://127.0.0.1:7115", true},
      {"", "https://127.0.0.1:7114", true},
      {"same-origin", "http://localhost:7114", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(devcollector::ForeignRequest(c.site, c.origin, "127.0.0.1:7114"), c.foreign)
        << c.site << " " << c.origin;
}

TEST(AllowedHost, ThePagesOwnHostAndLoopbackNamesOnly) {
  struct Case {
    const char* host;
    const char* page_host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:7114", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"localhost:7114", "127.0.0.1", true},
      {"LocalHost:7114", "127.0.0.1", true},
      {"localhost.:7114", "127.0.0.1", true},
      {"app.localhost:7114", "127.0.0.1", true},
      {"127.5.6.7:80", "127.0.0.1", true},
      {"[::1]:7114", "::1", true},
      {"[::1]:7114", "127.0.0.1", true},
      {"dev-box.example:7114", "dev-box.example", true},  // named with --ui
      {"DEV-BOX.example:7114", "dev-box.example", true},
      {"10.0.0.5:7114", "10.0.0.5", true},
      {"evil.example:7114", "127.0.0.1", false},  // a rebound name
      {"localhost.evil.example:7114", "127.0.0.1", false},
      {"evillocalhost:7114", "127.0.0.1", false},
      {"128.0.0.1:7114", "127.0.0.1", false},
      {"[::2]:7114", "127.0.0.1", false},
      {"[::1:7114", "127.0.0.1", false},
      {"", "127.0.0.1", false},  // no Host at all
      {":7114", "127.0.0.1", false},
      // Not a host and a port, whatever the name in it: a Host header that
      // a browser never sends.
      {"[::1]x", "127.0.0.1", false},
      {"[::1]7114", "127.0.0.1", false},
      {"localhost:7114:7114", "127.0.0.1", false},
      {"::1:7114", "127.0.0.1", false},
      {"10.0.0.6:7114", "10.0.0.5", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(devcollector::AllowedHost(c.host, c.page_host), c.allowed) << c.host;
}

}  // namespace
