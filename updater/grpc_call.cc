/*
 * Frames a unary gRPC request for HTTP/2 and turns the events of its stream into one status and,
 * on success, one message. StartCall builds the request, SubmitCall opens its stream, TakeEvent is
 * fed the stream's events, and CallOutcome gives the verdict once the call has finished or its
 * connection has ended. All of them share the GrpcCall: header values gather in block fields and
 * count as trailers if that block ends the stream, while data goes through the call's
 * MessageReader. The first failure recorded wins, and from then on the reply is no longer read,
 * though the closing of the stream is still noted.
 */
#include "updater/grpc_call.h"

#include <algorithm>
#include <utility>

#include <nghttp2/nghttp2.h>

#include "base/quote.h"

namespace updater {

namespace {

// What the client says of itself in every call.
constexpr char kUserAgent[] = "field-updater-rpc nghttp2/" NGHTTP2_VERSION;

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
  // An unlisted code leaves the phrase empty, so the failure text for 299 begins with ": HTTP
  // status code 299".
  return "";
}

// The status code that stands for an HTTP status other than 200, as the
// gRPC protocol maps them.
uint32_t CodeOfHttpStatus(int code) {
  // Overload and gateway trouble (429, 502, 503, 504) becomes kUnavailable. A plain 500 is not
  // listed and so comes out as kUnknown, like any other status without a case here.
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
  // The character after the prefix decides, so "application/grpc+proto" passes and
  // "application/grpc-web" does not. The size test comes first because there is no such character
  // when the type is the prefix alone. The comparison is case-sensitive.
  return type.size() == kGrpc.size() || type[kGrpc.size()] == '+' || type[kGrpc.size()] == ';';
}

// Gives -1 for a character that is not a hexadecimal digit, which DecodeGrpcMessage tests for
// before it combines two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The failure of a response whose headers are not those of a gRPC reply, or
// false when they are. `http_status` is the :status value; `content_type` is
// null when the header is missing.
bool ResponseHeadersFailure(std::string_view http_status, const std::string* content_type,
                            Status* failure) {
  bool grpc_type = content_type != nullptr && IsGrpcContentType(*content_type);
  // Both conditions are needed: a 404 with a gRPC content-type is still a failure, and so is a 200
  // with another type or none.
  if (http_status == "200" && grpc_type) return false;
  int code = 0;
  for (char c : http_status) code = code * 10 + (c - '0');  // three digits, checked by nghttp2
  // The text is built from the HTTP status first and the content-type problem second. A 502
  // without a content-type gives "Bad Gateway: HTTP status code 502; transport: missing
  // content-type field" with the code kUnavailable. A 200 that fails on its type alone is
  // kUnknown.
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

// Keeps the first failure, so that what follows from it on the same stream cannot replace the
// cause that the caller is told.
void Fail(GrpcCall* call, Status failure) {
  if (call->failed) return;
  call->failed = true;
  call->failure = std::move(failure);
}

// The end of a block of headers: the response headers, or the trailers.
void TakeBlock(GrpcCall* call, const H2Event& event) {
  // A 1xx block comes ahead of the real response, so it is neither checked nor taken for trailers.
  if (call->informational) return;
  // A response block may also end the stream, when the collector answers with a status and no
  // message. The header check therefore runs first, and the same block then goes on to be taken as
  // the trailers below.
  if (event.response) {
    Status failure;
    if (ResponseHeadersFailure(call->http_status,
                               call->content_type ? &*call->content_type : nullptr, &failure)) {
      Fail(call, std::move(failure));
      return;
    }
    // The reader holds a view of the call's own string, which stays in place because a GrpcCall
    // cannot be copied. It must be set before the first DATA bytes, as a compressed message is
    // reported by its encoding.
    call->reader.encoding = call->encoding;
  }
  // A grpc-status counts only from the block that ends the stream. One in an earlier block is
  // dropped when TakeEvent clears the block fields.
  if (event.end_stream) {
    call->trailers_seen = true;
    call->grpc_status = std::move(call->block_grpc_status);
    call->grpc_message = std::move(call->block_grpc_message);
  }
}

void TakeHeader(GrpcCall* call, const H2Event& event) {
  const std::string& name = event.name;
  const std::string& value = event.value;
  if (name == ":status") {
    // HTTP/2 puts pseudo-headers ahead of the other fields, so this flag is settled before the
    // rest of the block arrives and can skip all of it. http_status keeps only the final
    // response's value.
    call->informational = value.starts_with('1');
    if (!call->informational) call->http_status = value;
  } else if (call->informational) {
    return;
  } else if (name == "content-type" && event.response) {
    // The type and the encoding describe the response, so fields of the same names in a later
    // block of trailers must not replace them.
    call->content_type = value;
  } else if (name == "grpc-encoding" && event.response) {
    call->encoding = value;
  } else if (name == "grpc-status") {
    call->block_grpc_status = value;
  } else if (name == "grpc-message") {
    call->block_grpc_message = value;
  }
}

// What a call whose reply is complete came to: the status that its
// trailers carry, and its message.
UnaryReply CompleteOutcome(GrpcCall* call) {
  UnaryReply reply;
  reply.status =
      TrailerStatus(call->grpc_status ? &*call->grpc_status : nullptr, call->grpc_message);
  // A failing status outranks the state of the message: a collector that gives up halfway through
  // its reply is reported by its own status, not as an unexpected end.
  if (!reply.status.Ok()) return reply;
  // With an OK status, a message cut short in its prefix or its bytes is an error. No message at
  // all passes here, with has_message left false for the caller to judge.
  if (!call->reader.AtBoundary()) {
    reply.status = {kInternal, "unexpected EOF"};
    return reply;
  }
  reply.has_message = call->reader.complete;
  reply.message = std::move(call->reader.message);
  return reply;
}

}  // namespace

void StartCall(GrpcCall* call, std::string_view authority, std::string_view path,
               std::string_view message) {
  // The prefix has four bytes for the length, so the message must be within what 32 bits can hold;
  // kMaxRequestSize is below that.
  uint32_t length = static_cast<uint32_t>(message.size());
  // A zero byte marks the message as uncompressed, and the length follows with its highest byte
  // first. A message of 300 bytes gets the prefix 0, 0, 0, 1, 44.
  call->prefix[0] = 0;
  call->prefix[1] = static_cast<char>(length >> 24);
  call->prefix[2] = static_cast<char>(length >> 16);
  call->prefix[3] = static_cast<char>(length >> 8);
  call->prefix[4] = static_cast<char>(length);
  // The body goes out as two views, the prefix inside the call and the caller's message, so the
  // message is not copied to join them.
  call->body.parts[0] = std::string_view(call->prefix, sizeof call->prefix);
  call->body.parts[1] = message;
  call->fields = {
      {":method", "POST"},        {":scheme", "http"}, {":path", path},
      {":authority", authority},  {"te", "trailers"},  {"content-type", "application/grpc"},
      {"user-agent", kUserAgent},
  };
}

void CheckHeaderList(GrpcCall* call, uint32_t limit) {
  uint64_t size = 0;
  // For example, ":method" with "POST" counts as 7 + 4 + 32 = 43. A total equal to the limit is
  // still allowed.
  for (const auto& [name, value] : call->fields) size += name.size() + value.size() + 32;
  if (size > limit) {
    Fail(call, {kInternal, "header list size to send violates the maximum size (" +
                               std::to_string(limit) + " bytes) set by server"});
  }
}

void RewindCall(GrpcCall* call) {
  // The body is sent from its first byte again, prefix included. The headers and the views set by
  // StartCall stay as they are, so it need not be called again. Without a stream number, StopCall
  // leaves the call alone until it is next submitted.
  call->body.sent = 0;
  call->stream = -1;
}

bool SubmitCall(H2Session* session, GrpcCall* call) {
  // The limit belongs to the session, so it is checked for each submission rather than once in
  // StartCall: a call sent again on another connection may meet a different one.
  CheckHeaderList(call, session->PeerHeaderListLimit());
  if (call->failed) return false;
  std::string error;
  call->stream = session->Submit(call->fields, &call->body, &error);
  if (call->stream < 0) {
    Fail(call, {kInternal, "transport: " + error});
    return false;
  }
  return true;
}

void StopCall(H2Session* session, GrpcCall* call) {
  // Does nothing for a call that was never submitted or whose stream is already closed, as there
  // is no open stream to reset.
  if (call->stream >= 0 && !call->closed)
    session->Reset(call->stream, call->failed ? NGHTTP2_CANCEL : NGHTTP2_NO_ERROR);
}

void TakeEvent(GrpcCall* call, const H2Event& event) {
  switch (event.kind) {
    case H2EventKind::kHeader:
      if (!call->failed) TakeHeader(call, event);
      break;
    case H2EventKind::kHeadersEnd:
      if (!call->failed) TakeBlock(call, event);
      // The block's state is cleared after each block, also after a 1xx block or a failed call.
      // Otherwise the response headers after a 100 would be skipped too, and a status from one
      // block could pass for that of the next.
      call->informational = false;
      call->block_grpc_status.reset();
      call->block_grpc_message.clear();
      break;
    case H2EventKind::kHeaderListTooLarge:
      Fail(call, {kInternal, "peer header list size exceeded limit"});
      break;
    case H2EventKind::kInvalidHeader:
      Fail(call, {kInternal, std::string(event.bad_name ? "invalid header field name "
                                                        : "invalid header field value for ") +
                                 base::Quote(event.name)});
      break;
    case H2EventKind::kMalformed:
      Fail(call, {kInternal, "transport: malformed response headers: " + event.text});
      break;
    case H2EventKind::kData:
      // Data after a failure is discarded, so a refused reply does not go on filling the message.
      if (!call->failed) {
        Status failure;
        if (!call->reader.Take(event.data, &failure)) Fail(call, std::move(failure));
      }
      break;
    case H2EventKind::kReset:
      // The collector's reset is kept apart from the code of the closing, because CallOutcome
      // words a reset by the peer differently from a stream closed with an error code for another
      // reason.
      if (!call->failed) {
        call->reset_received = true;
        call->reset_code = event.code;
      }
      break;
    case H2EventKind::kClosed:
      // Recorded even for a failed call, since StopCall relies on it to know that the stream needs
      // no reset.
      call->closed = true;
      call->close_code = event.code;
      break;
    case H2EventKind::kSettings:
    case H2EventKind::kGoaway:
      break;
  }
}

// The order of the tests sets which cause wins: the client's own refusal, then complete trailers,
// then the ways a stream can end without them. The failure or the message is moved out of the
// call, so ask for the outcome once.
UnaryReply CallOutcome(GrpcCall* call, std::string_view connection_fault) {
  UnaryReply reply;
  if (call->failed) {
    reply.status = std::move(call->failure);
    return reply;
  }
  // Once the trailers have ended the stream, what came after them (a reset,
  // GOAWAY, the end of the connection) changes nothing.
  if (call->trailers_seen) return CompleteOutcome(call);
  // The connection ended while the stream was still open. The collector may have begun the work,
  // so unprocessed stays false.
  if (!call->closed) {
    reply.status = {kUnavailable, "transport is closing"};
    return reply;
  }
  if (call->reset_received) {
    // A stream refused this way was never worked on.
    reply.unprocessed = call->reset_code == NGHTTP2_REFUSED_STREAM;
    reply.status = ResetStatus(call->reset_code);
    return reply;
  }
  if (call->close_code == NGHTTP2_REFUSED_STREAM) {
    // Above the last stream that a GOAWAY said the collector would work on.
    reply.unprocessed = true;
    reply.status = {kUnavailable, "the connection is draining"};
    return reply;
  }
  // The session's description of the fault is preferred, as it says more than the name of an error
  // code does.
  if (call->close_code != NGHTTP2_NO_ERROR) {
    std::string fault = connection_fault.empty()
                            ? "stream closed with error code " + Http2ErrorName(call->close_code)
                            : std::string(connection_fault);
    reply.status = {kInternal, "transport: " + fault};
    return reply;
  }
  // The stream closed without an error but no block of headers ended it, as when the last DATA
  // frame carries the end of the stream.
  reply.status = {kInternal, "server closed the stream without sending trailers"};
  return reply;
}

bool MessageReader::Take(std::string_view bytes, Status* failure) {
  // DATA frames need not line up with messages, so the prefix and the message may each arrive in
  // pieces, and the fields of the reader carry the state from one call to the next. If "abc" comes
  // as its prefix with "a" and then "bc", the first call leaves prefix_filled at 5 and one byte in
  // the message, and the second completes it.
  while (!bytes.empty()) {
    if (prefix_filled < sizeof prefix) {
      // The check stands where a prefix begins, so a single byte after a whole message is enough
      // to refuse the reply.
      if (complete) {
        *failure = {kUnknown, "grpc: client streaming protocol violation: get <nil>, want <EOF>"};
        return false;
      }
      size_t n = std::min(bytes.size(), sizeof prefix - prefix_filled);
      std::copy_n(bytes.data(), n, prefix + prefix_filled);
      prefix_filled += n;
      bytes.remove_prefix(n);
      if (prefix_filled < sizeof prefix) return true;
      length = uint32_t{prefix[1]} << 24 | uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 8 |
               uint32_t{prefix[4]};
      // Tested before the reserve below, so that a length claimed by the peer cannot cause an
      // allocation above kMaxReplySize. It also comes before the compression flag, so a message
      // that is both too large and compressed is reported as too large.
      if (length > kMaxReplySize) {
        *failure = {kResourceExhausted, "grpc: received message larger than max (" +
                                            std::to_string(length) + " vs. " +
                                            std::to_string(kMaxReplySize) + ")"};
        return false;
      }
      if (prefix[0] == 1) {
        if (encoding.empty() || encoding == "identity") {
          *failure = {kInternal, "grpc: compressed flag set with identity or empty encoding"};
        } else {
          *failure = {kUnimplemented, "grpc: Decompressor is not installed for grpc-encoding " +
                                          base::Quote(encoding)};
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
    // Reached in the same pass that fills the prefix, even when no bytes are left. An empty
    // message, whose length is 0, is thus completed at once instead of waiting for data that will
    // not come.
    size_t n = std::min<size_t>(bytes.size(), length - message.size());
    message.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (message.size() == length) {
      complete = true;
      // Puts the reader back at a boundary, which AtBoundary reports, while `complete` remembers
      // that the one message has come.
      prefix_filled = 0;
    }
  }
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
  // An empty value, or a sign with nothing after it, is a syntax error rather than zero.
  const char* problem = digits.empty() ? "invalid syntax" : nullptr;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      problem = "invalid syntax";
      break;
    }
    // Above 922337203685477580, another digit takes the value past 2^63 whatever it is. The
    // problem stays set through the later digits, so a value that wraps around in 64 bits is not
    // accepted.
    if (value > (uint64_t{1} << 63) / 10) problem = "value out of range";
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // The last digit can still pass the limit, which is one higher for negative numbers:
  // 9223372036854775808 is out of range, but the same digits after "-" are not.
  if (problem == nullptr && value > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1))
    problem = "value out of range";
  if (problem != nullptr) {
    return {kInternal, "transport: malformed grpc-status: strconv.Atoi: parsing " +
                           base::Quote(*grpc_status) + ": " + problem};
  }
  // Unsigned arithmetic makes both the negation and the cut to 32 bits well defined: "-1" becomes
  // 4294967295, and "4294967296" becomes 0, which is OK.
  uint32_t code = static_cast<uint32_t>(negative ? 0 - value : value);
  // A message sent along with an OK status is dropped.
  return {code, code == kOk ? std::string() : DecodeGrpcMessage(grpc_message)};
}

std::string DecodeGrpcMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a "%" near the end is copied as it is: "a%20b%4"
    // becomes "a b%4".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Skips the two digits, so decoded bytes are not read again: "%2541" gives "%41" and not
      // "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Status ResetStatus(uint32_t error_code) {
  // Stands for every error code without a case below. The refused stream is kUnavailable, matching
  // the `unprocessed` mark that CallOutcome sets for it.
  uint32_t code = kInternal;
  switch (error_code) {
    case NGHTTP2_REFUSED_STREAM:
      code = kUnavailable;
      break;
    case NGHTTP2_CANCEL:
      code = kCanceled;
      break;
    case NGHTTP2_ENHANCE_YOUR_CALM:
      code = kResourceExhausted;
      break;
    case NGHTTP2_INADEQUATE_SECURITY:
      code = kPermissionDenied;
      break;
  }
  return {code, "stream terminated by RST_STREAM with error code: " + Http2ErrorName(error_code)};
}

}  // namespace updater
