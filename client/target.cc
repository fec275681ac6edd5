#include "client/target.h"

#include <cstdint>
#include <cstdio>

#include "base/host_port.h"
#include "base/number.h"
#include "base/quote.h"
#include "client/rpc_status.h"

namespace client {

namespace {

bool Fail(std::string_view text, std::string_view problem, std::string* error) {
  *error = "invalid collector address " + base::Quote(text) + ": ";
  error->append(problem);
  return false;
}

// What keeps `port` from naming a port, or "" when nothing does. The system
// resolver would take a number above 65535 modulo 65536 (99999 as 34463), so
// it would reach a port that nobody named. A port that is not a number is a
// service name for the resolver.
std::string_view PortProblem(std::string_view port) {
  if (port.empty()) return "missing port";
  // The resolver reads a number as strtoul does: blanks and a "+" first.
  size_t digits = port.find_first_not_of(' ');
  if (digits != std::string_view::npos && port[digits] == '+') ++digits;
  if (digits == std::string_view::npos || digits == port.size()) return "";
  std::string_view number = port.substr(digits);
  if (!base::IsDecimal(number)) return "";
  uint64_t value;
  return base::ParseDecimal(number, 0, 65535, &value) ? "" : "port out of range";
}

// HOST:PORT or [HOST]:PORT into `target`.
bool ParseHostPort(std::string_view text, std::string_view hostport, Target* target,
                   std::string* error) {
  target->network = Network::kTcp;
  target->authority = std::string(hostport);
  base::HostPort split;
  if (!base::SplitHostPort(hostport, &split)) {
    // A bracket left open or followed by more than the port.
    if (hostport.starts_with('[')) {
      target->unsplittable = true;
      return true;
    }
    // More than one colon without brackets is an IPv6 address alone.
    return Fail(text, "missing port", error);
  }
  if (!split.has_port) return Fail(text, "missing port", error);
  std::string_view problem = PortProblem(split.port);
  if (!problem.empty()) return Fail(text, problem, error);
  target->host = std::string(split.host);
  target->port = std::string(split.port);
  return true;
}

// After "SCHEME:", the URI form "//AUTHORITY/ENDPOINT" with an empty
// authority, or the ENDPOINT alone. Sets `*endpoint`; false when an
// authority is named.
bool SplitEndpoint(std::string_view rest, std::string_view* endpoint) {
  if (!rest.starts_with("//")) {
    *endpoint = rest;
    return true;
  }
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  if (slash != 0) return false;
  *endpoint = rest.substr(1);
  return true;
}

// "SCHEME://" at the start of `text`, as a URL begins (a letter, then
// letters, digits, "+", "-" or "."), or "" when there is none.
std::string_view UrlScheme(std::string_view text) {
  size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return "";
  for (size_t i = 0; i < end; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return "";
  }
  return text.substr(0, end + 3);
}

}  // namespace

bool ParseTarget(std::string_view text, Target* target, std::string* error) {
  *target = Target();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char problem[64];
      std::snprintf(problem, sizeof problem, "control character 0x%02X at byte offset %zu", c, i);
      return Fail(text, problem, error);
    }
  }
  if (text.empty()) return Fail(text, "empty", error);

  if (text.starts_with("unix:")) {
    // unix:PATH, or unix:///PATH with an empty authority before the path.
    std::string_view path = text.substr(5);
    if (path.starts_with("//")) {
      if (!path.starts_with("///")) return Fail(text, "a unix socket address names no host", error);
      path.remove_prefix(2);
    }
    if (path.empty() || path == "/") return Fail(text, "missing socket path", error);
    target->network = Network::kUnix;
    target->path = std::string(path);
    target->authority = "localhost";
    return true;
  }
  // A scheme is only taken as one in the URI form, so that "dns:7113" stays
  // the host "dns" on port 7113.
  for (std::string_view scheme : {"dns://", "passthrough://"}) {
    if (!text.starts_with(scheme)) continue;
    std::string_view endpoint;
    if (!SplitEndpoint(text.substr(scheme.size() - 2), &endpoint))
      return Fail(text, "naming a name server is not supported", error);
    return ParseHostPort(text, endpoint, target, error);
  }
  // A URL ("http://", "https://", "grpc://"): HOST:PORT would otherwise
  // split at the scheme's colon and be refused for a reason beside the
  // point, or name a port that nobody meant.
  std::string_view scheme = UrlScheme(text);
  if (!scheme.empty()) {
    return Fail(text, "a URL scheme (" + std::string(scheme) + ") where HOST:PORT belongs", error);
  }
  return ParseHostPort(text, text, target, error);
}

}  // namespace client
