// The collector address, as the `host` option names it.
//
//   HOST:PORT                 a host name or an IPv4 address and a port
//   [IPV6]:PORT               an IPv6 address, possibly with a zone (%eth0)
//   :PORT                     the local host
//   dns:///HOST:PORT          the same, with the scheme spelt out
//   passthrough:///HOST:PORT  the same again
//   unix:PATH, unix:///PATH   a Unix domain socket
//
// The port may be a number from 0 to 65535 or a service name.
#pragma once

#include <string>
#include <string_view>

namespace client {

enum class Network { kTcp, kUnix };

struct Target {
  Network network = Network::kTcp;
  std::string host;       // kTcp: without brackets; empty for the local host
  std::string port;       // kTcp: a number or a service name
  std::string path;       // kUnix: the socket's path
  std::string authority;  // sent with each call: HOST:PORT as written, "localhost" for kUnix
  // kTcp: HOST:PORT does not split into a host and a port ("[::1", "[::1]x").
  // The text is still an address that the connection attempt reports as
  // unusable, rather than an address that cannot be opened at all.
  bool unsplittable = false;
};

// Reads `text` into `*target`. Returns false and sets `*error` when the text
// cannot name a collector at all: empty, a control character, no port, a
// port number above 65535, a scheme with an authority, a URL scheme of any
// other kind ("http://"), no socket path.
bool ParseTarget(std::string_view text, Target* target, std::string* error);

}  // namespace client
