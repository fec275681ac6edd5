// Who is at the other end of a connection to the collector, as the kernel
// knows it: the user that owns the client's socket. Nothing a client sends
// is taken for who it is, since field-updater's calls carry no metadata and
// anything else could be forged. This unit only finds the owner; what an
// owner may do is access.h's.
//
// For a TCP connection on this machine the owner of the client's socket is
// asked of sock_diag (the interface `ss -e` reads), which gives the uid of
// every socket; for a Unix socket, SO_PEERCRED. A client on another machine,
// or in another network namespace (a container reached through a published
// port), has no socket here: its owner is unknown.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace devcollector {

// One end of a TCP connection: an IPv4 or IPv6 address and a port.
struct Endpoint {
  bool v6 = false;
  std::array<uint8_t, 16> address{};  // an IPv4 address in its first 4 bytes
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

// Reads the peer text of a gRPC call ("ipv4:127.0.0.1:54484",
// "ipv6:%5B::1%5D:54484", or with the brackets plain). An IPv4 address mapped into IPv6 is read as
// IPv4, as the client's socket has it. False for anything else ("unix:...").
bool ParseGrpcPeer(std::string_view text, Endpoint* endpoint);

// A numeric address ("127.0.0.1", "::1") and a port, as the page's HTTP
// library gives them; false when `address` is not one.
bool ParseEndpoint(const std::string& address, int port, Endpoint* endpoint);

// The server's own end of the connections to a listener on `host` (a name
// or a numeric address, as --listen gives it) and `port`. `*address_known`
// is false for a name or a wildcard address (0.0.0.0, ::), whose
// connections may be to any address of the machine.
Endpoint ListenerEnd(const std::string& host, uint16_t port, bool* address_known);

struct PeerOwner {
  bool known = false;
  uid_t uid = 0;
  std::string why;  // when not known: why not, for the refusal's text
};

// The owner of the client's socket of the established TCP connection from
// `peer` to `local`. When `local_address_known` is false only the local
// port is matched (a connection to a wildcard listener may be to any of the
// machine's addresses). No socket, or sockets of more than one owner that
// match (two connections from one address and port to two local
// addresses), give an unknown owner: nobody is taken for someone else.
PeerOwner OwnerOfPeer(const Endpoint& peer, const Endpoint& local, bool local_address_known);

// The owner of the other end of the connected socket `fd`: SO_PEERCRED for
// a Unix socket, OwnerOfPeer for TCP.
PeerOwner OwnerOfSocket(int fd);

}  // namespace devcollector
