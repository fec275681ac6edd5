// Which requests the page server answers: the page's own Host names only,
// and no request that another site's page makes.
#include "collector/page_server.h"

#include <gtest/gtest.h>

namespace {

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
