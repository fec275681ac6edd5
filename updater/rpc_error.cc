#include "updater/rpc_error.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <netdb.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "updater/collector_client.h"

namespace updater {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool consume(std::string_view* s, std::string_view prefix) {
  if (!startsWith(*s, prefix)) return false;
  s->remove_prefix(prefix.size());
  return true;
}

// Letters, marks, numbers, punctuation and symbols print; of the spaces only
// the ASCII blank does.
bool isPrintable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

void appendHex(std::string* out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out->append(buf);
}

// "ipv4:127.0.0.1:7113" -> "127.0.0.1:7113"; "ipv6:%5B::1%5D:7113" -> "[::1]:7113".
std::string addressOfUri(std::string_view uri) {
  if (!consume(&uri, "ipv4:")) consume(&uri, "ipv6:");
  std::string address;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      address.push_back(
          static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      address.push_back(uri[i]);
    }
  }
  return address;
}

// The error number whose system text is `text`, or 0.
int errnoOfText(std::string_view text) {
  for (int e = 1; e < 256; ++e) {
    if (text == std::strerror(e)) return e;
  }
  return 0;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "Socket closed" -> "socket closed", but "DNS ..." stays.
std::string lowerFirstWord(std::string_view text) {
  std::string out(text);
  if (out.size() >= 2 && std::isupper(static_cast<unsigned char>(out[0])) &&
      std::islower(static_cast<unsigned char>(out[1])))
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// What the library says when a connection attempt ran out of its time: before
// the TCP connection stood, or before the server's HTTP/2 settings came.
bool isConnectTimeout(std::string_view detail) {
  return detail == "tcp handshaker shutdown" || detail == "connect() timed out" ||
         detail == "Timeout occurred";
}

// One failed connection attempt, "ipv4:127.0.0.1:7113: DETAIL".
std::string dialError(std::string_view attempt) {
  size_t colon = attempt.find(": ");
  if (colon == std::string_view::npos) return "";
  std::string address = addressOfUri(attempt.substr(0, colon));
  std::string_view detail = attempt.substr(colon + 2);
  consume(&detail, "Failed to connect to remote host: ");
  std::string head = "dial tcp " + address + ": ";
  if (isConnectTimeout(detail)) return head + "i/o timeout";
  if (errnoOfText(detail) != 0) return head + "connect: " + lowerCase(detail);
  return head + lowerFirstWord(detail);
}

// The host part of "HOST:PORT" or "[HOST]:PORT".
std::string_view hostOfTarget(std::string_view target) {
  if (startsWith(target, "[")) {
    size_t close = target.find(']');
    if (close != std::string_view::npos) return target.substr(1, close - 1);
  }
  size_t colon = target.rfind(':');
  return colon == std::string_view::npos ? target : target.substr(0, colon);
}

// Drops a leading status code name, "UNKNOWN: " or "UNAVAILABLE: ".
std::string_view withoutCodeName(std::string_view text) {
  size_t colon = text.find(": ");
  if (colon == std::string_view::npos || colon == 0) return text;
  for (char c : text.substr(0, colon)) {
    if (!std::isupper(static_cast<unsigned char>(c)) && c != '_') return text;
  }
  return text.substr(colon + 2);
}

// What follows "DNS resolution failed for ": the target, ": ", and the
// resolver's reason. The system resolver gives "UNKNOWN: " and the text of a
// getaddrinfo error; the library's own DNS client gives "C-ares status is not
// ARES_SUCCESS qtype=A name=HOST is_balancer=0: REASON".
std::string lookupError(std::string_view rest) {
  size_t sep = rest.find(": C-ares ");
  if (sep == std::string_view::npos) sep = rest.find(": ");
  if (sep == std::string_view::npos) return "";
  std::string_view target = rest.substr(0, sep);
  std::string_view reason = withoutCodeName(rest.substr(sep + 2));
  size_t mark = reason.find("is_balancer=");
  if (mark != std::string_view::npos) {
    size_t colon = reason.find(": ", mark);
    if (colon != std::string_view::npos) reason = reason.substr(colon + 2);
  }
  // Of several reasons (one per query), the first.
  size_t end = reason.find_first_of(";\n");
  if (end != std::string_view::npos) reason = reason.substr(0, end);
  // A target that does not split into host and port is named whole.
  if (startsWith(reason, "unparseable host:port"))
    return "dial tcp: address " + std::string(target) + ": " + std::string(reason);
  // A port that is neither a number nor a known service name.
  std::string what(hostOfTarget(target));
  if (reason == gai_strerror(EAI_SERVICE)) {
    size_t colon = target.rfind(':');
    what = "tcp/" + std::string(colon == std::string_view::npos ? "" : target.substr(colon + 1));
  }
  return "dial tcp: lookup " + what + ": " + lowerFirstWord(reason);
}

bool parseSizes(std::string_view text, unsigned long long* got, long long* limit) {
  std::string s(text);
  char tail = 0;
  return std::sscanf(s.c_str(), "(%llu vs. %lld)%c", got, limit, &tail) == 2;
}

}  // namespace

std::string statusCodeName(int code) {
  static const char* const kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "Code(" + std::to_string(code) + ")";
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Not valid UTF-8: this one byte is escaped, decoding goes on after it.
      appendHex(&out, "\\x%02x", s[start]);
      i = start + 1;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
    }
    if (isPrintable(c)) {
      out.append(text.substr(start, i - start));
    } else if (c < 0x80) {
      appendHex(&out, "\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      appendHex(&out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      appendHex(&out, "\\U%08x", static_cast<unsigned>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string networkError(std::string_view message) {
  std::string_view rest = message;
  // The last attempt's status, "UNKNOWN: ipv4:...: DETAIL".
  if (consume(&rest, "failed to connect to all addresses; last error: "))
    return dialError(withoutCodeName(rest));
  if (consume(&rest, "DNS resolution failed for ")) return lookupError(rest);
  return "";
}

std::string rpcDescription(int code, std::string_view message) {
  std::string_view rest = message;
  unsigned long long got = 0;
  long long limit = 0;
  if (code == grpc::StatusCode::RESOURCE_EXHAUSTED) {
    if (consume(&rest, "Received message larger than max ") && parseSizes(rest, &got, &limit))
      return "grpc: received message larger than max " + std::string(rest);
    if (consume(&rest, "Sent message larger than max ") && parseSizes(rest, &got, &limit))
      return "trying to send message larger than max " + std::string(rest);
  }
  if (code == grpc::StatusCode::UNAVAILABLE) {
    std::string network = networkError(message);
    if (!network.empty())
      return "connection error: desc = " + quoteText("transport: Error while dialing " + network);
  }
  return std::string(message);
}

std::string rpcErrorText(const grpc::Status& status) {
  return "rpc error: code = " + statusCodeName(status.error_code()) +
         " desc = " + rpcDescription(status.error_code(), status.error_message());
}

}  // namespace updater
