// HOST:PORT as an address is written: a host name or an IPv4 address, or an
// IPv6 address in brackets, then a colon and the port. Only the text is
// split here: what the host and the port name (a number, a service, an
// address that resolves) is for the caller to read.
#pragma once

#include <string_view>

namespace base {

struct HostPort {
  std::string_view host;   // without its brackets; may be empty (":7113")
  std::string_view port;   // after the colon; may be empty ("host:")
  bool bracketed = false;  // the host was written in brackets
  bool has_port = false;   // a colon follows the host
};

// Splits `text` into `*split`: HOST, HOST:PORT, [HOST] or [HOST]:PORT; the
// port is the rest of the text after the host's colon. False for a "["
// without its "]", a "]" followed by anything but ":", and, outside
// brackets, more than one colon (an IPv6 address without its brackets);
// `*split` is then left as it was.
bool SplitHostPort(std::string_view text, HostPort* split);

}  // namespace base
