/*
 * Binds a TCP socket to a loopback port and returns its address as text; listen is not called, so
 * connections there are refused. Another family, or a socket call that fails, gives "".
 */
#include "tests/support/closed_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace testsupport {

std::string ClosedAddress(int family) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in;
  } else if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof *in6;
  } else {
    return "";
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // The zeroed address asks bind for port 0, which makes the system pick a free one; getsockname
  // then writes the real port into address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return "";
  }
  // The socket is left open on purpose: it holds the port.
  if (family == AF_INET) {
    return "127.0.0.1:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port));
  }
  return "[::1]:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port));
}

}  // namespace testsupport
