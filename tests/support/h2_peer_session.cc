/*
 * Plays the server's side of one HTTP/2 connection with nghttp2 and answers requests as the peer's
 * script says. Bytes given to Receive run the callbacks, which collect a request for its stream,
 * record it in the shared state and submit the reply. Submitted frames only wait in the session
 * until Send takes them out, so a caller alternates the two and asks Over when to close. The list
 * of requests and the count of connections are shared under `mu`; the map of streams belongs to
 * the one connection.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <nghttp2/nghttp2.h>

#include "tests/support/h2_peer.h"
#include "tests/support/h2_peer_state.h"

namespace testsupport {

namespace {

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes AC 02. Zero
// still gives one byte.
void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// The tag is the field number shifted by three, with wire type 2 (a length, then bytes): field 1
// gives 0A, field 2 gives 12.
void AppendBytesField(std::string* out, int number, const std::string& bytes) {
  AppendVarint(out, static_cast<uint64_t>(number) << 3 | 2);
  AppendVarint(out, bytes.size());
  out->append(bytes);
}

// gRPC's five bytes before a message: a zero flag for "not compressed", then the length, highest
// byte first. 300 bytes are announced as 00 00 00 01 2C.
std::string Prefixed(const std::string& message) {
  uint32_t n = static_cast<uint32_t>(message.size());
  std::string out{'\0', static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + message;
}

// "%" and what does not print, percent-encoded, as grpc-message carries it.
std::string PercentEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '%') {
      char hex[4];
      // `c` is unsigned, so a byte beyond ASCII gives two digits and fits `hex` with its "%" and
      // the terminator; C3 becomes %C3.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

PeerReply PeerReply::Message(const std::string& message) {
  PeerReply reply;
  reply.data = Prefixed(message);
  return reply;
}

// Answer sends these trailers in the one block of headers that also ends the stream, so no DATA
// frame comes with them.
PeerReply PeerReply::Failure(int code, const std::string& text) {
  PeerReply reply;
  reply.trailers_only = true;
  reply.trailers = {{"grpc-status", std::to_string(code)}, {"grpc-message", PercentEncode(text)}};
  return reply;
}

PeerReply PeerReply::GoawayAfterGetFields(const PeerRequest& request) {
  // An empty message still has its five-byte prefix, so the client gets a message, not an empty
  // body.
  PeerReply reply = Message("");
  reply.goaway = request.path == kGetFields;
  return reply;
}

std::string BytesField(int number, const std::string& bytes) {
  std::string out;
  AppendBytesField(&out, number, bytes);
  return out;
}

// A protobuf map on the wire: each pair is a nested message in field 1, with the key as its field
// 1 and the value as its field 2. {"a", "Int"} gives 0A 08, then 0A 01 61 and 12 03 49 6E 74.
// Order and duplicates stay as given.
std::string EncodeCatalogue(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [key, value] : entries) {
    std::string entry;
    AppendBytesField(&entry, 1, key);
    AppendBytesField(&entry, 2, value);
    AppendBytesField(&out, 1, entry);
  }
  return out;
}

// nghttp2 keeps a pointer to this while a body is being sent, so it must not move. A std::map
// leaves its elements in place when others are added, and none is erased before the connection
// goes.
struct PeerStream {
  PeerRequest request;  // until it is answered; then the peer's list holds it
  bool answered = false;
  size_t index = 0;  // in the peer's list of requests, once answered
  PeerReply reply;
  size_t sent = 0;  // of data + filler
};

struct PeerConnection {
  H2PeerState* peer = nullptr;
  int number = 0;
  nghttp2_session* session = nullptr;
  std::map<int32_t, PeerStream> streams;
  // Set instead of closing at once, so that frames already queued still go out; Over acts on it.
  bool close_when_flushed = false;
};

namespace {

PeerConnection* Of(void* user_data) {
  return static_cast<PeerConnection*>(user_data);
}

// Points into the strings without copying them. They must live until the submit call, which makes
// nghttp2's own copy under NGHTTP2_NV_FLAG_NONE; the casts are there because its fields are not
// const.
nghttp2_nv Header(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::vector<nghttp2_nv> HeaderList(const Headers& headers) {
  std::vector<nghttp2_nv> list;
  // Bound by reference: pointers into copies made by the loop would dangle after each turn.
  for (const auto& [name, value] : headers) list.push_back(Header(name, value));
  return list;
}

// What follows the data of a reply.
void AfterData(PeerConnection* connection, int32_t stream_id, PeerStream& stream) {
  // A reset comes before a close, and either one leaves the trailers out, so the client sees data
  // without a status. Zero is a real error code (NO_ERROR), hence the test for >= 0. A GOAWAY may
  // go with any of the three.
  const PeerReply& reply = stream.reply;
  if (reply.reset >= 0) {
    nghttp2_submit_rst_stream(connection->session, NGHTTP2_FLAG_NONE, stream_id,
                              static_cast<uint32_t>(reply.reset));
  } else if (reply.close) {
    connection->close_when_flushed = true;
  } else {
    std::vector<nghttp2_nv> trailers = HeaderList(reply.trailers);
    nghttp2_submit_trailer(connection->session, stream_id, trailers.data(), trailers.size());
  }
  if (reply.goaway) {
    nghttp2_submit_goaway(connection->session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR,
                          nullptr, 0);
  }
}

// nghttp2 calls this each time it has room for DATA, and `sent` carries the position from call to
// call. With 5 bytes of data, 20000 of filler and a `length` of 16384, the first call gives 16384
// bytes and the second 3621.
ssize_t ReadReply(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length,
                  uint32_t* flags, nghttp2_data_source* source, void* user_data) {
  PeerConnection* connection = Of(user_data);
  PeerStream& stream = *static_cast<PeerStream*>(source->ptr);
  const PeerReply& reply = stream.reply;
  size_t total = reply.data.size() + reply.filler;
  size_t n = std::min(length, total - stream.sent);
  for (size_t i = 0; i < n; ++i, ++stream.sent) {
    buffer[i] = stream.sent < reply.data.size() ? static_cast<uint8_t>(reply.data[stream.sent])
                                                : uint8_t{'x'};
  }
  if (stream.sent < total) return static_cast<ssize_t>(n);
  // A stalled reply first sends its last bytes without the end flag; the next call finds nothing
  // left and defers. Nothing here resumes the stream, so it stays open without an end.
  if (n == 0 && reply.stall) return NGHTTP2_ERR_DEFERRED;
  if (reply.stall) return static_cast<ssize_t>(n);
  *flags |= NGHTTP2_DATA_FLAG_EOF;
  // Without NO_END_STREAM the last DATA frame would end the stream and leave no place for
  // trailers. A reply that ends with its data wants just that, and skips AfterData altogether.
  if (!reply.end_with_data) {
    *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
    AfterData(connection, stream_id, stream);
  }
  return static_cast<ssize_t>(n);
}

void Answer(PeerConnection* connection, int32_t stream_id) {
  PeerStream& stream = connection->streams[stream_id];
  H2PeerState* peer = connection->peer;
  {
    // Recorded before any reply is submitted, so a test that has its reply finds the request in
    // the list. The index is kept rather than a pointer, because the vector may move its elements
    // as it grows.
    std::lock_guard<std::mutex> lock(peer->mu);
    stream.answered = true;
    stream.index = peer->requests.size();
    peer->requests.push_back(stream.request);
  }
  // Called without the lock, so the script's function may take `mu` itself or be slow. Under
  // `answer_early` the body has usually not come yet.
  stream.reply = peer->owner->answer(stream.request);
  const PeerReply& reply = stream.reply;
  // The GOAWAY names the client's stream before this one as the last processed; client streams
  // have odd numbers. Stream 3 gives 1, and stream 1 gives 0, meaning none, so the client may make
  // the call again elsewhere.
  if (reply.refuse) {
    nghttp2_submit_goaway(connection->session, NGHTTP2_FLAG_NONE, std::max(stream_id - 2, 0),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    connection->close_when_flushed = true;
    return;
  }
  if (reply.trailers_only) {
    Headers all = reply.headers;
    all.insert(all.end(), reply.trailers.begin(), reply.trailers.end());
    std::vector<nghttp2_nv> headers = HeaderList(all);
    // With no data provider, nghttp2 sets END_STREAM on the HEADERS frame itself.
    nghttp2_submit_response(connection->session, stream_id, headers.data(), headers.size(),
                            nullptr);
    if (reply.goaway)
      nghttp2_submit_goaway(connection->session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR,
                            nullptr, 0);
    return;
  }
  std::vector<nghttp2_nv> headers = HeaderList(reply.headers);
  nghttp2_data_provider body;
  body.source.ptr = &stream;
  body.read_callback = ReadReply;
  nghttp2_submit_response(connection->session, stream_id, headers.data(), headers.size(), &body);
}

// The one place that adds a stream, and only for a request's first block of headers. The other
// callbacks look streams up and ignore frames of unknown ones, such as those on stream 0.
int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  PeerConnection* connection = Of(user_data);
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
    connection->streams[frame->hd.stream_id].request.connection = connection->number;
  return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
             const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
  PeerConnection* connection = Of(user_data);
  auto found = connection->streams.find(frame->hd.stream_id);
  if (found == connection->streams.end()) return 0;
  PeerRequest& request = found->second.request;
  std::string n(reinterpret_cast<const char*>(name), name_length);
  std::string v(reinterpret_cast<const char*>(value), value_length);
  if (n == ":path") request.path = v;
  // Kept in order of arrival, pseudo-headers and repeats included, so a test can compare the whole
  // list.
  request.headers.emplace_back(n, v);
  return 0;
}

int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                void* user_data) {
  PeerConnection* connection = Of(user_data);
  auto found = connection->streams.find(stream_id);
  if (found == connection->streams.end()) return 0;
  PeerStream& stream = found->second;
  // Once answered, the request lives in the shared list, which a test may be reading on another
  // thread, so later chunks are added there under the lock.
  std::lock_guard<std::mutex> lock(connection->peer->mu);
  PeerRequest& request =
      stream.answered ? connection->peer->requests[stream.index] : stream.request;
  request.body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

// Runs when a frame is complete, its header block included, so Answer sees all the headers.
// `answered` keeps an early answer from being given again when the request's end arrives.
int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  PeerConnection* connection = Of(user_data);
  bool request_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                     (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  bool early = connection->peer->owner->answer_early && frame->hd.type == NGHTTP2_HEADERS &&
               frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  auto found = connection->streams.find(frame->hd.stream_id);
  if (found == connection->streams.end()) return 0;
  PeerStream& stream = found->second;
  if (frame->hd.type == NGHTTP2_RST_STREAM && stream.answered) {
    std::lock_guard<std::mutex> lock(connection->peer->mu);
    connection->peer->requests[stream.index].client_reset =
        static_cast<int>(frame->rst_stream.error_code);
  } else if (!stream.answered && (request_end || early)) {
    Answer(connection, frame->hd.stream_id);
  }
  return 0;
}

// A reply that resets its stream once it has ended does so when the frame
// that ended it has gone out.
int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
  PeerConnection* connection = Of(user_data);
  // Only the frame that ends the reply counts: trailers, a sole HEADERS frame or the last DATA. A
  // reset submitted sooner could overtake trailers still in the queue.
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
    return 0;
  auto found = connection->streams.find(frame->hd.stream_id);
  if (found == connection->streams.end()) return 0;
  const PeerReply& reply = found->second.reply;
  if (reply.reset_after >= 0)
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                              static_cast<uint32_t>(reply.reset_after));
  if (reply.close_after) connection->close_when_flushed = true;
  return 0;
}

// One table serves all sessions, made at first use; what differs between connections reaches the
// callbacks as user data.
nghttp2_session_callbacks* Callbacks() {
  static nghttp2_session_callbacks* callbacks = [] {
    nghttp2_session_callbacks* made;
    nghttp2_session_callbacks_new(&made);
    nghttp2_session_callbacks_set_on_begin_headers_callback(made, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(made, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(made, OnDataChunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(made, OnFrameRecv);
    nghttp2_session_callbacks_set_on_frame_send_callback(made, OnFrameSend);
    return made;
  }();
  return callbacks;
}

}  // namespace

H2PeerSession::H2PeerSession(H2Peer& peer) : connection_(std::make_unique<PeerConnection>()) {
  H2PeerState* state = peer.state_.get();
  connection_->peer = state;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    // Connections count from 1, in the order their sessions are made.
    connection_->number = ++state->accepted;
  }
  nghttp2_option* option;
  nghttp2_option_new(&option);
  // Room for the largest blocks of headers that the tests send.
  nghttp2_option_set_max_send_header_block_length(option, 4 << 20);
  // The client's window is then never refilled, so at most the initial 65535 bytes of request
  // bodies can come in on the connection.
  if (peer.answer_early) nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_session_server_new2(&connection_->session, Callbacks(), connection_.get(), option);
  nghttp2_option_del(option);
  std::vector<nghttp2_settings_entry> settings{{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  if (peer.max_header_list > 0)
    settings.push_back({NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, peer.max_header_list});
  // Queued before any input is read, because SETTINGS must be the first frame a server sends. A
  // `max_header_list` of 0 announces no limit.
  nghttp2_submit_settings(connection_->session, NGHTTP2_FLAG_NONE, settings.data(),
                          settings.size());
}

H2PeerSession::~H2PeerSession() {
  nghttp2_session_del(connection_->session);
}

// The callbacks run inside this call, so replies are queued when it returns. False means that the
// session cannot go on, as after a wrong client preface.
bool H2PeerSession::Receive(std::string_view bytes) {
  return nghttp2_session_mem_recv(connection_->session,
                                  reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size()) >= 0;
}

// The limit is checked between chunks, so the last may pass it: with a limit of 100 and chunks of
// 60, 120 bytes are added. Each chunk is copied at once because nghttp2 keeps it only until the
// next call.
void H2PeerSession::Send(std::string* out, size_t limit) {
  size_t start = out->size();
  while (out->size() - start < limit) {
    const uint8_t* frames;
    ssize_t n = nghttp2_session_mem_send(connection_->session, &frames);
    if (n <= 0) return;
    out->append(reinterpret_cast<const char*>(frames), static_cast<size_t>(n));
  }
}

bool H2PeerSession::WantsWrite() const {
  return nghttp2_session_want_write(connection_->session) != 0;
}

bool H2PeerSession::Over() const {
  // A scripted close waits just for the queue to empty; the session may well still want to read.
  if (connection_->close_when_flushed) return !WantsWrite();
  return nghttp2_session_want_read(connection_->session) == 0 && !WantsWrite();
}

}  // namespace testsupport
