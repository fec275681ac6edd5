// Reaching the collector's socket: the addresses a target resolves to, the
// nonblocking connect, and the failure text of each step as it names the
// address ("dial tcp 127.0.0.1:7113: connect: connection refused").
#include "client/dial.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sanitizers.h"
#include "client/target.h"
#include "tests/support/closed_address.h"

namespace {

using client::DialAddress;
using client::Target;

Target Parsed(const std::string& text) {
  Target target;
  std::string error;
  EXPECT_TRUE(client::ParseTarget(text, &target, &error)) << text << ": " << error;
  return target;
}

// The failure of dialing `text`'s first address: resolution, the connect
// begun, then its outcome once the socket says. "" when it stands.
std::string DialFailure(const std::string& text) {
  Target target = Parsed(text);
  std::string error;
  std::vector<DialAddress> addresses = client::ResolveTarget(target, &error);
  if (addresses.empty()) return error;
  int fd = client::BeginConnect(addresses[0], target.network, &error);
  if (fd < 0) return error;
  pollfd ready{fd, POLLOUT, 0};
  EXPECT_EQ(poll(&ready, 1, 10000), 1) << text;
  error = client::FinishConnect(fd, addresses[0], target.network);
  close(fd);
  return error;
}

TEST(ResolveTarget, AddressesAsFailuresNameThem) {
  struct Case {
    std::string target;
    std::vector<std::string> names;
  };
  std::string closed = testsupport::ClosedAddress();
  std::string port = closed.substr(closed.rfind(':') + 1);
  const Case cases[] = {
      {"127.0.0.1:" + port, {"127.0.0.1:" + port}},
      {"dns:///127.0.0.1:" + port, {"127.0.0.1:" + port}},
      {"[::1]:7113", {"[::1]:7113"}},
      {"[::1%1]:7113", {"[::1%lo]:7113"}},
      {"unix:/run/collector.sock", {"/run/collector.sock"}},
  };
  for (const Case& c : cases) {
    std::string error;
    std::vector<DialAddress> addresses = client::ResolveTarget(Parsed(c.target), &error);
    EXPECT_EQ(error, "") << c.target;
    std::vector<std::string> names;
    for (const DialAddress& address : addresses) names.push_back(address.name);
    EXPECT_EQ(names, c.names) << c.target;
  }
  // Without a host, the local host's addresses, named by their port alone.
  std::string error;
  std::vector<DialAddress> local = client::ResolveTarget(Parsed(":" + port), &error);
  ASSERT_FALSE(local.empty()) << error;
  for (const DialAddress& address : local) EXPECT_EQ(address.name, ":" + port);
}

TEST(Dial, FailuresOfEachStep) {
  std::string closed = testsupport::ClosedAddress(AF_INET6);
  if (closed.empty()) GTEST_SKIP() << "no IPv6 loopback here";
  std::string p = closed.substr(closed.rfind(':') + 1);
  std::string closed4 = testsupport::ClosedAddress();
  struct Case {
    std::string target, failure;
  };
  const Case cases[] = {
      {closed4, "dial tcp " + closed4 + ": connect: connection refused"},
      {"[::1]:" + p, "dial tcp [::1]:" + p + ": connect: connection refused"},
      {"[::1%lo]:" + p, "dial tcp [::1%lo]:" + p + ": connect: connection refused"},
      {"dns:///[::1]:" + p, "dial tcp [::1]:" + p + ": connect: connection refused"},
      {"passthrough:///[::1]:" + p, "dial tcp [::1]:" + p + ": connect: connection refused"},
      {"unix:/nonexistent/collector.sock",
       "dial unix /nonexistent/collector.sock: connect: no such file or directory"},
      // Each fails in the system resolver without asking a name server.
      {"127.0.0.1:nosuchservice",
       "dial tcp: lookup tcp/nosuchservice: servname not supported for ai_socktype"},
      // "?" and "%" are part of the port, not URI syntax.
      {"127.0.0.1:7113?x", "dial tcp: lookup tcp/7113?x: servname not supported for ai_socktype"},
      {"127.0.0.1:%37", "dial tcp: lookup tcp/%37: servname not supported for ai_socktype"},
      {"[::1%nosuchinterface]:1",
       "dial tcp: lookup ::1%nosuchinterface: no such network interface"},
      {"[::1", "dial tcp: address [::1: unparseable host:port"},
      {"[::1]x", "dial tcp: address [::1]x: unparseable host:port"},
      {"unix:/" + std::string(200, 'd'),
       "dial unix /" + std::string(200, 'd') + ": connect: invalid argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(DialFailure(c.target), c.failure) << c.target;
}

TEST(Dial, NoDescriptorLeftForTheSocket) {
  if (base::kAddressSanitizer) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  std::string error;
  std::vector<DialAddress> addresses = client::ResolveTarget(Parsed("127.0.0.1:1"), &error);
  ASSERT_EQ(addresses.size(), 1u) << error;
  // The soft limit at the lowest free descriptor: the socket cannot be made.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int fd = client::BeginConnect(addresses[0], client::Network::kTcp, &error);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, "dial tcp 127.0.0.1:1: socket: too many open files");
}

}  // namespace
