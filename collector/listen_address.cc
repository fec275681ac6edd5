/*
 * Splits the text, then checks the brackets, the port's presence, the host and the port's range in
 * turn; `*address` is filled only after the last check, so a false return leaves it as it was.
 */
#include "collector/listen_address.h"

#include "base/host_port.h"
#include "base/number.h"

namespace devcollector {

bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error) {
  const std::string quoted = "\"" + text + "\"";
  const bool bracketed = !text.empty() && text[0] == '[';
  base::HostPort split;
  // A bracketed host without a port, such as "[::1]", is refused here rather than below, so that
  // the message shows the form with brackets.
  if (!base::SplitHostPort(text, &split) || (split.bracketed && !split.has_port)) {
    *error = bracketed ? quoted + " is not HOST:PORT ([IPV6]:PORT for an IPv6 address)"
                       : quoted +
                             " is not HOST:PORT: an IPv6 address goes in brackets, as in "
                             "[::1]:7113";
    return false;
  }
  if (!split.has_port) {
    *error = quoted + " is not HOST:PORT: the port is missing";
    return false;
  }
  if (split.host.empty()) {
    *error = quoted + " is not HOST:PORT: the host is missing";
    return false;
  }
  uint64_t port = 0;
  if (!base::ParseDecimal(split.port, 0, 65535, &port)) {
    *error = quoted + " is not HOST:PORT: the port must be a number from 0 to 65535";
    return false;
  }
  address->host = std::string(split.host);
  address->port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace devcollector
