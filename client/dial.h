// Reaching the collector's socket: name resolution and a nonblocking
// connect, with the failure texts of each ("dial tcp 127.0.0.1:7113:
// connect: connection refused").
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "client/target.h"

namespace client {

struct DialAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string name;  // as failures name it: "127.0.0.1:7113", "[::1]:7113", "/run/c.sock"
};

// The addresses of `target`, in the resolver's order of preference. Sets
// `*error` to the failure's text when there are none.
std::vector<DialAddress> ResolveTarget(const Target& target, std::string* error);

// Starts a nonblocking connection to `address`. Returns the socket, which is
// connected or still connecting, or -1 with `*error` set.
int BeginConnect(const DialAddress& address, Network network, std::string* error);

// The outcome of a connect that BeginConnect left in progress, once the
// socket is writable: "" when it stands, else the failure's text.
std::string FinishConnect(int fd, const DialAddress& address, Network network);

// "dial tcp ADDRESS: " or "dial unix PATH: ", the head of every text above.
std::string DialHead(const DialAddress& address, Network network);

}  // namespace client
