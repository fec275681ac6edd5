/*
 * Turns the pieces of a gRPC reply, as HTTP/2 delivers them, into a message or a Status, without
 * touching the socket or the session. The response headers are judged first, by
 * ResponseHeadersFailure; then a MessageReader gathers the body across as many Take calls as it
 * arrives in; last, TrailerStatus reads the outcome from the trailers. ResetStatus covers a stream
 * reset before its trailers came. The state that lasts between calls is in the MessageReader; the
 * functions work from their arguments alone.
 */
#include "updater/grpc_wire.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace updater {

namespace {

// The reason phrase of an HTTP status code, as gRPC's Go client writes it
// (Go's net/http texts, which keep some names that the IANA registry has
// since changed), or "" for a code without one.
const char* ReasonPhrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
  }
  // Reached for codes such as 306 or 599. The failure text then starts with ": HTTP status code",
  // so the number is still reported.
  return "";
}

// The status code that stands for an HTTP status other than 200, as the
// gRPC protocol maps them.
uint32_t CodeOfHttpStatus(int code) {
  // Codes not listed, 500 among them, fall through to kUnknown. Status 200 is settled by the
  // caller and does not come here.
  switch (code) {
    case 400:
      return kInternal;
    case 401:
      return 16;  // Unauthenticated
    case 403:
      return kPermissionDenied;
    case 404:
      return kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
      return kUnavailable;
  }
  return kUnknown;
}

// A content-type of gRPC: "application/grpc", alone or with "+FORMAT" or
// ";PARAMETERS" after it.
bool IsGrpcContentType(std::string_view type) {
  constexpr std::string_view kGrpc = "application/grpc";
  if (!type.starts_with(kGrpc)) return false;
  // The size test comes first, so the index is read only when a character follows the prefix. That
  // character keeps out longer names: "application/grpc+proto" passes, "application/grpc-web" does
  // not.
  return type.size() == kGrpc.size() || type[kGrpc.size()] == '+' || type[kGrpc.size()] == ';';
}

// The value of a hexadecimal digit in either case, or -1 for another character; 0 is a valid
// digit, so it cannot mark the failure.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string MessagePrefix(uint32_t length) {
  // The braces build the string from a list of characters, so zero bytes are kept and the size is
  // always five. A length of 300 gives 0, 0, 0, 1, 44.
  return std::string{'\0', static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

// A chunk may end anywhere, even inside the prefix, or hold the prefix and the message together.
// Each pass of the loop consumes what it can, and the fields carry the rest of the state to the
// next call. After a false return the reader is left partway, so it must not be given more bytes.
bool MessageReader::Take(std::string_view bytes, Status* failure) {
  while (!bytes.empty()) {
    if (prefix_filled < sizeof prefix) {
      // A finished message sets prefix_filled back to 0, so even one byte after it lands here and
      // is refused as a second message.
      if (complete) {
        *failure = {kUnknown, "grpc: client streaming protocol violation: get <nil>, want <EOF>"};
        return false;
      }
      size_t n = std::min(bytes.size(), sizeof prefix - prefix_filled);
      std::copy_n(bytes.data(), n, prefix + prefix_filled);
      prefix_filled += n;
      bytes.remove_prefix(n);
      if (prefix_filled < sizeof prefix) return true;
      // Each byte is widened to unsigned before the shift, since a top byte of 128 or more would
      // not fit a signed int once shifted by 24.
      length = uint32_t{prefix[1]} << 24 | uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 8 |
               uint32_t{prefix[4]};
      // Checked before the reserve below, so a length announced by the peer cannot cause a huge
      // allocation. Bytes 0, 64, 0, 0 give 4194304, which is accepted; one more is refused.
      if (length > kMaxReplySize) {
        *failure = {kResourceExhausted, "grpc: received message larger than max (" +
                                            std::to_string(length) + " vs. " +
                                            std::to_string(kMaxReplySize) + ")"};
        return false;
      }
      // No decompression exists here, so a set flag always fails; the encoding only decides which
      // error is reported.
      if (prefix[0] == 1) {
        if (encoding.empty() || encoding == "identity") {
          *failure = {kInternal, "grpc: compressed flag set with identity or empty encoding"};
        } else {
          *failure = {kUnimplemented, "grpc: Decompressor is not installed for grpc-encoding " +
                                          QuoteText(encoding)};
        }
        return false;
      }
      if (prefix[0] != 0) {
        *failure = {kInternal,
                    "grpc: received unexpected payload format " + std::to_string(prefix[0])};
        return false;
      }
      message.reserve(length);
    }
    // An empty message needs no further bytes: with length 0 this takes nothing, and the test
    // below completes it in the same pass that filled the prefix. The message never grows past
    // length, so the subtraction cannot wrap.
    size_t n = std::min<size_t>(bytes.size(), length - message.size());
    message.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (message.size() == length) {
      complete = true;
      // Makes AtBoundary true again. A reply cut off inside a prefix or a message leaves it false,
      // which the caller reports as an unexpected EOF.
      prefix_filled = 0;
    }
  }
  return true;
}

bool ResponseHeadersFailure(std::string_view http_status, const std::string* content_type,
                            Status* failure) {
  bool grpc_type = content_type != nullptr && IsGrpcContentType(*content_type);
  // Both must hold. On success `*failure` is left untouched.
  if (http_status == "200" && grpc_type) return false;
  int code = 0;
  for (char c : http_status) code = code * 10 + (c - '0');  // three digits, checked by nghttp2
  // The text grows in parts. A 503 with no content-type reads "Service Unavailable: HTTP status
  // code 503; transport: missing content-type field"; a 404 with a gRPC type stops after the
  // number.
  std::string text = ReasonPhrase(code);
  text += ": HTTP status code " + std::string(http_status);
  if (content_type == nullptr) {
    text += "; transport: missing content-type field";
  } else if (!grpc_type) {
    text += "; transport: received the unexpected content-type " + QuoteText(*content_type);
  }
  *failure = {http_status == "200" ? kUnknown : CodeOfHttpStatus(code), text};
  return true;
}

Status TrailerStatus(const std::string* grpc_status, std::string_view grpc_message) {
  if (grpc_status == nullptr) {
    return {kInternal, "transport: the reply ended without a grpc-status"};
  }
  // Read as a signed 64-bit decimal number, sign allowed, then taken modulo
  // 2^32 as the code.
  std::string_view digits = *grpc_status;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // An empty value and a lone sign both fail here, as the loop below would find nothing wrong with
  // them.
  const char* problem = digits.empty() ? "invalid syntax" : nullptr;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      problem = "invalid syntax";
      break;
    }
    // Tested before multiplying, so the value cannot wrap unnoticed: past 922337203685477580
    // another digit exceeds the range. The problem stays set whatever the value becomes, and the
    // loop goes on so that a later non-digit is reported as invalid syntax instead.
    if (value > (uint64_t{1} << 63) / 10) problem = "value out of range";
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not.
  if (problem == nullptr && value > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1))
    problem = "value out of range";
  if (problem != nullptr) {
    return {kInternal, "transport: malformed grpc-status: strconv.Atoi: parsing " +
                           QuoteText(*grpc_status) + ": " + problem};
  }
  // Unsigned arithmetic wraps and the cast keeps the low 32 bits: "-1" becomes 4294967295 and
  // "4294967296" becomes 0.
  uint32_t code = static_cast<uint32_t>(negative ? 0 - value : value);
  return {code, code == kOk ? std::string() : DecodeGrpcMessage(grpc_message)};
}

std::string DecodeGrpcMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%41" becomes "A", while "100%" and "%4" pass
    // through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Http2ErrorName(uint32_t error_code) {
  // Indexed by the error code, so the order is part of the meaning: REFUSED_STREAM must stay at 7
  // and CANCEL at 8.
  static const char* const kNames[] = {"NO_ERROR",
                                       "PROTOCOL_ERROR",
                                       "INTERNAL_ERROR",
                                       "FLOW_CONTROL_ERROR",
                                       "SETTINGS_TIMEOUT",
                                       "STREAM_CLOSED",
                                       "FRAME_SIZE_ERROR",
                                       "REFUSED_STREAM",
                                       "CANCEL",
                                       "COMPRESSION_ERROR",
                                       "CONNECT_ERROR",
                                       "ENHANCE_YOUR_CALM",
                                       "INADEQUATE_SECURITY",
                                       "HTTP_1_1_REQUIRED"};
  if (error_code < std::size(kNames)) return kNames[error_code];
  char text[40];
  // Code 14 gives "unknown error code 0xe". The longest text, with eight hexadecimal digits, takes
  // 30 bytes with its terminator and fits the buffer.
  std::snprintf(text, sizeof text, "unknown error code 0x%x", error_code);
  return text;
}

Status ResetStatus(uint32_t error_code) {
  // Stays for codes without a case, NO_ERROR included: a reset before the trailers is a failure
  // even when the peer names no error.
  uint32_t code = kInternal;
  switch (error_code) {
    case 7:
      code = kUnavailable;
      break;  // REFUSED_STREAM
    case 8:
      code = kCanceled;
      break;  // CANCEL
    case 11:
      code = kResourceExhausted;
      break;  // ENHANCE_YOUR_CALM
    case 12:
      code = kPermissionDenied;
      break;  // INADEQUATE_SECURITY
  }
  return {code, "stream terminated by RST_STREAM with error code: " + Http2ErrorName(error_code)};
}

}  // namespace updater
