// What a gRPC reply looks like on an HTTP/2 stream: the response headers, the
// length-prefixed message, the trailers, and the failure texts of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/rpc_status.h"

namespace updater {

// The largest reply message accepted, in bytes.
inline constexpr uint32_t kMaxReplySize = 4194304;
// The largest request message sent, in bytes.
inline constexpr uint64_t kMaxRequestSize = 2147483647;

// The five bytes before a message: the compressed flag and the length, big
// endian.
std::string MessagePrefix(uint32_t length);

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

// The failure of a response whose headers are not those of a gRPC reply, or
// false when they are. `http_status` is the :status value; `content_type` is
// null when the header is missing.
bool ResponseHeadersFailure(std::string_view http_status, const std::string* content_type,
                            Status* failure);

// The status that the trailers carry. `grpc_status` is null when the header
// is missing; `grpc_message` is its percent-encoded text.
Status TrailerStatus(const std::string* grpc_status, std::string_view grpc_message);

// Undoes the percent-encoding of grpc-message; a "%" that does not start
// two hexadecimal digits stands for itself.
std::string DecodeGrpcMessage(std::string_view text);

// The failure of a stream that the collector reset with `error_code`.
Status ResetStatus(uint32_t error_code);

// "NO_ERROR", "PROTOCOL_ERROR", ... for an HTTP/2 error code.
std::string Http2ErrorName(uint32_t error_code);

}  // namespace updater
