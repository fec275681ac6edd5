// A loopback address on which nothing listens, for tests of a collector that
// cannot be reached.
#pragma once

#include <sys/socket.h>

#include <string>

namespace testsupport {

// The address, as a target text: "127.0.0.1:PORT" for AF_INET, "[::1]:PORT"
// for AF_INET6. Its port is bound, never listening, and stays so for the
// rest of the test program: connections to it are refused, and the port is
// not handed to anyone else meanwhile. "" when the family has no loopback
// here (a machine without IPv6, say).
std::string ClosedAddress(int family = AF_INET);

}  // namespace testsupport
