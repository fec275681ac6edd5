/*
 * Cuts the text at the colon after the closing bracket or, without brackets, at its only colon;
 * the parts are views into the caller's text, so they hold only as long as its bytes do.
 */
#include "base/host_port.h"

namespace base {

bool SplitHostPort(std::string_view text, HostPort* split) {
  HostPort parts;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:80" close is 4, so the host is the 3 characters from 1, "::1".
    parts.host = text.substr(1, close - 1);
    parts.bracketed = true;
    std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      parts.port = after.substr(1);
      parts.has_port = true;
    }
  } else {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      parts.host = text;
    } else {
      if (text.find(':', colon + 1) != std::string_view::npos) return false;
      parts.host = text.substr(0, colon);
      parts.port = text.substr(colon + 1);
      parts.has_port = true;
    }
  }
  *split = parts;
  return true;
}

}  // namespace base
