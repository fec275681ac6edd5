#include "client/grpc_call.h"

#include <algorithm>
#include <utility>

#include "base/quote.h"
#include "base/text.h"

namespace client {

namespace {

// What the client says of itself in every call.
std::string_view UserAgent() {
  static const std::string text = std::string("field-updater-rpc ") + H2Library();
  return text;
}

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
  return "";
}

// The status code that stands for an HTTP status other than 200, as the
// gRPC protocol maps them.
uint32_t CodeOfHttpStatus(int code) {
  switch (code) {
    case 400:
      return kInternal;
    case 401:
      return kUnauthenticated;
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
  return type.size() == kGrpc.size() || type[kGrpc.size()] == '+' || type[kGrpc.size()] == ';';
}

// The failure of a response whose headers are not those of a gRPC reply, or
// false when they are. `http_status` is the :status value; `content_type` is
// null when the header is missing.
bool ResponseHeadersFailure(std::string_view http_status, const std::string* content_type,
                            Status* failure) {
  bool grpc_type = content_type != nullptr && IsGrpcContentType(*content_type);
  if (http_status == "200" && grpc_type) return false;
  int code = 0;
  for (char c : http_status) code = code * 10 + (c - '0');  // three digits, checked by the session
  std::string text = ReasonPhrase(code);
  text += ": HTTP status code " + std::string(http_status);
  if (content_type == nullptr) {
    text += "; transport: missing content-type field";
  } else if (!grpc_type) {
    text += "; transport: received the unexpected content-type " + base::Quote(*content_type);
  }
  *failure = {http_status == "200" ? kUnknown : CodeOfHttpStatus(code), text};
  return true;
}

// Undoes the percent-encoding of grpc-message; a "%" that does not start
// two hexadecimal digits stands for itself.
std::string DecodeGrpcMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && base::HexDigitValue(text[i + 1]) >= 0 &&
        base::HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::HexDigitValue(text[i + 1]) * 16 +
                                      base::HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The status that the trailers carry. `grpc_status` is null when the header
// is missing; `grpc_message` is its percent-encoded text.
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
  const char* problem = digits.empty() ? "invalid syntax" : nullptr;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      problem = "invalid syntax";
      break;
    }
    if (value > (uint64_t{1} << 63) / 10) problem = "value out of range";
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (problem == nullptr && value > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1))
    problem = "value out of range";
  if (problem != nullptr) {
    return {kInternal, "transport: malformed grpc-status: strconv.Atoi: parsing " +
                           base::Quote(*grpc_status) + ": " + problem};
  }
  uint32_t code = static_cast<uint32_t>(negative ? 0 - value : value);
  return {code, code == kOk ? std::string() : DecodeGrpcMessage(grpc_message)};
}

// The failure of a stream that the collector reset with `error_code`.
Status ResetStatus(uint32_t error_code) {
  uint32_t code = kInternal;
  switch (error_code) {
    case kH2RefusedStream:
      code = kUnavailable;
      break;
    case kH2Cancel:
      code = kCanceled;
      break;
    case kH2EnhanceYourCalm:
      code = kResourceExhausted;
      break;
    case kH2InadequateSecurity:
      code = kPermissionDenied;
      break;
  }
  return {code, "stream terminated by RST_STREAM with error code: " + Http2ErrorName(error_code)};
}

}  // namespace

GrpcCall::GrpcCall(std::string_view path, std::string_view message, uint32_t max_reply)
    : max_reply_(max_reply) {
  uint32_t length = static_cast<uint32_t>(message.size());
  prefix_[0] = 0;
  prefix_[1] = static_cast<char>(length >> 24);
  prefix_[2] = static_cast<char>(length >> 16);
  prefix_[3] = static_cast<char>(length >> 8);
  prefix_[4] = static_cast<char>(length);
  body_.parts[0] = std::string_view(prefix_, sizeof prefix_);
  body_.parts[1] = message;
  fields_ = {
      {":method", "POST"},         {":scheme", "http"}, {":path", path},
      {":authority", ""},          {"te", "trailers"},  {"content-type", "application/grpc"},
      {"user-agent", UserAgent()},
  };
}

void GrpcCall::FeedSettings(uint32_t header_list_limit) {
  uint64_t size = 0;
  for (const auto& [name, value] : fields_) size += name.size() + value.size() + 32;
  if (size > header_list_limit) {
    Fail({kInternal, "header list size to send violates the maximum size (" +
                         std::to_string(header_list_limit) + " bytes) set by server"});
  }
}

void GrpcCall::Feed(const H2Event& event) {
  switch (event.kind) {
    case H2EventKind::kHeader:
      if (!reply_.failed) TakeHeader(event);
      break;
    case H2EventKind::kHeadersEnd:
      if (!reply_.failed) TakeBlock(event);
      reply_.informational = false;
      reply_.block_grpc_status.reset();
      reply_.block_grpc_message.clear();
      break;
    case H2EventKind::kHeaderListTooLarge:
      Fail({kInternal, "peer header list size exceeded limit"});
      break;
    case H2EventKind::kInvalidHeader:
      Fail({kInternal, std::string(event.bad_name ? "invalid header field name "
                                                  : "invalid header field value for ") +
                           base::Quote(event.name)});
      break;
    case H2EventKind::kMalformed:
      Fail({kInternal, "transport: malformed response headers: " + event.text});
      break;
    case H2EventKind::kData:
      if (!reply_.failed) TakeData(event.data);
      break;
    case H2EventKind::kReset:
      if (!reply_.failed) {
        reply_.reset_received = true;
        reply_.reset_code = event.code;
      }
      break;
    case H2EventKind::kClosed:
      reply_.closed = true;
      reply_.close_code = event.code;
      break;
    case H2EventKind::kSettings:
    case H2EventKind::kGoaway:
      break;
  }
}

void GrpcCall::FeedEnd(std::string_view fault) {
  reply_.fault = fault;
}

void GrpcCall::Fail(Status failure) {
  if (reply_.failed) return;
  reply_.failed = true;
  reply_.failure = std::move(failure);
}

void GrpcCall::TakeHeader(const H2Event& event) {
  const std::string& name = event.name;
  const std::string& value = event.value;
  if (name == ":status") {
    reply_.informational = value.starts_with('1');
    if (!reply_.informational) reply_.http_status = value;
  } else if (reply_.informational) {
    return;
  } else if (name == "content-type" && event.response) {
    reply_.content_type = value;
  } else if (name == "grpc-encoding" && event.response) {
    reply_.encoding = value;
  } else if (name == "grpc-status") {
    reply_.block_grpc_status = value;
  } else if (name == "grpc-message") {
    reply_.block_grpc_message = value;
  }
}

// The end of a block of headers: the response headers, or the trailers.
void GrpcCall::TakeBlock(const H2Event& event) {
  if (reply_.informational) return;
  if (event.response) {
    Status failure;
    if (ResponseHeadersFailure(reply_.http_status,
                               reply_.content_type ? &*reply_.content_type : nullptr, &failure)) {
      Fail(std::move(failure));
      return;
    }
  }
  if (event.end_stream) {
    reply_.trailers_seen = true;
    reply_.grpc_status = std::move(reply_.block_grpc_status);
    reply_.grpc_message = std::move(reply_.block_grpc_message);
  }
}

// Refuses what the client cannot take as soon as the prefix shows it: a
// message over the limit, a compressed message, a second message.
void GrpcCall::TakeData(std::string_view bytes) {
  while (!bytes.empty()) {
    if (reply_.prefix_filled < sizeof reply_.prefix) {
      if (reply_.complete) {
        Fail({kUnknown, "grpc: client streaming protocol violation: get <nil>, want <EOF>"});
        return;
      }
      size_t n = std::min(bytes.size(), sizeof reply_.prefix - reply_.prefix_filled);
      std::copy_n(bytes.data(), n, reply_.prefix + reply_.prefix_filled);
      reply_.prefix_filled += n;
      bytes.remove_prefix(n);
      if (reply_.prefix_filled < sizeof reply_.prefix) return;
      reply_.length = uint32_t{reply_.prefix[1]} << 24 | uint32_t{reply_.prefix[2]} << 16 |
                      uint32_t{reply_.prefix[3]} << 8 | uint32_t{reply_.prefix[4]};
      if (reply_.length > max_reply_) {
        Fail({kResourceExhausted, ""});
        reply_.refused_length = reply_.length;
        return;
      }
      if (reply_.prefix[0] == 1) {
        if (reply_.encoding.empty() || reply_.encoding == "identity") {
          Fail({kInternal, "grpc: compressed flag set with identity or empty encoding"});
        } else {
          Fail({kUnimplemented, "grpc: Decompressor is not installed for grpc-encoding " +
                                    base::Quote(reply_.encoding)});
        }
        return;
      }
      if (reply_.prefix[0] != 0) {
        Fail({kInternal,
              "grpc: received unexpected payload format " + std::to_string(reply_.prefix[0])});
        return;
      }
      reply_.message.reserve(reply_.length);
    }
    size_t n = std::min<size_t>(bytes.size(), reply_.length - reply_.message.size());
    reply_.message.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (reply_.message.size() == reply_.length) {
      reply_.complete = true;
      reply_.prefix_filled = 0;
    }
  }
}

bool GrpcCall::Unprocessed() const {
  if (reply_.failed || reply_.trailers_seen || !reply_.closed) return false;
  // A stream refused by a reset was never worked on; one closed with
  // REFUSED_STREAM lay above the last stream that a GOAWAY said the
  // collector would work on.
  return reply_.reset_received ? reply_.reset_code == kH2RefusedStream
                               : reply_.close_code == kH2RefusedStream;
}

// What a call whose reply is complete came to: the status that its
// trailers carry, and its message.
CallOutcome GrpcCall::CompleteOutcome() {
  CallOutcome outcome;
  outcome.status =
      TrailerStatus(reply_.grpc_status ? &*reply_.grpc_status : nullptr, reply_.grpc_message);
  if (!outcome.status.Ok()) return outcome;
  if (reply_.prefix_filled != 0) {
    outcome.status = {kInternal, "unexpected EOF"};
    return outcome;
  }
  outcome.has_message = reply_.complete;
  outcome.message = std::move(reply_.message);
  return outcome;
}

CallOutcome GrpcCall::Outcome() {
  CallOutcome outcome;
  if (reply_.failed) {
    outcome.status = std::move(reply_.failure);
    outcome.refused_length = reply_.refused_length;
    return outcome;
  }
  // Once the trailers have ended the stream, what came after them (a reset,
  // GOAWAY, the end of the connection) changes nothing.
  if (reply_.trailers_seen) return CompleteOutcome();
  if (!reply_.closed) {
    outcome.status = {kUnavailable, "transport is closing"};
  } else if (reply_.reset_received) {
    outcome.status = ResetStatus(reply_.reset_code);
  } else if (reply_.close_code == kH2RefusedStream) {
    outcome.status = {kUnavailable, "the connection is draining"};
  } else if (reply_.close_code != kH2NoError) {
    std::string fault = reply_.fault.empty()
                            ? "stream closed with error code " + Http2ErrorName(reply_.close_code)
                            : reply_.fault;
    outcome.status = {kInternal, "transport: " + fault};
  } else {
    outcome.status = {kInternal, "server closed the stream without sending trailers"};
  }
  return outcome;
}

void GrpcCall::Rewind() {
  body_.sent = 0;
  reply_ = Reply();
}

}  // namespace client
