#include "updater/h2_connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <nghttp2/nghttp2.h>

#include "base/system_error.h"
#include "updater/grpc_wire.h"

namespace updater {

// The call in flight and what has come back for it so far.
struct H2Call {
  int32_t stream_id = -1;
  std::string prefix;        // of the request's message
  std::string_view message;  // the request's message, the caller's
  size_t sent = 0;

  // The block of headers being read, and the final response headers.
  bool informational = false;  // a 1xx block: skipped
  std::optional<std::string> block_grpc_status;
  std::string block_grpc_message;
  std::string http_status;
  std::optional<std::string> content_type;
  std::string encoding;
  bool response_seen = false;
  size_t header_bytes = 0;

  MessageReader reader;
  bool trailers_seen = false;  // the stream ended with a block of headers
  std::optional<std::string> grpc_status;
  std::string grpc_message;

  bool reset_received = false;
  uint32_t reset_code = 0;
  bool closed = false;
  uint32_t close_code = 0;

  bool failed = false;  // the client found the reply unusable
  Status failure;
};

namespace {

// What the client says of itself in every call.
constexpr char kUserAgent[] = "field-updater-rpc nghttp2/" NGHTTP2_VERSION;

// Flow-control window for the connection and for each stream: a whole reply
// of the largest size fits, so it comes without a wait for window updates.
constexpr int32_t kWindowSize = 8 << 20;

// The most header bytes taken for one call, and the most CONTINUATION frames
// of one block that reach them at the default frame size.
constexpr size_t kMaxHeaderBytes = 16 << 20;
constexpr size_t kMaxContinuations = kMaxHeaderBytes / 16384 + 16;

H2Connection* ConnectionOf(void* user_data) {
  return static_cast<H2Connection*>(user_data);
}

H2Call* CallOf(H2Connection* connection, int32_t stream_id) {
  H2Call* call = connection->call;
  return call != nullptr && call->stream_id == stream_id ? call : nullptr;
}

// The client gives up on the reply: the call ends with `failure`, and the
// collector is told to stop sending.
void FailCall(H2Connection* connection, H2Call* call, Status failure) {
  if (call->failed) return;
  call->failed = true;
  call->failure = std::move(failure);
  if (!call->closed)
    nghttp2_submit_rst_stream(connection->session, NGHTTP2_FLAG_NONE, call->stream_id,
                              NGHTTP2_CANCEL);
}

void EndConnection(H2Connection* connection, std::string reason) {
  if (connection->ended) return;
  connection->ended = true;
  connection->end_reason = std::move(reason);
}

// The most bytes of frames gathered for one write.
constexpr size_t kLargestWrite = 256 << 10;

// Writes what the session has queued: its frames gathered into one buffer,
// so that what goes together (preface and settings, headers and message)
// goes in one write. False when the connection has ended.
bool Flush(H2Connection* connection) {
  for (;;) {
    if (connection->output_sent == connection->output.size()) {
      connection->output.clear();
      connection->output_sent = 0;
      const uint8_t* frames;
      ssize_t n = 0;
      while (connection->output.size() < kLargestWrite &&
             (n = nghttp2_session_mem_send(connection->session, &frames)) > 0) {
        connection->output.append(reinterpret_cast<const char*>(frames), static_cast<size_t>(n));
      }
      if (n < 0) {
        EndConnection(connection, nghttp2_strerror(static_cast<int>(n)));
        return false;
      }
      if (connection->output.empty()) return true;
    }
    ssize_t n = send(connection->fd, connection->output.data() + connection->output_sent,
                     connection->output.size() - connection->output_sent, MSG_NOSIGNAL);
    if (n >= 0) {
      connection->output_sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return true;  // the rest when the socket takes more
    } else if (errno != EINTR) {
      EndConnection(connection, "write: " + base::ErrnoText(errno));
      return false;
    }
  }
}

int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  H2Call* call = CallOf(ConnectionOf(user_data), frame->hd.stream_id);
  if (call == nullptr) return 0;
  call->informational = false;
  call->block_grpc_status.reset();
  call->block_grpc_message.clear();
  return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name_data,
             size_t name_length, const uint8_t* value_data, size_t value_length, uint8_t,
             void* user_data) {
  H2Connection* connection = ConnectionOf(user_data);
  H2Call* call = CallOf(connection, frame->hd.stream_id);
  if (call == nullptr || call->failed) return 0;
  // Counted as the header list size is: name, value and 32 bytes each.
  call->header_bytes += name_length + value_length + 32;
  if (call->header_bytes > kMaxHeaderBytes) {
    FailCall(connection, call, {kInternal, "peer header list size exceeded limit"});
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string_view name(reinterpret_cast<const char*>(name_data), name_length);
  std::string_view value(reinterpret_cast<const char*>(value_data), value_length);
  bool response = frame->headers.cat == NGHTTP2_HCAT_RESPONSE;
  if (name == ":status") {
    call->informational = value.starts_with('1');
    if (!call->informational) call->http_status = std::string(value);
  } else if (call->informational) {
    return 0;
  } else if (name == "content-type" && response) {
    call->content_type = std::string(value);
  } else if (name == "grpc-encoding" && response) {
    call->encoding = std::string(value);
  } else if (name == "grpc-status") {
    call->block_grpc_status = std::string(value);
  } else if (name == "grpc-message") {
    call->block_grpc_message = std::string(value);
  }
  return 0;
}

// A header whose name or value holds bytes that HTTP/2 does not allow.
int OnInvalidHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name_data,
                    size_t name_length, const uint8_t*, size_t, uint8_t, void* user_data) {
  H2Connection* connection = ConnectionOf(user_data);
  H2Call* call = CallOf(connection, frame->hd.stream_id);
  if (call == nullptr) return 0;
  std::string_view name(reinterpret_cast<const char*>(name_data), name_length);
  bool bad_name = nghttp2_check_header_name(name_data, name_length) == 0;
  FailCall(connection, call,
           {kInternal, std::string(bad_name ? "invalid header field name "
                                            : "invalid header field value for ") +
                           QuoteText(name)});
  return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
}

// The end of a block of headers: the response headers, or the trailers.
void TakeHeaders(H2Connection* connection, H2Call* call, const nghttp2_frame* frame) {
  bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (call->informational) return;
  if (frame->headers.cat == NGHTTP2_HCAT_RESPONSE) {
    call->response_seen = true;
    Status failure;
    if (ResponseHeadersFailure(call->http_status,
                               call->content_type ? &*call->content_type : nullptr, &failure)) {
      FailCall(connection, call, std::move(failure));
      return;
    }
    call->reader.encoding = call->encoding;
  }
  if (ends_stream) {
    call->trailers_seen = true;
    call->grpc_status = std::move(call->block_grpc_status);
    call->grpc_message = std::move(call->block_grpc_message);
  }
}

int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  H2Connection* connection = ConnectionOf(user_data);
  switch (frame->hd.type) {
    case NGHTTP2_SETTINGS:
      if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) connection->settings_received = true;
      return 0;
    case NGHTTP2_GOAWAY:
      connection->draining = true;
      return 0;
  }
  H2Call* call = CallOf(connection, frame->hd.stream_id);
  if (call == nullptr || call->failed) return 0;
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS:
      TakeHeaders(connection, call, frame);
      break;
    case NGHTTP2_RST_STREAM:
      call->reset_received = true;
      call->reset_code = frame->rst_stream.error_code;
      break;
  }
  return 0;
}

// HTTP/2 messaging rules broken by a block of headers (a missing :status, a
// name in capitals, a field a reply may not carry...).
int OnInvalidFrameRecv(nghttp2_session*, const nghttp2_frame* frame, int error, void* user_data) {
  H2Connection* connection = ConnectionOf(user_data);
  H2Call* call = CallOf(connection, frame->hd.stream_id);
  if (call != nullptr && frame->hd.type == NGHTTP2_HEADERS)
    FailCall(connection, call,
             {kInternal,
              std::string("transport: malformed response headers: ") + nghttp2_strerror(error)});
  return 0;
}

int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                void* user_data) {
  H2Connection* connection = ConnectionOf(user_data);
  H2Call* call = CallOf(connection, stream_id);
  if (call == nullptr || call->failed) return 0;
  Status failure;
  if (!call->reader.Take({reinterpret_cast<const char*>(data), length}, &failure))
    FailCall(connection, call, std::move(failure));
  return 0;
}

int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
  H2Call* call = CallOf(ConnectionOf(user_data), stream_id);
  if (call == nullptr) return 0;
  call->closed = true;
  call->close_code = error_code;
  return 0;
}

int OnError(nghttp2_session*, int, const char* message, size_t length, void* user_data) {
  ConnectionOf(user_data)->protocol_error.assign(message, length);
  return 0;
}

ssize_t ReadRequest(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                    nghttp2_data_source* source, void*) {
  H2Call* call = static_cast<H2Call*>(source->ptr);
  // The prefix and the message, taken in turn without joining them.
  size_t total = call->prefix.size() + call->message.size();
  size_t n = std::min(length, total - call->sent);
  for (size_t done = 0; done < n;) {
    size_t at = call->sent + done;
    std::string_view part = at < call->prefix.size()
                                ? std::string_view(call->prefix).substr(at)
                                : call->message.substr(at - call->prefix.size());
    size_t take = std::min(part.size(), n - done);
    std::copy_n(part.data(), take, buffer + done);
    done += take;
  }
  call->sent += n;
  if (call->sent == total) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

nghttp2_session_callbacks* Callbacks() {
  static nghttp2_session_callbacks* callbacks = [] {
    nghttp2_session_callbacks* made;
    nghttp2_session_callbacks_new(&made);
    nghttp2_session_callbacks_set_on_begin_headers_callback(made, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(made, OnHeader);
    nghttp2_session_callbacks_set_on_invalid_header_callback(made, OnInvalidHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(made, OnFrameRecv);
    nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(made, OnInvalidFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(made, OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(made, OnStreamClose);
    nghttp2_session_callbacks_set_error_callback2(
        made, [](nghttp2_session* s, int code, const char* m, size_t n, void* u) {
          return OnError(s, code, m, n, u);
        });
    return made;
  }();
  return callbacks;
}

// Writes what the session has queued, then waits up to `timeout_ms` (-1:
// without end) for the socket and takes in what came. False when the time
// ran out with nothing to do.
bool Exchange(H2Connection* connection, int timeout_ms) {
  if (connection->ended) return true;
  if (!Flush(connection)) return true;
  bool want_write = connection->output_sent < connection->output.size() ||
                    nghttp2_session_want_write(connection->session) != 0;
  if (!want_write && nghttp2_session_want_read(connection->session) == 0) {
    EndConnection(connection, connection->protocol_error.empty() ? "the session has ended"
                                                                 : connection->protocol_error);
    return true;
  }
  pollfd ready{connection->fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  int n = poll(&ready, 1, timeout_ms);
  if (n < 0) {
    if (errno != EINTR) EndConnection(connection, "poll: " + base::ErrnoText(errno));
    return true;
  }
  if (n == 0) return false;
  if ((ready.revents & POLLNVAL) != 0) {
    EndConnection(connection, "socket closed");
    return true;
  }
  if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
  uint8_t input[65536];
  ssize_t got = recv(connection->fd, input, sizeof input, 0);
  if (got < 0) {
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      EndConnection(connection, "read: " + base::ErrnoText(errno));
    return true;
  }
  if (got == 0) {
    EndConnection(connection, "socket closed");
    return true;
  }
  ssize_t taken = nghttp2_session_mem_recv(connection->session, input, static_cast<size_t>(got));
  if (taken < 0) {
    EndConnection(connection, connection->protocol_error.empty()
                                  ? nghttp2_strerror(static_cast<int>(taken))
                                  : connection->protocol_error);
  }
  return true;
}

int RemainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

// What a call whose response is complete came to: the status that its
// trailers carry, and its message.
UnaryReply CompleteOutcome(H2Call& call) {
  UnaryReply reply;
  reply.status = TrailerStatus(call.grpc_status ? &*call.grpc_status : nullptr, call.grpc_message);
  if (!reply.status.Ok()) return reply;
  if (!call.reader.AtBoundary()) {
    reply.status = {kInternal, "unexpected EOF"};
    return reply;
  }
  reply.has_message = call.reader.complete;
  reply.message = std::move(call.reader.message);
  return reply;
}

// What the call came to, once its response is complete, it has closed,
// failed or lost its connection.
UnaryReply Outcome(H2Connection* connection, H2Call& call) {
  UnaryReply reply;
  if (call.failed) {
    reply.status = std::move(call.failure);
    return reply;
  }
  if (call.trailers_seen) return CompleteOutcome(call);
  if (!call.closed) {
    reply.status = {kUnavailable, "transport is closing"};
    return reply;
  }
  if (call.reset_received) {
    // A stream refused this way was never worked on.
    reply.unprocessed = call.reset_code == NGHTTP2_REFUSED_STREAM;
    reply.status = ResetStatus(call.reset_code);
    return reply;
  }
  if (call.close_code == NGHTTP2_REFUSED_STREAM) {
    // Above the last stream that a GOAWAY said the collector would work on.
    reply.unprocessed = true;
    reply.status = {kUnavailable, "the connection is draining"};
    return reply;
  }
  if (call.close_code != NGHTTP2_NO_ERROR) {
    std::string fault = connection->protocol_error.empty()
                            ? "stream closed with error code " + Http2ErrorName(call.close_code)
                            : connection->protocol_error;
    reply.status = {kInternal, "transport: " + fault};
    return reply;
  }
  reply.status = {kInternal, "server closed the stream without sending trailers"};
  return reply;
}

}  // namespace

bool StartSession(H2Connection* connection, int fd) {
  *connection = H2Connection();
  connection->fd = fd;
  nghttp2_option* option;
  nghttp2_option_new(&option);
  nghttp2_option_set_max_continuations(option, kMaxContinuations);
  int made = nghttp2_session_client_new2(&connection->session, Callbacks(), connection, option);
  nghttp2_option_del(option);
  if (made != 0) {
    close(fd);
    connection->fd = -1;
    connection->session = nullptr;
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindowSize},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderBytes},
  };
  nghttp2_submit_settings(connection->session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(connection->session, NGHTTP2_FLAG_NONE, 0, kWindowSize);
  return true;
}

bool AwaitSettings(H2Connection* connection, Clock::time_point deadline) {
  while (!connection->settings_received && !connection->ended) {
    if (!Exchange(connection, RemainingMillis(deadline)) && Clock::now() >= deadline) return false;
  }
  return connection->settings_received && !connection->ended;
}

void TakePending(H2Connection* connection) {
  while (!connection->ended && Exchange(connection, 0)) {
  }
}

UnaryReply UnaryCall(H2Connection* connection, std::string_view authority, std::string_view path,
                     std::string_view message) {
  H2Call call;
  call.prefix = MessagePrefix(static_cast<uint32_t>(message.size()));
  call.message = message;

  auto header = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
  };
  const nghttp2_nv headers[] = {
      header(":method", "POST"),
      header(":scheme", "http"),
      header(":path", path),
      header(":authority", authority),
      header("te", "trailers"),
      header("content-type", "application/grpc"),
      header("user-agent", kUserAgent),
  };
  // A server may limit the header list it takes; a call over that limit is
  // not sent at all. Each field counts as its name, its value and 32 bytes.
  uint32_t limit = nghttp2_session_get_remote_settings(connection->session,
                                                       NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE);
  uint64_t list_size = 0;
  for (const nghttp2_nv& field : headers) list_size += field.namelen + field.valuelen + 32;
  if (list_size > limit) {
    UnaryReply reply;
    reply.status = {kInternal, "header list size to send violates the maximum size (" +
                                   std::to_string(limit) + " bytes) set by server"};
    return reply;
  }
  nghttp2_data_provider body;
  body.source.ptr = &call;
  body.read_callback = ReadRequest;
  call.stream_id = nghttp2_submit_request(connection->session, nullptr, headers, std::size(headers),
                                          &body, &call);
  if (call.stream_id < 0) {
    UnaryReply reply;
    reply.status = {kInternal, std::string("transport: ") + nghttp2_strerror(call.stream_id)};
    return reply;
  }
  connection->call = &call;
  // A response is complete once its trailers end the stream, whatever comes
  // after them and however much of the request is still unsent: a server may
  // answer before it has read the whole request.
  while (!call.closed && !call.failed && !call.trailers_seen && !connection->ended)
    Exchange(connection, -1);
  if (!call.closed && !connection->ended) {
    // The rest of the request is not sent: a complete response asks the
    // collector to stop reading (NO_ERROR); a refused one was already reset.
    if (!call.failed)
      nghttp2_submit_rst_stream(connection->session, NGHTTP2_FLAG_NONE, call.stream_id,
                                NGHTTP2_NO_ERROR);
    Flush(connection);
    // A stream that outlives the call would read from it: the connection
    // then takes no more calls.
    if (nghttp2_session_find_stream(connection->session, call.stream_id) != nullptr)
      connection->draining = true;
  }
  connection->call = nullptr;
  return Outcome(connection, call);
}

void CloseSession(H2Connection* connection) {
  if (connection->session != nullptr) nghttp2_session_del(connection->session);
  if (connection->fd >= 0) close(connection->fd);
  connection->session = nullptr;
  connection->fd = -1;
}

}  // namespace updater
