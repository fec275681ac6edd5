// One unary gRPC call on an HTTP/2 stream: its request (the headers and one
// length-prefixed message) and the rules by which its reply is read from the
// stream's events: the response headers, the message and its limit, the
// trailers, and the status with its text. No socket and no session: what
// the stream carries comes in as events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/h2_session.h"
#include "updater/rpc_status.h"

namespace updater {

// The largest reply message accepted, in bytes.
inline constexpr uint32_t kMaxReplySize = 4194304;
// The largest request message sent, in bytes.
inline constexpr uint64_t kMaxRequestSize = 2147483647;

// Collects the one message of a reply from the bytes of its DATA frames,
// refusing what the client cannot take as soon as the prefix shows it.
struct MessageReader {
  std::string_view encoding;  // the reply's grpc-encoding, if any
  unsigned char prefix[5] = {};
  size_t prefix_filled = 0;
  uint32_t length = 0;
  std::string message;
  bool complete = false;  // one whole message has come

  // Takes the next bytes. Returns false and sets `*failure` when they cannot
  // be part of a reply: a message over the limit, a compressed message, a
  // second message.
  bool Take(std::string_view bytes, Status* failure);
  // Between messages: nothing or a whole message taken.
  bool AtBoundary() const { return prefix_filled == 0; }
};

struct UnaryReply {
  Status status;
  bool has_message = false;  // a whole reply message came
  std::string message;       // the reply message, without its prefix
  // The collector turned the call away before working on it (GOAWAY or
  // REFUSED_STREAM), so it may be made again on another connection.
  bool unprocessed = false;
};

struct GrpcCall {
  GrpcCall() = default;
  GrpcCall(const GrpcCall&) = delete;  // the body refers to the prefix
  GrpcCall& operator=(const GrpcCall&) = delete;

  // The request: its headers, and the message after its prefix, both
  // referring to what the caller gave StartCall, which must outlive the call.
  H2Fields fields;
  char prefix[5] = {};
  H2Body body;
  int32_t stream = -1;  // once submitted

  // The block of headers being read, and the final response headers.
  bool informational = false;  // a 1xx block: skipped
  std::optional<std::string> block_grpc_status;
  std::string block_grpc_message;
  std::string http_status;
  std::optional<std::string> content_type;
  std::string encoding;

  MessageReader reader;
  bool trailers_seen = false;  // the stream ended with a block of headers: the reply is complete
  std::optional<std::string> grpc_status;
  std::string grpc_message;

  bool reset_received = false;
  uint32_t reset_code = 0;
  bool closed = false;
  uint32_t close_code = 0;

  bool failed = false;  // the client found the reply unusable
  Status failure;
};

// Makes the request of a call of the method `path` with `message`, to the
// collector named `authority`.
void StartCall(GrpcCall* call, std::string_view authority, std::string_view path,
               std::string_view message);

// Opens the call's stream on `session`. False, with the call failed, when
// nothing can be sent: its header list is larger than the collector's limit
// (CheckHeaderList), or the session takes no more streams.
bool SubmitCall(H2Session* session, GrpcCall* call);

// Fails the call when its header list is larger than `limit`, the
// collector's SETTINGS_MAX_HEADER_LIST_SIZE: each field counts as its name,
// its value and 32 bytes.
void CheckHeaderList(GrpcCall* call, uint32_t limit);

// Makes a call that went out on a connection that failed before its
// collector's SETTINGS ready to go out again on the next.
void RewindCall(GrpcCall* call);

// Ends the stream of a finished call that is still open, so that the rest of
// the request is not sent: a complete reply tells the collector to stop
// reading (NO_ERROR), a refused one to stop sending (CANCEL).
void StopCall(H2Session* session, GrpcCall* call);

// Takes one event of the call's stream.
void TakeEvent(GrpcCall* call, const H2Event& event);

// Nothing more is wanted from the stream: the reply is complete, the client
// has refused it, or the stream is over.
inline bool CallFinished(const GrpcCall& call) {
  return call.trailers_seen || call.failed || call.closed;
}

// What the call came to, once it has finished or its connection has ended.
// `connection_fault` is the last protocol fault that the session found, if
// any.
UnaryReply CallOutcome(GrpcCall* call, std::string_view connection_fault);

// The status that the trailers carry. `grpc_status` is null when the header
// is missing; `grpc_message` is its percent-encoded text.
Status TrailerStatus(const std::string* grpc_status, std::string_view grpc_message);

// Undoes the percent-encoding of grpc-message; a "%" that does not start
// two hexadecimal digits stands for itself.
std::string DecodeGrpcMessage(std::string_view text);

// The failure of a stream that the collector reset with `error_code`.
Status ResetStatus(uint32_t error_code);

}  // namespace updater
