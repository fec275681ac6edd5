// The gRPC connections that the acceptor has handed to the server, and which
// of them to close: those that never begin a call within a few seconds, and,
// once their number reaches its cap, the least busy one for each that comes.
// The library keeps neither bound (its handshake time ends once the client's
// SETTINGS frame has come, and its idle limit would also close the quiet
// connections of services that log now and then), so a client that sends the
// start of HTTP/2 and nothing more kept its descriptor until it went.
//
// Plain bookkeeping, no socket: the acceptor says what it handed over and
// shuts down what this table names; the serving thread says when a call
// begins and when a stream ends. Which descriptor is still the socket that
// was handed over is the acceptor's to tell (`Alive`).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

namespace devcollector {

// A client's address and port, in a form that both the accepted socket's
// address and the library's name of the peer ("ipv4:127.0.0.1:54484",
// "ipv6:%5B::1%5D:50412") give: an IPv4 address mapped into IPv6 is taken as
// the IPv4 address.
using PeerKey = std::string;

// The key of `address`; "" for an address that is neither IPv4 nor IPv6.
PeerKey PeerKeyOf(const sockaddr* address);
// The key of the library's peer name; "" when it is not one of the forms
// above.
PeerKey PeerKeyOf(std::string_view peer);

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether descriptor `fd` is still the socket `id` (its inode) that was
  // handed over: the library closes a connection's descriptor when it ends,
  // and the number is used again.
  using Alive = std::function<bool(int fd, uint64_t id)>;
  // How many bytes the client of descriptor `fd` has sent, as the kernel
  // counts them.
  using Sent = std::function<uint64_t(int fd)>;

  // Keeps at most `max_connections` connections (at least one), and closes
  // those that have begun no call `first_call_within` after they came. A
  // connection whose client has sent more than kStartBytes (`sent`, when
  // given) has begun one: the serving thread takes a call only when it
  // comes to it, seconds late when it is busy with records of megabytes,
  // and field-updater's connection was closed before its call was taken.
  ConnectionTable(size_t max_connections, Clock::duration first_call_within, Sent sent = nullptr);

  // What a client sends before its first call, at most: the preface (24
  // bytes), a SETTINGS frame of up to six settings (45), the
  // acknowledgment of the server's (9) and two window updates (26), 104 in
  // all. A call adds 80 bytes or more (HEADERS with its path, and DATA):
  // field-updater's connection has sent 182 by its GetFields, gRPC C++'s
  // 341, one that sends only the start 33.
  static constexpr uint64_t kStartBytes = 120;

  // The acceptor: `fd`, the socket `id` from `key`, is to be handed to the
  // server at `now`. Returns the descriptors to shut down first, so that the
  // connections stay within the cap: those gone are forgotten, then the
  // least busy are chosen (one that never began a call, the oldest first;
  // else one with no stream open, the longest quiet first; else the oldest).
  // A new connection is never refused.
  std::vector<int> Add(int fd, uint64_t id, const PeerKey& key, Clock::time_point now,
                       const Alive& alive);

  // The acceptor, when descriptors run short: the least busy connection,
  // chosen as Add chooses, to shut down so that a new one can be taken; -1
  // when none is held (the descriptors are taken by others).
  int CloseLeastBusy(const Alive& alive);

  // The acceptor, every second or so: the descriptors of connections that
  // have begun no call within the bound, to shut down. Those gone are
  // forgotten.
  std::vector<int> Sweep(Clock::time_point now, const Alive& alive);

  // How many of the connections named to be shut down the library still
  // holds: their descriptors are not free until it closes them, which it
  // does seconds late while the serving thread is busy. Those closed are
  // forgotten.
  size_t Closing(const Alive& alive);

  // The serving thread: a call from the peer `key` begins (`stream`: a
  // stream that stays open until StreamEnded), or a stream ends. Keys that
  // the table does not hold (connections that it did not take) are ignored.
  void CallBegan(const PeerKey& key, bool stream, Clock::time_point now);
  void StreamEnded(const PeerKey& key, Clock::time_point now);

  // How many connections are held, and how many the table has had closed
  // since the start, for want of a call and to stay within the cap.
  size_t Size() const;
  size_t Cap() const { return max_connections_; }
  uint64_t ClosedIdle() const;
  uint64_t ClosedOverCap() const;
  uint64_t ClosedForDescriptors() const;

 private:
  struct Connection {
    int fd = -1;
    uint64_t id = 0;
    Clock::time_point came;
    Clock::time_point last_active;  // the last call begun or stream ended
    bool called = false;
    int open_streams = 0;
  };
  // Forgets `key`'s connection; mu_ held.
  void Forget(const PeerKey& key);
  // Forgets the connections that are gone; mu_ held.
  void ForgetGone(const Alive& alive);
  // Forgets and returns the least busy connection that is still there; -1
  // when none is. mu_ held.
  int TakeLeastBusy(const Alive& alive);
  // Forgets `at`'s connection, which is to be shut down; mu_ held.
  void ShutsDown(std::unordered_map<PeerKey, Connection>::iterator at);

  // Whether `connection`, of which no call was taken, has sent one; if so
  // it counts as called from when it came. mu_ held.
  bool SentACall(Connection& connection) const;

  const size_t max_connections_;
  const Clock::duration first_call_within_;
  const Sent sent_;
  mutable std::mutex mu_;  // everything below
  std::unordered_map<PeerKey, Connection> by_peer_;
  std::unordered_map<int, PeerKey> peer_of_fd_;
  struct Socket {
    int fd;
    uint64_t id;
  };
  std::vector<Socket> closing_;  // shut down, and maybe not yet closed
  uint64_t closed_idle_ = 0;
  uint64_t closed_over_cap_ = 0;
  uint64_t closed_for_descriptors_ = 0;
  bool forgot_ = false;          // ForgetGone has run for a connection over the cap
  Clock::time_point forgot_at_;  // when
};

}  // namespace devcollector
