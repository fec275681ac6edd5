// The address that the development collector or its page listens on, read
// from the text an option gives: no socket is opened here (listener.h binds
// one, acceptor.h takes its connections).
#pragma once

#include <cstdint>
#include <string>

namespace devcollector {

struct ListenAddress {
  std::string host;  // a name or a numeric address, without brackets
  uint16_t port = 0;
};

// Reads "HOST:PORT" ("[IPV6]:PORT" for an IPv6 address): a host that is not
// empty and a decimal port from 0 to 65535 (0: the system picks one).
// Returns false and sets `*error` for anything else.
bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error);

}  // namespace devcollector
