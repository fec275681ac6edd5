// Reading the address that the collector listens on.

#include "collector/listen_address.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ListenAddress, TakesHostAndPortFrom0To65535AndNothingElse) {
  struct Good {
    std::string text, host;
    uint16_t port;
  };
  // The expected host has its brackets stripped, so "[::1]:7113" gives "::1". Leading zeros in a
  // port are accepted and read as decimal: "00080" is 80.
  const Good good[] = {
      {"127.0.0.1:0", "127.0.0.1", 0},
      {"localhost:65535", "localhost", 65535},
      {"[::1]:7113", "::1", 7113},
      {"0.0.0.0:00080", "0.0.0.0", 80},
      {"[::]:1", "::", 1},
      {"collector.internal:7113", "collector.internal", 7113},
  };
  for (const Good& g : good) {
    devcollector::ListenAddress address;
    std::string error;
    ASSERT_TRUE(devcollector::ParseListenAddress(g.text, &address, &error)) << g.text << error;
    EXPECT_EQ(address.host, g.host);
    EXPECT_EQ(address.port, g.port) << g.text;
  }
  const std::string port = "the port must be a number from 0 to 65535";
  struct Bad {
    std::string text, why;
  };
  // "::1:7113" is refused although its last colon could split it, since unbracketed it also reads
  // as an IPv6 address.
  const Bad bad[] = {
      {"127.0.0.1:99999", port},
      {"127.0.0.1:65536", port},
      {"127.0.0.1:123456", port},
      {"127.0.0.1:-1", port},
      {"127.0.0.1:+80", port},
      {"127.0.0.1:80x", port},
      {"127.0.0.1: 80", port},
      {"127.0.0.1:", port},
      {"127.0.0.1", "the port is missing"},
      {"", "the port is missing"},
      {":7113", "the host is missing"},
      {"[]:7113", "the host is missing"},
      {"::1:7113", "an IPv6 address goes in brackets, as in [::1]:7113"},
      {"[::1]", ""},
      {"[::1]7113", ""},
      {"[::1:7113", ""},
  };
  for (const Bad& b : bad) {
    devcollector::ListenAddress address;
    std::string error;
    EXPECT_FALSE(devcollector::ParseListenAddress(b.text, &address, &error)) << b.text;
    std::string expected = "\"" + b.text + "\" is not HOST:PORT";
    expected += b.why.empty() ? " ([IPV6]:PORT for an IPv6 address)" : ": " + b.why;
    EXPECT_EQ(error, expected);
  }
}

}  // namespace
