// Which gRPC connections the collector closes: the peer names that tie a
// call to its connection, the first-call bound and the cap.
#include "collector/connection_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

using devcollector::ConnectionTable;
using devcollector::PeerKey;
using devcollector::PeerKeyOf;
using std::chrono::seconds;

PeerKey V4(const char* address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, address, &in.sin_addr);
  return PeerKeyOf(reinterpret_cast<const sockaddr*>(&in));
}

PeerKey V6(const char* address, uint16_t port) {
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &in.sin6_addr);
  return PeerKeyOf(reinterpret_cast<const sockaddr*>(&in));
}

TEST(PeerKey, TheLibrarysPeerNameGivesTheKeyOfTheAcceptedAddress) {
  struct Case {
    const char* peer;
    PeerKey accepted;
  };
  const Case cases[] = {
      {"ipv4:127.0.0.1:54484", V4("127.0.0.1", 54484)},
      {"ipv4:10.1.2.3:1", V4("10.1.2.3", 1)},
      {"ipv6:%5B::1%5D:50412", V6("::1", 50412)},
      {"ipv6:[::1]:50412", V6("::1", 50412)},
      {"ipv6:%5Bfe80::1%25eth0%5D:80", V6("fe80::1", 80)},
      // A listener on :: takes IPv4 clients as mapped addresses; the library
      // names them as IPv4.
      {"ipv4:127.0.0.1:9", V6("::ffff:127.0.0.1", 9)},
  };
  for (const Case& c : cases) {
    EXPECT_NE(PeerKeyOf(c.peer), "") << c.peer;
    EXPECT_EQ(PeerKeyOf(c.peer), c.accepted) << c.peer;
  }
  EXPECT_NE(V4("127.0.0.1", 1), V4("127.0.0.1", 2));
  EXPECT_NE(V4("127.0.0.1", 1), V4("127.0.0.2", 1));
  EXPECT_NE(V4("0.0.0.1", 1), V6("::1", 1));
}

TEST(PeerKey, AnythingElseHasNoKey) {
  for (const char* peer :
       {"", "unix:/run/x.sock", "ipv4:127.0.0.1", "ipv4:127.0.0.1:", "ipv4:127.0.0.1:65536",
        "ipv4:127.0.0.1:-1", "ipv4:127.0.0.1:8x", "ipv4:localhost:80", "ipv4:[::1]:80",
        "ipv6:::1:80", "ipv6:[::1:80", "ipv6:%5B::1:80", "ipv6:[127.0.0.1]:80",
        "ipv6:[0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0001]:80", "tcp:1.2.3.4:5"})
    EXPECT_EQ(PeerKeyOf(peer), "") << peer;
}

// Descriptors that the test has closed: the rest are alive.
struct Sockets {
  std::set<int> gone;
  ConnectionTable::Alive Alive() {
    return [this](int fd, uint64_t) { return gone.count(fd) == 0; };
  }
};

const ConnectionTable::Clock::time_point kStart{};

TEST(ConnectionTable, ClosesThoseThatBeginNoCallWithinTheBoundAndNoOther) {
  ConnectionTable table(100, seconds(5));
  Sockets sockets;
  auto alive = sockets.Alive();
  EXPECT_TRUE(table.Add(10, 1, V4("127.0.0.1", 1000), kStart, alive).empty());
  EXPECT_TRUE(table.Add(11, 2, V4("127.0.0.1", 1001), kStart, alive).empty());
  EXPECT_TRUE(table.Add(12, 3, V4("127.0.0.1", 1002), kStart + seconds(3), alive).empty());
  EXPECT_TRUE(table.Add(13, 4, V4("127.0.0.1", 1003), kStart, alive).empty());
  table.CallBegan(PeerKeyOf("ipv4:127.0.0.1:1001"), false, kStart + seconds(1));
  sockets.gone.insert(13);  // ended by its client before the bound

  EXPECT_TRUE(table.Sweep(kStart + seconds(4), alive).empty());
  EXPECT_EQ(table.Sweep(kStart + seconds(5), alive), std::vector<int>{10});
  EXPECT_EQ(table.Size(), 2u);
  // A connection that has called is never closed for being quiet.
  EXPECT_EQ(table.Sweep(kStart + seconds(8), alive), std::vector<int>{12});
  EXPECT_TRUE(table.Sweep(kStart + seconds(3600), alive).empty());
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_EQ(table.ClosedIdle(), 2u);
  EXPECT_EQ(table.ClosedOverCap(), 0u);
}

TEST(ConnectionTable, AtTheCapEachNewConnectionClosesTheLeastBusyAndIsNeverRefused) {
  ConnectionTable table(3, seconds(5));
  Sockets sockets;
  auto alive = sockets.Alive();
  auto at = [](int s) { return kStart + seconds(s); };
  auto peer = [](uint16_t port) { return V4("127.0.0.1", port); };
  // 1 streams since 1 s; 2 and 3 made a unary call at 3 s and 2 s.
  table.Add(1, 1, peer(1), at(0), alive);
  table.Add(2, 2, peer(2), at(0), alive);
  table.Add(3, 3, peer(3), at(0), alive);
  table.CallBegan(peer(1), true, at(1));
  table.CallBegan(peer(2), false, at(3));
  table.CallBegan(peer(3), false, at(2));

  // No stream open, and quiet the longest.
  EXPECT_EQ(table.Add(4, 4, peer(4), at(4), alive), std::vector<int>{3});
  // Never called, before any that has.
  EXPECT_EQ(table.Add(5, 5, peer(5), at(5), alive), std::vector<int>{4});
  // Streams on all: the one quiet the longest.
  table.CallBegan(peer(2), true, at(6));
  table.CallBegan(peer(5), true, at(6));
  EXPECT_EQ(table.Add(6, 6, peer(6), at(7), alive), std::vector<int>{1});
  // A stream that ends leaves its connection quiet from then on.
  table.CallBegan(peer(6), false, at(8));
  table.StreamEnded(peer(5), at(9));
  EXPECT_EQ(table.Add(7, 7, peer(7), at(10), alive), std::vector<int>{6});
  EXPECT_EQ(table.Size(), 3u);
  EXPECT_EQ(table.ClosedOverCap(), 4u);
  EXPECT_EQ(table.ClosedIdle(), 0u);
}

TEST(ConnectionTable, ShortOfDescriptorsTheLeastBusyThatIsStillThereGoes) {
  ConnectionTable table(100, seconds(5));
  Sockets sockets;
  auto alive = sockets.Alive();
  table.Add(1, 1, V4("127.0.0.1", 1), kStart, alive);
  table.Add(2, 2, V4("127.0.0.1", 2), kStart + seconds(1), alive);
  table.Add(3, 3, V4("127.0.0.1", 3), kStart + seconds(2), alive);
  table.CallBegan(V4("127.0.0.1", 2), false, kStart + seconds(1));
  sockets.gone.insert(1);
  EXPECT_EQ(table.CloseLeastBusy(alive), 3);
  EXPECT_EQ(table.CloseLeastBusy(alive), 2);
  EXPECT_EQ(table.CloseLeastBusy(alive), -1);
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.ClosedForDescriptors(), 2u);
}

TEST(ConnectionTable, ThoseShutDownCountAsClosingUntilTheirDescriptorsAreGone) {
  ConnectionTable table(2, seconds(5));
  Sockets sockets;
  auto alive = sockets.Alive();
  table.Add(1, 1, V4("127.0.0.1", 1), kStart, alive);
  table.Add(2, 2, V4("127.0.0.1", 2), kStart, alive);
  table.CallBegan(V4("127.0.0.1", 2), false, kStart);
  EXPECT_EQ(table.Add(3, 3, V4("127.0.0.1", 3), kStart, alive), std::vector<int>{1});
  EXPECT_EQ(table.Sweep(kStart + seconds(5), alive), std::vector<int>{3});
  EXPECT_EQ(table.CloseLeastBusy(alive), 2);
  EXPECT_EQ(table.Closing(alive), 3u);
  sockets.gone.insert(1);
  EXPECT_EQ(table.Closing(alive), 2u);
  // The library closed 3, and its number came back for a new connection.
  table.Add(3, 4, V4("127.0.0.1", 4), kStart + seconds(6), alive);
  EXPECT_EQ(table.Closing(alive), 1u);
  sockets.gone.insert(2);
  EXPECT_EQ(table.Closing(alive), 0u);
}

TEST(ConnectionTable, AClientThatSentMoreThanTheStartHasBegunACallThoughNoneWasTakenYet) {
  // What each client has sent, as the kernel counts it.
  std::map<int, uint64_t> sent = {
      {1, 33}, {2, ConnectionTable::kStartBytes + 1}, {3, 182}, {4, ConnectionTable::kStartBytes}};
  ConnectionTable table(4, seconds(5), [&](int fd) { return sent[fd]; });
  Sockets sockets;
  auto alive = sockets.Alive();
  for (int fd = 1; fd <= 4; ++fd)
    table.Add(fd, fd, V4("127.0.0.1", static_cast<uint16_t>(fd)), kStart, alive);
  std::vector<int> idle = table.Sweep(kStart + seconds(5), alive);
  std::sort(idle.begin(), idle.end());
  EXPECT_EQ(idle, (std::vector<int>{1, 4}));
  // At the cap, those that sent a call count as called from when they came.
  table.Add(5, 5, V4("127.0.0.1", 5), kStart + seconds(6), alive);
  table.Add(6, 6, V4("127.0.0.1", 6), kStart + seconds(7), alive);
  table.CallBegan(V4("127.0.0.1", 6), false, kStart + seconds(7));
  EXPECT_EQ(table.Add(7, 7, V4("127.0.0.1", 7), kStart + seconds(8), alive), std::vector<int>{5});
  table.CallBegan(V4("127.0.0.1", 7), false, kStart + seconds(8));
  // Quiet since they came, the longest of those with a call.
  std::vector<int> quiet = table.Add(8, 8, V4("127.0.0.1", 8), kStart + seconds(9), alive);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_TRUE(quiet[0] == 2 || quiet[0] == 3) << quiet[0];
}

TEST(ConnectionTable, ConnectionsThatAreGoneMakeRoomBeforeAnyIsClosed) {
  ConnectionTable table(2, seconds(5));
  Sockets sockets;
  auto alive = sockets.Alive();
  table.Add(1, 1, V4("127.0.0.1", 1), kStart, alive);
  table.Add(2, 2, V4("127.0.0.1", 2), kStart, alive);
  sockets.gone.insert(2);
  EXPECT_TRUE(table.Add(3, 3, V4("127.0.0.1", 3), kStart, alive).empty());
  EXPECT_EQ(table.Size(), 2u);

  // A number used again is the new socket's: the old connection is gone.
  table.CallBegan(V4("127.0.0.1", 3), false, kStart);
  EXPECT_TRUE(table.Add(3, 4, V4("127.0.0.1", 4), kStart, alive).empty());
  EXPECT_EQ(table.Size(), 2u);
  // The call of the old one's peer counts for nothing now: the new one has
  // begun none, and goes with the other that has begun none.
  table.CallBegan(V4("127.0.0.1", 3), false, kStart);
  std::vector<int> idle = table.Sweep(kStart + seconds(5), alive);
  std::sort(idle.begin(), idle.end());
  EXPECT_EQ(idle, (std::vector<int>{1, 3}));
}

}  // namespace
