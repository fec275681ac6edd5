// One unary gRPC call: its request (the headers and one length-prefixed
// message) and the rules by which its reply is read from what its stream
// did: the response headers, the message and its limit, the trailers, and
// the status with its text. No socket and no session: the connection that
// carries the call submits the request and feeds the call its stream's
// events and the collector's SETTINGS; the caller then takes the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/h2_session.h"
#include "client/rpc_status.h"

namespace client {

// What a call came to.
struct CallOutcome {
  Status status;             // the collector's status, or the client's failure
  bool has_message = false;  // a whole reply message came
  std::string message;       // the reply message, without its prefix
  // A reply message longer than the call's limit: its length, as its prefix
  // gave it. The call kept none of it; `status` is then ResourceExhausted,
  // and its text is for the caller, who set the limit, to give.
  uint64_t refused_length = 0;
};

class GrpcCall {
 public:
  // A call of the method `path` with the encoded `message` that takes a
  // reply message of at most `max_reply` bytes. The texts must outlive the
  // call.
  GrpcCall(std::string_view path, std::string_view message, uint32_t max_reply);
  GrpcCall(const GrpcCall&) = delete;  // the body refers to the prefix
  GrpcCall& operator=(const GrpcCall&) = delete;

  // The collector as the channel that carries the call names it, for the
  // request's :authority. The text must outlive the call.
  void SetAuthority(std::string_view authority) { fields_[kAuthorityField].second = authority; }

  // The request, for the connection to open the call's stream with: its
  // header list, pseudo-headers first, and its body, which ends the stream.
  const H2Fields& Headers() const { return fields_; }
  H2Body* Body() { return &body_; }

  // The collector's header-list limit, SETTINGS_MAX_HEADER_LIST_SIZE, as
  // the connection knows it when the stream opens and again when the
  // collector's SETTINGS come. A header list larger than the limit fails
  // the call: each field counts as its name, its value and 32 bytes.
  void FeedSettings(uint32_t header_list_limit);
  // One event of the call's stream.
  void Feed(const H2Event& event);
  // The connection is done with the call: its stream is over or has been
  // ended, or the connection itself has ended. `fault` is the last protocol
  // fault that the session found, if any.
  void FeedEnd(std::string_view fault);
  // Fails the call for a reason of the client's own: no connection to be
  // had, a stream that could not be opened. The first failure counts.
  void Fail(Status failure);

  // Nothing more is wanted from the stream: the reply is complete, the
  // client has refused it, or the stream is over.
  bool Finished() const { return reply_.trailers_seen || reply_.failed || reply_.closed; }
  // How a stream still open once the call has finished is ended, so that
  // the rest of the request is not sent: a complete reply tells the
  // collector to stop reading (NO_ERROR), a refused one to stop sending
  // (CANCEL).
  uint32_t StopCode() const { return reply_.failed ? kH2Cancel : kH2NoError; }
  // The collector turned the call away before working on it (GOAWAY below
  // its stream, or REFUSED_STREAM), so it may go out again elsewhere.
  bool Unprocessed() const;
  // What the call came to, once the connection is done with it or it has
  // failed. The reply message moves out with it: ask once.
  CallOutcome Outcome();

  // Makes the call ready to go out again on another connection: the
  // request from its start, nothing of a reply taken.
  void Rewind();

 private:
  void TakeHeader(const H2Event& event);
  void TakeBlock(const H2Event& event);
  // Bytes of the stream's DATA frames: the one message and its prefix.
  void TakeData(std::string_view bytes);
  CallOutcome CompleteOutcome();

  // The request: its headers, and the message after its prefix.
  static constexpr size_t kAuthorityField = 3;
  H2Fields fields_;
  char prefix_[5] = {};
  H2Body body_;
  uint32_t max_reply_;

  // What has come of the reply, and what the client made of it: all that
  // Rewind clears.
  struct Reply {
    // The block of headers being read, and the final response headers.
    bool informational = false;  // a 1xx block: skipped
    std::optional<std::string> block_grpc_status;
    std::string block_grpc_message;
    std::string http_status;
    std::optional<std::string> content_type;
    std::string encoding;  // grpc-encoding, if any

    // The message: its prefix, then its bytes.
    unsigned char prefix[5] = {};
    size_t prefix_filled = 0;
    uint32_t length = 0;
    std::string message;
    bool complete = false;  // one whole message has come

    bool trailers_seen = false;  // the stream ended with a block of headers: the reply is complete
    std::optional<std::string> grpc_status;
    std::string grpc_message;

    bool reset_received = false;
    uint32_t reset_code = 0;
    bool closed = false;
    uint32_t close_code = 0;
    std::string fault;  // the session's, once the connection is done with the call

    bool failed = false;  // the client found the reply unusable, or could not send the call
    Status failure;
    uint64_t refused_length = 0;
  };
  Reply reply_;
};

}  // namespace client
