// Collector addresses as the `host` option writes them: what each form
// names, and what names no collector at all.
#include "client/target.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using client::Network;

TEST(ParseTarget, FormsAndWhatTheyName) {
  struct Case {
    std::string text;
    Network network;
    std::string host, port, path, authority;
    // Defaulted so that only the two rows that stay unsplit have to spell it out.
    bool unsplittable = false;
  };
  const Case cases[] = {
      {"localhost:7113", Network::kTcp, "localhost", "7113", "", "localhost:7113"},
      {"10.0.0.1:http", Network::kTcp, "10.0.0.1", "http", "", "10.0.0.1:http"},
      {":7113", Network::kTcp, "", "7113", "", ":7113"},
      {"[::1]:7113", Network::kTcp, "::1", "7113", "", "[::1]:7113"},
      {"[fe80::1%eth0]:7113", Network::kTcp, "fe80::1%eth0", "7113", "", "[fe80::1%eth0]:7113"},
      {"dns:///collector:7113", Network::kTcp, "collector", "7113", "", "collector:7113"},
      {"passthrough:///[::1]:1", Network::kTcp, "::1", "1", "", "[::1]:1"},
      // A scheme counts only in the URI form.
      {"dns:7113", Network::kTcp, "dns", "7113", "", "dns:7113"},
      {"http:80", Network::kTcp, "http", "80", "", "http:80"},
      {"unix:run/c.sock", Network::kUnix, "", "", "run/c.sock", "localhost"},
      {"unix:///run/c.sock", Network::kUnix, "", "", "/run/c.sock", "localhost"},
      // Not split, but still an address: the attempt reports it unusable.
      {"[::1", Network::kTcp, "", "", "", "[::1", true},
      {"[::1]x", Network::kTcp, "", "", "", "[::1]x", true},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so a field the parser leaves unset cannot pass on the value of the
    // row before.
    client::Target target;
    std::string error;
    // A refused row ends the test here, since the fields of its target would tell nothing; the
    // checks below let the remaining rows run.
    ASSERT_TRUE(client::ParseTarget(c.text, &target, &error)) << c.text << ": " << error;
    EXPECT_EQ(target.network, c.network) << c.text;
    EXPECT_EQ(target.host, c.host) << c.text;
    EXPECT_EQ(target.port, c.port) << c.text;
    EXPECT_EQ(target.path, c.path) << c.text;
    EXPECT_EQ(target.authority, c.authority) << c.text;
    EXPECT_EQ(target.unsplittable, c.unsplittable) << c.text;
  }
}

// Here the parser must return false and explain itself. The message quotes the whole text given,
// with control characters escaped, and then names one reason.
TEST(ParseTarget, RefusesTextsThatNameNoCollector) {
  struct Case {
    // A std::string can hold the NUL row at its full four bytes; a plain literal converted to a
    // string would end before the NUL.
    std::string target, error;
  };
  // Offsets count bytes from zero: in "host\n:1" four bytes precede the newline, hence 4. The port
  // +4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits and must still be out of range.
  const Case cases[] = {
      {"host\n:1",
       R"(invalid collector address "host\n:1": control character 0x0A at byte offset 4)"},
      {"\x7f:7113",
       R"(invalid collector address "\x7f:7113": control character 0x7F at byte offset 0)"},
      {std::string("x:1\0", 4),
       R"(invalid collector address "x:1\x00": control character 0x00 at byte offset 3)"},
      {"", R"(invalid collector address "": empty)"},
      {"localhost", R"(invalid collector address "localhost": missing port)"},
      {"127.0.0.1:", R"(invalid collector address "127.0.0.1:": missing port)"},
      {"[::1]", R"(invalid collector address "[::1]": missing port)"},
      {"::1", R"(invalid collector address "::1": missing port)"},
      {"127.0.0.1:99999", R"(invalid collector address "127.0.0.1:99999": port out of range)"},
      {"[::1]:+4294967297", R"(invalid collector address "[::1]:+4294967297": port out of range)"},
      {"dns:///localhost", R"(invalid collector address "dns:///localhost": missing port)"},
      {"dns://8.8.8.8/localhost:7113",
       R"(invalid collector address "dns://8.8.8.8/localhost:7113": naming a name server is not supported)"},
      {"unix:", R"(invalid collector address "unix:": missing socket path)"},
      {"unix:///", R"(invalid collector address "unix:///": missing socket path)"},
      {"unix://host/run/c.sock",
       R"(invalid collector address "unix://host/run/c.sock": a unix socket address names no host)"},
      // A URL where the address belongs, with a port or without one.
      {"http://127.0.0.1:7113",
       R"(invalid collector address "http://127.0.0.1:7113": a URL scheme (http://) where HOST:PORT belongs)"},
      {"https://collector.example:443",
       R"(invalid collector address "https://collector.example:443": a URL scheme (https://) where HOST:PORT belongs)"},
      {"grpc://collector",
       R"(invalid collector address "grpc://collector": a URL scheme (grpc://) where HOST:PORT belongs)"},
      {"HTTP://[::1]:7113/",
       R"(invalid collector address "HTTP://[::1]:7113/": a URL scheme (HTTP://) where HOST:PORT belongs)"},
  };
  for (const Case& c : cases) {
    std::string error;
    client::Target target;
    EXPECT_FALSE(client::ParseTarget(c.target, &target, &error)) << c.target;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
