// Finding the user at the other end of a connection by what the kernel
// knows of its sockets.
#include "collector/peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

using devcollector::Endpoint;

// The uid that the tests give to another user's sockets.
constexpr uid_t kOther = 65534;

Endpoint V4(const char* address, uint16_t port) {
  Endpoint endpoint;
  EXPECT_TRUE(devcollector::ParseEndpoint(address, port, &endpoint)) << address;
  return endpoint;
}

TEST(ParseGrpcPeer, ReadsTheLibrarysPeerTextsAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;  // as ParseEndpoint reads it
    uint16_t port;
  };
  const Case cases[] = {
      {"ipv4:127.0.0.1:54484", true, "127.0.0.1", 54484},
      {"ipv6:[::1]:7113", true, "::1", 7113},
      {"ipv6:%5B::1%5D:7113", true, "::1", 7113},
      {"ipv6:%5Bfe80::1%25eth0%5D:80", true, "fe80::1", 80},
      {"ipv6:%5B::1]:7113", false, "", 0},
      // The client's socket has the plain IPv4 address.
      {"ipv6:[::ffff:127.0.0.1]:80", true, "127.0.0.1", 80},
      {"ipv6:[fe80::1%eth0]:80", true, "fe80::1", 80},
      {"ipv4:127.0.0.1:65536", false, "", 0},
      {"ipv4:127.0.0.1:", false, "", 0},
      {"ipv4:localhost:80", false, "", 0},
      {"ipv4:127.0.0.1", false, "", 0},
      {"ipv6:::1:80", false, "", 0},
      {"unix:/tmp/s", false, "", 0},
      {"unix:", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    Endpoint endpoint;
    EXPECT_EQ(devcollector::ParseGrpcPeer(c.text, &endpoint), c.ok) << c.text;
    if (c.ok) {
      Endpoint expected;
      ASSERT_TRUE(devcollector::ParseEndpoint(c.address, c.port, &expected));
      EXPECT_EQ(endpoint, expected) << c.text;
    }
  }
}

TEST(ListenerEnd, KnowsTheAddressOnlyOfANumericOneThatIsNotAWildcard) {
  struct Case {
    const char* host;
    bool known;
  };
  const Case cases[] = {
      {"127.0.0.1", true}, {"::1", true}, {"0.0.0.0", false}, {"::", false}, {"localhost", false}};
  for (const Case& c : cases) {
    bool known = !c.known;
    Endpoint end = devcollector::ListenerEnd(c.host, 7113, &known);
    EXPECT_EQ(known, c.known) << c.host;
    EXPECT_EQ(end.port, 7113) << c.host;
  }
}

// A listening socket on `address` (port 0: one the system picks); its port
// in `*port`.
int Listen(const char* address, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, address, &at.sin_addr);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(listen(fd, 8), 0);
  socklen_t length = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  *port = ntohs(at.sin_port);
  return fd;
}

// A client socket made as `owner` (its file-system uid, which the kernel
// gives the sockets a thread makes), bound to `from` (a port of the
// system's choice when it has none), and connected to `to`. Bound before it
// connects, so that a second socket may take the same end: a port that
// connect() picks may be shared with other processes' connections, whose
// sockets do not allow that, and the second bind would then fail.
int Connect(uid_t owner, const Endpoint& from, const Endpoint& to) {
  uid_t before = static_cast<uid_t>(setfsuid(owner));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setfsuid(before);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    std::memcpy(&at.sin_addr, from.address.data(), 4);
    at.sin_port = htons(from.port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  std::memcpy(&at.sin_addr, to.address.data(), 4);
  at.sin_port = htons(to.port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  return fd;
}

// The client's end of `fd`.
Endpoint OwnEnd(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &at.sin_addr, text, sizeof text);
  return V4(text, ntohs(at.sin_port));
}

TEST(OwnerOfSocket, AUnixPeerIsWhoItsCredentialsSay) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  devcollector::PeerOwner owner = devcollector::OwnerOfSocket(pair[0]);
  EXPECT_TRUE(owner.known) << owner.why;
  EXPECT_EQ(owner.uid, geteuid());
  close(pair[0]);
  close(pair[1]);
}

TEST(OwnerOfSocket, ATcpPeerIsTheOwnerOfTheClientsSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a socket of another user";
  uint16_t port = 0;
  int listener = Listen("127.0.0.1", &port);
  for (uid_t uid : {uid_t{0}, kOther}) {
    int client = Connect(uid, Endpoint(), V4("127.0.0.1", port));
    int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    devcollector::PeerOwner owner = devcollector::OwnerOfSocket(server);
    EXPECT_TRUE(owner.known) << owner.why;
    EXPECT_EQ(owner.uid, uid);
    // From the two ends as the server's libraries give them.
    owner = devcollector::OwnerOfPeer(OwnEnd(client), V4("127.0.0.1", port), false);
    EXPECT_TRUE(owner.known) << owner.why;
    EXPECT_EQ(owner.uid, uid);
    close(server);
    close(client);
  }
  close(listener);
}

TEST(OwnerOfPeer, NobodyIsTakenForSomeoneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a socket of another user";
  // Two connections from one address and port, to two addresses of a
  // wildcard listener: one of root's, one of another user's.
  uint16_t port = 0;
  int listener = Listen("0.0.0.0", &port);
  int first = Connect(0, Endpoint(), V4("127.0.0.1", port));
  Endpoint shared = OwnEnd(first);
  int second = Connect(kOther, shared, V4("127.0.0.2", port));
  struct Case {
    const char* name;
    Endpoint peer, local;
    bool local_known;
    bool known;
    uid_t uid;
  };
  const Case cases[] = {
      {"both local ends known", shared, V4("127.0.0.1", port), true, true, 0},
      {"the other's", shared, V4("127.0.0.2", port), true, true, kOther},
      // Only the port: either connection could be the caller's.
      {"the local address unknown", shared, V4("0.0.0.0", port), false, false, 0},
      {"another port", shared, V4("127.0.0.1", static_cast<uint16_t>(port + 1)), true, false, 0},
      {"an address of no socket here", V4("192.0.2.7", shared.port), V4("127.0.0.1", port), false,
       false, 0},
  };
  for (const Case& c : cases) {
    devcollector::PeerOwner owner = devcollector::OwnerOfPeer(c.peer, c.local, c.local_known);
    EXPECT_EQ(owner.known, c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(owner.uid, c.uid) << c.name;
    } else {
      EXPECT_NE(owner.why, "") << c.name;
    }
  }
  close(first);
  close(second);
  close(listener);
}

}  // namespace
