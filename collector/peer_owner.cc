#include "collector/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/number.h"

namespace devcollector {

namespace {

// The first 12 bytes of an IPv4 address mapped into IPv6 (::ffff:a.b.c.d).
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// `endpoint` with an IPv4 address mapped into IPv6 made plain IPv4.
Endpoint Unmapped(Endpoint endpoint) {
  if (endpoint.v6 && std::memcmp(endpoint.address.data(), kMappedPrefix, 12) == 0) {
    std::memmove(endpoint.address.data(), endpoint.address.data() + 12, 4);
    std::memset(endpoint.address.data() + 4, 0, 12);
    endpoint.v6 = false;
  }
  return endpoint;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  uint64_t value = 0;
  if (!base::ParseDecimal(text, 0, 65535, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool EndpointOf(const sockaddr_storage& address, Endpoint* endpoint) {
  *endpoint = Endpoint();
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(endpoint->address.data(), &v4.sin_addr, 4);
    endpoint->port = ntohs(v4.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    endpoint->v6 = true;
    std::memcpy(endpoint->address.data(), &v6.sin6_addr, 16);
    endpoint->port = ntohs(v6.sin6_port);
    *endpoint = Unmapped(*endpoint);
    return true;
  }
  return false;
}

// The address of a socket that sock_diag reports (`words`, in network
// order) as an endpoint of `family`'s kind.
Endpoint DiagEndpoint(int family, const __be32* words, __be16 port) {
  Endpoint endpoint;
  endpoint.v6 = family == AF_INET6;
  std::memcpy(endpoint.address.data(), words, endpoint.v6 ? 16 : 4);
  endpoint.port = ntohs(port);
  return Unmapped(endpoint);
}

// `endpoint`'s address as sock_diag takes it for a socket of `family`: an
// IPv4 address mapped into IPv6 for an IPv6 socket.
void DiagAddress(int family, const Endpoint& endpoint, __be32* words) {
  std::memset(words, 0, 16);
  auto* bytes = reinterpret_cast<uint8_t*>(words);
  if (family == AF_INET6 && !endpoint.v6) {
    std::memcpy(bytes, kMappedPrefix, 12);
    std::memcpy(bytes + 12, endpoint.address.data(), 4);
  } else {
    std::memcpy(bytes, endpoint.address.data(), endpoint.v6 ? 16 : 4);
  }
}

// A thread's netlink socket, kept from one request to the next. With
// --others none every TgLog call asks for its caller: a socket made for
// each cost 8 TgLog clients a quarter of their rate (28,300 records a
// second against 37,800 without the option, collector on 2 processors),
// one kept 8% (33,400 against 36,500).
struct DiagSocket {
  DiagSocket() = default;
  ~DiagSocket() {
    if (fd >= 0) close(fd);
  }
  DiagSocket(const DiagSocket&) = delete;
  DiagSocket& operator=(const DiagSocket&) = delete;

  int fd = -1;
  uint32_t seq = 0;  // the last request's, which its answers carry
};

DiagSocket& ThreadDiagSocket() {
  static thread_local DiagSocket diag;
  return diag;
}

// Adds to `*owners` the owners of the established TCP sockets of `family`
// whose own end is `peer` and whose other end is `local` (its port only,
// unless `local_address_known`). Returns "" or what failed.
//
// With both ends known the kernel looks the one socket up in its hash;
// otherwise it walks its whole table of connections (262,144 buckets on a
// machine of 24 GB), skipping those of other ports itself, which costs far
// more: the lookup is done off the record path for that reason.
std::string FindSockets(int family, const Endpoint& peer, const Endpoint& local,
                        bool local_address_known, std::set<uid_t>* owners) {
  DiagSocket& diag = ThreadDiagSocket();
  if (diag.fd < 0) diag.fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag.fd < 0) return std::string("sock_diag: ") + std::strerror(errno);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (local_address_known ? 0 : NLM_F_DUMP);
  message.header.nlmsg_seq = ++diag.seq;
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_ESTABLISHED;
  message.request.id.idiag_sport = htons(peer.port);
  message.request.id.idiag_dport = htons(local.port);
  DiagAddress(family, peer, message.request.id.idiag_src);
  DiagAddress(family, local, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::string error;
  if (sendto(diag.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0)
    error = std::string("sock_diag: ") + std::strerror(errno);
  alignas(nlmsghdr) char buffer[16384];
  // A lookup is answered with one message; a walk ends with NLMSG_DONE.
  for (bool done = false; !done && error.empty();) {
    ssize_t n = recv(diag.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("sock_diag: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      error = "sock_diag: no answer";
      break;
    }
    // The messages of the datagram, each at an aligned offset.
    size_t size = static_cast<size_t>(n), next = 0;
    for (size_t at = 0; at + sizeof(nlmsghdr) <= size; at = next) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - at) break;
      next = at + NLMSG_ALIGN(header->nlmsg_len);
      // What an earlier request cut short left behind.
      if (header->nlmsg_seq != diag.seq) continue;
      if (header->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // ENOENT: the lookup found no such connection.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && failure->error != 0 &&
            failure->error != -ENOENT)
          error = std::string("sock_diag: ") + std::strerror(-failure->error);
        done = true;
        break;
      }
      done = local_address_known;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* socket_info = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // A lookup that finds no connection may answer with a listening
      // socket of the port: only a connection is the client's end.
      if (socket_info->idiag_state != TCP_ESTABLISHED) continue;
      const inet_diag_sockid& id = socket_info->id;
      Endpoint own = DiagEndpoint(family, id.idiag_src, id.idiag_sport);
      Endpoint other = DiagEndpoint(family, id.idiag_dst, id.idiag_dport);
      if (!(own == peer) || other.port != local.port) continue;
      if (local_address_known && !(other == local)) continue;
      owners->insert(socket_info->idiag_uid);
    }
  }
  // A socket that failed is made anew for the next request.
  if (!error.empty()) {
    close(diag.fd);
    diag.fd = -1;
  }
  return error;
}

}  // namespace

bool ParseGrpcPeer(std::string_view text, Endpoint* endpoint) {
  std::string address;
  std::string_view port;
  if (text.substr(0, 5) == "ipv4:") {
    text.remove_prefix(5);
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else if (text.substr(0, 5) == "ipv6:") {
    // The library writes the brackets escaped as in a URI, "%5B::1%5D".
    text.remove_prefix(5);
    std::string_view open = text.substr(0, 1) == "[" ? "[" : "%5B";
    std::string_view close = open == "[" ? "]:" : "%5D:";
    if (text.substr(0, open.size()) != open) return false;
    text.remove_prefix(open.size());
    size_t end = text.find(close);
    if (end == std::string_view::npos) return false;
    address = text.substr(0, end);
    port = text.substr(end + close.size());
    // A link-local address may carry its interface ("fe80::1%eth0", or
    // "fe80::1%25eth0" escaped).
    size_t scope = address.find('%');
    if (scope != std::string::npos) address.resize(scope);
  } else {
    return false;
  }
  uint16_t number = 0;
  if (!ParsePort(port, &number)) return false;
  return ParseEndpoint(address, number, endpoint);
}

bool ParseEndpoint(const std::string& address, int port, Endpoint* endpoint) {
  if (port < 0 || port > 65535) return false;
  *endpoint = Endpoint();
  endpoint->port = static_cast<uint16_t>(port);
  if (inet_pton(AF_INET, address.c_str(), endpoint->address.data()) == 1) return true;
  if (inet_pton(AF_INET6, address.c_str(), endpoint->address.data()) != 1) return false;
  endpoint->v6 = true;
  *endpoint = Unmapped(*endpoint);
  return true;
}

Endpoint ListenerEnd(const std::string& host, uint16_t port, bool* address_known) {
  Endpoint end;
  *address_known = ParseEndpoint(host, port, &end);
  const std::array<uint8_t, 16> unspecified{};
  if (end.address == unspecified) *address_known = false;
  end.port = port;
  return end;
}

PeerOwner OwnerOfPeer(const Endpoint& peer, const Endpoint& local, bool local_address_known) {
  PeerOwner owner;
  std::set<uid_t> owners;
  std::string error =
      FindSockets(peer.v6 ? AF_INET6 : AF_INET, peer, local, local_address_known, &owners);
  // A client may reach an IPv4 address through an IPv6 socket, whose own
  // end is then the address mapped into IPv6.
  if (error.empty() && owners.empty() && !peer.v6)
    error = FindSockets(AF_INET6, peer, local, local_address_known, &owners);
  if (!error.empty()) {
    owner.why = error;
    return owner;
  }
  if (owners.empty()) {
    owner.why = "no socket of this machine is the client's end of the connection";
    return owner;
  }
  if (owners.size() > 1) {
    owner.why = "sockets of more than one user match the connection";
    return owner;
  }
  owner.known = true;
  owner.uid = *owners.begin();
  return owner;
}

PeerOwner OwnerOfSocket(int fd) {
  PeerOwner owner;
  sockaddr_storage peer_address{}, local_address{};
  socklen_t peer_length = sizeof peer_address, local_length = sizeof local_address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer_address), &peer_length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local_address), &local_length) != 0) {
    owner.why = std::string("the connection's addresses: ") + std::strerror(errno);
    return owner;
  }
  if (peer_address.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      owner.why = std::string("SO_PEERCRED: ") + std::strerror(errno);
      return owner;
    }
    owner.known = true;
    owner.uid = credentials.uid;
    return owner;
  }
  Endpoint peer, local;
  if (!EndpointOf(peer_address, &peer) || !EndpointOf(local_address, &local)) {
    owner.why = "neither a TCP nor a Unix connection";
    return owner;
  }
  return OwnerOfPeer(peer, local, true);
}

}  // namespace devcollector
