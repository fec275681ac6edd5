#include "client/dial.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/system_error.h"

namespace client {

namespace {

// "Name or service not known" -> "name or service not known"; "DNS..." stays.
std::string LowerFirstWord(const char* text) {
  std::string out = text;
  if (out.size() >= 2 && out[0] >= 'A' && out[0] <= 'Z' && out[1] >= 'a' && out[1] <= 'z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// "127.0.0.1:7113", "[::1]:7113", "[fe80::1%eth0]:7113", or ":7113" for the
// local host when no host was named.
std::string AddressName(const sockaddr* address, bool named_host) {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  uint16_t port = 0;
  std::string name;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
    name = text;
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
    name = std::string("[") + text;
    if (in6->sin6_scope_id != 0) {
      char zone[IF_NAMESIZE] = {};
      name += '%';
      name += if_indextoname(in6->sin6_scope_id, zone) != nullptr
                  ? std::string(zone)
                  : std::to_string(in6->sin6_scope_id);
    }
    name += ']';
  }
  if (!named_host) name.clear();
  return name + ":" + std::to_string(port);
}

}  // namespace

std::string DialHead(const DialAddress& address, Network network) {
  return (network == Network::kUnix ? "dial unix " : "dial tcp ") + address.name + ": ";
}

std::vector<DialAddress> ResolveTarget(const Target& target, std::string* error) {
  std::vector<DialAddress> addresses;
  if (target.network == Network::kUnix) {
    DialAddress address;
    address.name = target.path;
    auto* un = reinterpret_cast<sockaddr_un*>(&address.address);
    if (target.path.size() >= sizeof un->sun_path) {
      *error = DialHead(address, target.network) + "connect: " + base::ErrnoText(EINVAL);
      return addresses;
    }
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, target.path.data(), target.path.size());
    address.length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.path.size() + 1);
    addresses.push_back(address);
    return addresses;
  }
  if (target.unsplittable) {
    *error = "dial tcp: address " + target.authority + ": unparseable host:port";
    return addresses;
  }
  // An IPv6 address with a zone: the zone by interface name or number.
  std::string host = target.host;
  unsigned zone_index = 0;
  size_t percent = host.find('%');
  in6_addr ip;
  if (percent != std::string::npos &&
      inet_pton(AF_INET6, host.substr(0, percent).c_str(), &ip) == 1) {
    std::string zone = host.substr(percent + 1);
    bool numeric = !zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos;
    zone_index = numeric ? static_cast<unsigned>(std::strtoul(zone.c_str(), nullptr, 10))
                         : if_nametoindex(zone.c_str());
    if (zone_index == 0) {
      *error = "dial tcp: lookup " + host + ": no such network interface";
      return addresses;
    }
    host.resize(percent);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Without a host the resolver gives the local host's loopback addresses.
  int status =
      getaddrinfo(host.empty() ? nullptr : host.c_str(), target.port.c_str(), &hints, &found);
  if (status != 0) {
    if (status == EAI_SERVICE) {
      *error = "dial tcp: lookup tcp/" + target.port + ": " + LowerFirstWord(gai_strerror(status));
    } else {
      *error =
          "dial tcp: lookup " + target.host + ": " +
          (status == EAI_SYSTEM ? base::ErrnoText(errno) : LowerFirstWord(gai_strerror(status)));
    }
    return addresses;
  }
  for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
    if (info->ai_family != AF_INET && info->ai_family != AF_INET6) continue;
    DialAddress address;
    std::memcpy(&address.address, info->ai_addr, info->ai_addrlen);
    address.length = info->ai_addrlen;
    if (zone_index != 0 && info->ai_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&address.address)->sin6_scope_id = zone_index;
    address.name = AddressName(reinterpret_cast<const sockaddr*>(&address.address), !host.empty());
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) *error = "dial tcp: lookup " + target.host + ": no suitable address found";
  return addresses;
}

int BeginConnect(const DialAddress& address, Network network, std::string* error) {
  int family = reinterpret_cast<const sockaddr*>(&address.address)->sa_family;
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = DialHead(address, network) + "socket: " + base::ErrnoText(errno);
    return -1;
  }
  if (network == Network::kTcp) {
    // Requests and replies are single small writes; they go out at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 ||
      errno == EINPROGRESS || errno == EINTR) {
    return fd;
  }
  *error = DialHead(address, network) + "connect: " + base::ErrnoText(errno);
  close(fd);
  return -1;
}

std::string FinishConnect(int fd, const DialAddress& address, Network network) {
  int problem = 0;
  socklen_t length = sizeof problem;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &length) != 0) problem = errno;
  if (problem == 0) return "";
  return DialHead(address, network) + "connect: " + base::ErrnoText(problem);
}

}  // namespace client
