/*
 * Two maps, peer key to connection and descriptor to peer key, are kept in step under one mutex,
 * and a list holds the sockets named for shutdown until they are gone. A sockaddr and a peer name
 * give the same byte key, so a call reported by name finds the connection added by address. Add,
 * Sweep and CloseLeastBusy choose what to close; CallBegan and StreamEnded supply the activity
 * that the choice rests on. The alive and sent callbacks run with the mutex held, so they must not
 * call back into the table.
 */
#include "collector/connection_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/number.h"

namespace devcollector {

namespace {

// Raw address bytes, then the port, high byte first: 6 bytes for IPv4 and 18 for IPv6, so keys of
// the two families never coincide. Port 50412 ends the key with 0xC4 0xEC.
PeerKey KeyOf(const void* address, size_t size, uint16_t port) {
  PeerKey key(static_cast<const char*>(address), size);
  key += static_cast<char>(port >> 8);
  key += static_cast<char>(port & 0xff);
  return key;
}

PeerKey KeyOfV6(const in6_addr& address, uint16_t port) {
  if (IN6_IS_ADDR_V4MAPPED(&address)) return KeyOf(address.s6_addr + 12, 4, port);
  return KeyOf(address.s6_addr, 16, port);
}

bool ParsePort(std::string_view text, uint16_t* port) {
  uint64_t value = 0;
  if (!base::ParseDecimal(text, 0, 65535, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool RemovePrefix(std::string_view* text, std::string_view prefix) {
  if (text->substr(0, prefix.size()) != prefix) return false;
  text->remove_prefix(prefix.size());
  return true;
}

bool RemoveSuffix(std::string_view* text, std::string_view suffix) {
  // The length is tested first: for a shorter text the unsigned subtraction would wrap and substr
  // would throw.
  if (text->size() < suffix.size() || text->substr(text->size() - suffix.size()) != suffix)
    return false;
  text->remove_suffix(suffix.size());
  return true;
}

}  // namespace

PeerKey PeerKeyOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return KeyOf(&v4->sin_addr, 4, ntohs(v4->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return KeyOfV6(v6->sin6_addr, ntohs(v6->sin6_port));
  }
  return "";
}

PeerKey PeerKeyOf(std::string_view peer) {
  bool v6 = RemovePrefix(&peer, "ipv6:");
  if (!v6 && !RemovePrefix(&peer, "ipv4:")) return "";
  // The last colon is the one before the port, as an IPv6 host has colons of its own:
  // %5B::1%5D:50412 splits into %5B::1%5D and 50412.
  size_t colon = peer.rfind(':');
  uint16_t port = 0;
  if (colon == std::string_view::npos || !ParsePort(peer.substr(colon + 1), &port)) return "";
  std::string_view host = peer.substr(0, colon);
  if (v6) {
    // "[::1]" as written, "%5B::1%5D" once the library has made a URI of it.
    if (!(RemovePrefix(&host, "[") && RemoveSuffix(&host, "]")) &&
        !(RemovePrefix(&host, "%5B") && RemoveSuffix(&host, "%5D")))
      return "";
    // A zone ("fe80::1%25eth0") names the interface, not the address.
    host = host.substr(0, host.find('%'));
  }
  char text[INET6_ADDRSTRLEN];
  // inet_pton needs a terminated string, which a string_view need not be; this test leaves room
  // for the terminator.
  if (host.size() >= sizeof text) return "";
  std::memcpy(text, host.data(), host.size());
  text[host.size()] = '\0';
  if (v6) {
    in6_addr address{};
    if (inet_pton(AF_INET6, text, &address) != 1) return "";
    return KeyOfV6(address, port);
  }
  in_addr address{};
  if (inet_pton(AF_INET, text, &address) != 1) return "";
  return KeyOf(&address, 4, port);
}

ConnectionTable::ConnectionTable(size_t max_connections, Clock::duration first_call_within,
                                 Sent sent)
    : max_connections_(std::max<size_t>(max_connections, 1)),
      first_call_within_(first_call_within),
      sent_(std::move(sent)) {}

bool ConnectionTable::SentACall(Connection& connection) const {
  if (!sent_ || sent_(connection.fd) <= kStartBytes) return false;
  connection.called = true;
  // When the bytes came is not known here, so the connection ranks among the called ones by its
  // arrival.
  connection.last_active = connection.came;
  return true;
}

void ConnectionTable::Forget(const PeerKey& key) {
  auto at = by_peer_.find(key);
  if (at == by_peer_.end()) return;
  peer_of_fd_.erase(at->second.fd);
  by_peer_.erase(at);
}

void ConnectionTable::ForgetGone(const Alive& alive) {
  for (auto at = by_peer_.begin(); at != by_peer_.end();) {
    if (alive(at->second.fd, at->second.id)) {
      ++at;
      continue;
    }
    peer_of_fd_.erase(at->second.fd);
    at = by_peer_.erase(at);
  }
}

// Takes the connection out of both maps, so that it is not chosen twice, and leaves its descriptor
// in closing_, where Closing counts it until it is gone. `at` is invalid afterwards.
void ConnectionTable::ShutsDown(std::unordered_map<PeerKey, Connection>::iterator at) {
  closing_.push_back({at->second.fd, at->second.id});
  peer_of_fd_.erase(at->second.fd);
  by_peer_.erase(at);
}

size_t ConnectionTable::Closing(const Alive& alive) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(closing_, [&](const Socket& socket) { return !alive(socket.fd, socket.id); });
  return closing_.size();
}

int ConnectionTable::TakeLeastBusy(const Alive& alive) {
  while (!by_peer_.empty()) {
    // Never called, then no stream open, each the longest quiet first.
    auto least =
        std::min_element(by_peer_.begin(), by_peer_.end(), [](const auto& a, const auto& b) {
          const Connection& x = a.second;
          const Connection& y = b.second;
          return std::make_tuple(x.called, x.open_streams > 0, x.last_active) <
                 std::make_tuple(y.called, y.open_streams > 0, y.last_active);
        });
    int fd = least->second.fd;
    if (alive(fd, least->second.id)) {
      // A call that the serving thread has not yet taken moves the connection in among the called
      // ones, so the choice starts over. Each pass returns, erases an entry or marks one called,
      // so the loop ends.
      if (!least->second.called && SentACall(least->second)) continue;
      ShutsDown(least);
      return fd;
    }
    peer_of_fd_.erase(fd);
    by_peer_.erase(least);
  }
  return -1;
}

std::vector<int> ConnectionTable::Add(int fd, uint64_t id, const PeerKey& key,
                                      Clock::time_point now, const Alive& alive) {
  std::vector<int> close;
  std::lock_guard<std::mutex> lock(mu_);
  // The number is the new socket's now, so the one that had it is gone; so
  // is one of the same peer (a client that came again from the same port).
  if (auto at = peer_of_fd_.find(fd); at != peer_of_fd_.end()) Forget(PeerKey(at->second));
  std::erase_if(closing_, [fd](const Socket& socket) { return socket.fd == fd; });
  Forget(key);
  // Those gone are looked for at most every 100 ms: a look costs a system
  // call a connection, and a flood brings hundreds of connections a second.
  if (by_peer_.size() >= max_connections_ &&
      (!forgot_ || now - forgot_at_ >= std::chrono::milliseconds(100))) {
    ForgetGone(alive);
    forgot_ = true;
    forgot_at_ = now;
  }
  // With a cap of 2 and 2 held, one is taken and the new one makes 2 again. The new connection
  // goes in only after this loop, so it is never the one chosen.
  while (by_peer_.size() >= max_connections_) {
    int least = TakeLeastBusy(alive);
    if (least < 0) break;
    close.push_back(least);
    ++closed_over_cap_;
  }
  Connection& connection = by_peer_[key];
  connection.fd = fd;
  connection.id = id;
  connection.came = now;
  connection.last_active = now;
  peer_of_fd_[fd] = key;
  return close;
}

int ConnectionTable::CloseLeastBusy(const Alive& alive) {
  std::lock_guard<std::mutex> lock(mu_);
  int fd = TakeLeastBusy(alive);
  if (fd >= 0) ++closed_for_descriptors_;
  return fd;
}

std::vector<int> ConnectionTable::Sweep(Clock::time_point now, const Alive& alive) {
  std::vector<int> close;
  std::lock_guard<std::mutex> lock(mu_);
  ForgetGone(alive);
  for (auto at = by_peer_.begin(); at != by_peer_.end();) {
    Connection& connection = at->second;
    // The byte count is asked for only once the bound has passed. With a bound of 5 s, a
    // connection that came at 10 s stays at 14.9 s, and at 15 s goes unless it has sent a call.
    if (connection.called || now - connection.came < first_call_within_ || SentACall(connection)) {
      ++at;
      continue;
    }
    close.push_back(connection.fd);
    ++closed_idle_;
    closing_.push_back({connection.fd, connection.id});
    peer_of_fd_.erase(connection.fd);
    at = by_peer_.erase(at);
  }
  return close;
}

void ConnectionTable::CallBegan(const PeerKey& key, bool stream, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto at = by_peer_.find(key);
  if (at == by_peer_.end()) return;
  at->second.called = true;
  at->second.last_active = now;
  if (stream) ++at->second.open_streams;
}

void ConnectionTable::StreamEnded(const PeerKey& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto at = by_peer_.find(key);
  // A count of zero is left alone, so an end without a matching begin cannot make it negative.
  if (at == by_peer_.end() || at->second.open_streams == 0) return;
  --at->second.open_streams;
  at->second.last_active = now;
}

size_t ConnectionTable::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return by_peer_.size();
}

uint64_t ConnectionTable::ClosedIdle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_idle_;
}

uint64_t ConnectionTable::ClosedOverCap() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_over_cap_;
}

uint64_t ConnectionTable::ClosedForDescriptors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_for_descriptors_;
}

}  // namespace devcollector
