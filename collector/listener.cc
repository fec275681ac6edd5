/*
 * Resolves the host and walks the addresses found, opening a non-blocking listening socket for
 * each that can be used. The port read back from one bound socket is given to the next, which
 * keeps them all on one port. On success the descriptors are the caller's to close.
 */
#include "collector/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devcollector {

namespace {

void SetPort(sockaddr* address, uint16_t port) {
  if (address->sa_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
  if (address->sa_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
}

}  // namespace

bool OpenListeners(const ListenAddress& address, std::vector<int>* listeners, int* port,
                   std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int lookup =
      getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  if (lookup != 0) {
    *error = gai_strerror(lookup);
    return false;
  }
  uint16_t bound = address.port;
  std::string failure;
  for (addrinfo* at = found; at != nullptr && failure.empty(); at = at->ai_next) {
    int fd = socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == EAFNOSUPPORT) continue;
      failure = std::strerror(errno);
      break;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With port 0 the lookup leaves 0 in each address: once the first bind has got, say, 43117,
    // `bound` brings that number here for the next one.
    SetPort(at->ai_addr, bound);
    if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      // Saved before close(), which may change errno.
      int bind_error = errno;
      close(fd);
      if (bind_error == EADDRNOTAVAIL || bind_error == EAFNOSUPPORT) continue;
      failure = std::strerror(bind_error);
      break;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    listeners->push_back(fd);
  }
  freeaddrinfo(found);
  // An empty list without a failure means that every address was skipped.
  if (failure.empty() && listeners->empty()) failure = "no address of this host can be used here";
  if (!failure.empty()) {
    // This closes all that the vector holds, so the caller must pass it in empty: descriptors
    // already there would be closed too.
    for (int fd : *listeners) close(fd);
    listeners->clear();
    *error = failure;
    return false;
  }
  *port = bound;
  return true;
}

}  // namespace devcollector
