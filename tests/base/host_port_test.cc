// HOST:PORT split as addresses are written, with and without brackets and a
// port; what splits at no single place is refused.

#include "base/host_port.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SplitHostPortTest, FormsAndWhatTheySplitInto) {
  struct Case {
    std::string text;
    std::string host, port;
    bool bracketed, has_port;
  } cases[] = {
      {"localhost:7113", "localhost", "7113", false, true},
      {"127.0.0.1:http", "127.0.0.1", "http", false, true},
      {":7113", "", "7113", false, true},
      {"host:", "host", "", false, true},
      {":", "", "", false, true},
      {"localhost", "localhost", "", false, false},
      {"", "", "", false, false},
      {"[::1]:7113", "::1", "7113", true, true},
      {"[fe80::1%eth0]:7113", "fe80::1%eth0", "7113", true, true},
      {"[::1]:", "::1", "", true, true},
      {"[::1]", "::1", "", true, false},
      {"[]:80", "", "80", true, true},
      // The port is all that follows the host's colon.
      {"[::1]:1:2", "::1", "1:2", true, true},
      {"a]:1", "a]", "1", false, true},
  };
  for (const Case& c : cases) {
    HostPort split;
    ASSERT_TRUE(SplitHostPort(c.text, &split)) << c.text;
    EXPECT_EQ(split.host, c.host) << c.text;
    EXPECT_EQ(split.port, c.port) << c.text;
    EXPECT_EQ(split.bracketed, c.bracketed) << c.text;
    EXPECT_EQ(split.has_port, c.has_port) << c.text;
  }
}

TEST(SplitHostPortTest, RefusesWhatSplitsAtNoSinglePlace) {
  for (std::string text : {"[::1", "[", "[::1]x", "[::1]7113", "::1", "fe80::1:7113", "a:b:c"}) {
    HostPort split{"kept", "kept", true, true};
    EXPECT_FALSE(SplitHostPort(text, &split)) << text;
    EXPECT_EQ(split.host, "kept") << text;
    EXPECT_EQ(split.port, "kept") << text;
  }
}

}  // namespace
}  // namespace base
