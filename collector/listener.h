// The listening sockets of the development collector and its page: binding
// every address that a ListenAddress stands for. Taking the connections is
// the acceptor's (acceptor.h) or the page server's.
#pragma once

#include <string>
#include <vector>

#include "collector/listen_address.h"

namespace devcollector {

// Binds and listens on every address that the host stands for ("localhost"
// may be 127.0.0.1 and ::1), all on one port: the one given, or with port 0
// the one the system picked for the first. Sets `*port` to it. Addresses of a
// kind that the machine lacks (IPv6 switched off) are skipped; any other
// failure closes what was opened and returns false with `*error` set.
bool OpenListeners(const ListenAddress& address, std::vector<int>* listeners, int* port,
                   std::string* error);

}  // namespace devcollector
