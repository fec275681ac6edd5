/*
 * Runs an nghttp2 client session wholly in memory. Receive lends the caller's event vector to the
 * callbacks through `events_`, and the callbacks append to it as nghttp2 parses the bytes. Submit
 * and Reset only queue work; Send then draws out the frames, and ReadBody fills the DATA ones from
 * the caller's H2Body. The callbacks for one block of headers share `block_bytes_` and
 * `block_refused_`, which each new block starts afresh.
 */
#include "client/h2_session.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include <nghttp2/nghttp2.h>

namespace client {

namespace {

// The codes as nghttp2 numbers them.
constexpr bool SameCodes(std::initializer_list<std::pair<H2ErrorCode, uint32_t>> pairs) {
  for (auto [ours, theirs] : pairs) {
    if (uint32_t{ours} != theirs) return false;
  }
  return true;
}
// A mismatch stops the build. Codes cross between the two sets as plain numbers: Reset hands its
// code straight to nghttp2, and events carry nghttp2's codes untranslated.
static_assert(SameCodes({
    {kH2NoError, NGHTTP2_NO_ERROR},
    {kH2ProtocolError, NGHTTP2_PROTOCOL_ERROR},
    {kH2InternalError, NGHTTP2_INTERNAL_ERROR},
    {kH2FlowControlError, NGHTTP2_FLOW_CONTROL_ERROR},
    {kH2SettingsTimeout, NGHTTP2_SETTINGS_TIMEOUT},
    {kH2StreamClosed, NGHTTP2_STREAM_CLOSED},
    {kH2FrameSizeError, NGHTTP2_FRAME_SIZE_ERROR},
    {kH2RefusedStream, NGHTTP2_REFUSED_STREAM},
    {kH2Cancel, NGHTTP2_CANCEL},
    {kH2CompressionError, NGHTTP2_COMPRESSION_ERROR},
    {kH2ConnectError, NGHTTP2_CONNECT_ERROR},
    {kH2EnhanceYourCalm, NGHTTP2_ENHANCE_YOUR_CALM},
    {kH2InadequateSecurity, NGHTTP2_INADEQUATE_SECURITY},
    {kH2Http11Required, NGHTTP2_HTTP_1_1_REQUIRED},
}));

std::string_view View(const uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// A block of headers of the largest size taken comes in at most this many
// CONTINUATION frames of the default frame size.
size_t MaxContinuations(uint32_t max_header_list) {
  // For a limit of 65536 this gives 4 + 16 = 20. The added 16 makes up for the division rounding
  // down: a limit of 1000 still allows 16 frames.
  return max_header_list / 16384 + 16;
}

// Called while Send runs, whenever nghttp2 can put more of the body into a DATA frame. With parts
// of 5 and 100 bytes and a `length` of 64, the first call copies 5 + 59 bytes and leaves `sent` at
// 64; the second copies the last 41 and sets the end flag.
ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                 nghttp2_data_source* source, void*) {
  H2Body* body = static_cast<H2Body*>(source->ptr);
  size_t total = body->parts[0].size() + body->parts[1].size();
  size_t n = std::min(length, total - body->sent);
  for (size_t done = 0; done < n;) {
    size_t at = body->sent + done;
    // An offset equal to the first part's size falls to the second part, so an empty first part is
    // passed over and each turn of the loop copies at least one byte.
    std::string_view part = at < body->parts[0].size()
                                ? body->parts[0].substr(at)
                                : body->parts[1].substr(at - body->parts[0].size());
    size_t take = std::min(part.size(), n - done);
    std::copy_n(part.data(), take, buffer + done);
    done += take;
  }
  body->sent += n;
  // Set in the same call that copies the last byte, so that the last DATA frame itself ends the
  // stream. An empty body gets here at once with `n` 0.
  if (body->sent == total) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace

// nghttp2's callbacks, which turn what it reads into events.
struct H2SessionCallbacks {
  static H2Session* Of(void* user_data) { return static_cast<H2Session*>(user_data); }

  static void Add(H2Session* session, H2Event event) {
    // nghttp2 runs callbacks during Send too, for instance when a stream closes because its
    // RST_STREAM went out. `events_` is null then, and nothing is recorded.
    if (session->events_ != nullptr) session->events_->push_back(std::move(event));
  }

  // One counter and one flag serve the whole session, because HTTP/2 lets no other frame come
  // between the pieces of a header block.
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame*, void* user_data) {
    H2Session* session = Of(user_data);
    session->block_bytes_ = 0;
    session->block_refused_ = false;
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                      void* user_data) {
    H2Session* session = Of(user_data);
    if (session->block_refused_) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // Counted as the header list size is: name, value and 32 bytes each.
    session->block_bytes_ += name_length + value_length + 32;
    // A `:status` of `200` counts 7 + 3 + 32 = 42 bytes. A block that exactly meets the limit is
    // still taken. The return value below makes nghttp2 reset this stream alone; the connection
    // goes on.
    if (session->block_bytes_ > session->max_header_list_) {
      session->block_refused_ = true;
      Add(session, {.kind = H2EventKind::kHeaderListTooLarge, .stream = frame->hd.stream_id});
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    Add(session, {.kind = H2EventKind::kHeader,
                  .stream = frame->hd.stream_id,
                  .response = frame->headers.cat == NGHTTP2_HCAT_RESPONSE,
                  .name = std::string(View(name, name_length)),
                  .value = std::string(View(value, value_length))});
    return 0;
  }

  static int OnInvalidHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                             size_t name_length, const uint8_t*, size_t, uint8_t, void* user_data) {
    H2Session* session = Of(user_data);
    if (session->block_refused_) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    session->block_refused_ = true;
    // The name check returns 0 for a name that is not allowed; any other result leaves the value
    // as the culprit. Setting the flag first means that a block yields one refusal event at most.
    Add(session, {.kind = H2EventKind::kInvalidHeader,
                  .stream = frame->hd.stream_id,
                  .bad_name = nghttp2_check_header_name(name, name_length) == 0,
                  .name = std::string(View(name, name_length))});
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    H2Session* session = Of(user_data);
    int32_t stream = frame->hd.stream_id;
    switch (frame->hd.type) {
      case NGHTTP2_SETTINGS:
        // An acknowledgement only answers the client's own SETTINGS and brings no new values.
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0)
          Add(session, {.kind = H2EventKind::kSettings});
        break;
      case NGHTTP2_GOAWAY:
        Add(session, {.kind = H2EventKind::kGoaway,
                      .stream = frame->goaway.last_stream_id,
                      .code = frame->goaway.error_code});
        break;
      case NGHTTP2_HEADERS:
        // nghttp2 reports a HEADERS frame here after its fields, so kHeadersEnd follows the
        // block's kHeader events. A refused block has already had its own event and gets no end.
        if (!session->block_refused_)
          Add(session, {.kind = H2EventKind::kHeadersEnd,
                        .stream = stream,
                        .response = frame->headers.cat == NGHTTP2_HCAT_RESPONSE,
                        .end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0});
        break;
      case NGHTTP2_RST_STREAM:
        Add(session,
            {.kind = H2EventKind::kReset, .stream = stream, .code = frame->rst_stream.error_code});
        break;
    }
    return 0;
  }

  // A block of headers that breaks HTTP/2's messaging rules: a missing
  // :status, a name in capitals, a field that a response may not carry...
  static int OnInvalidFrameRecv(nghttp2_session*, const nghttp2_frame* frame, int error,
                                void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS)
      Add(Of(user_data), {.kind = H2EventKind::kMalformed,
                          .stream = frame->hd.stream_id,
                          .text = nghttp2_strerror(error)});
    return 0;
  }

  // The constructor leaves nghttp2's automatic window updates on, so the caller has no received
  // bytes to acknowledge.
  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data,
                         size_t length, void* user_data) {
    Add(Of(user_data), {.kind = H2EventKind::kData, .stream = stream, .data = View(data, length)});
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream, uint32_t code, void* user_data) {
    Add(Of(user_data), {.kind = H2EventKind::kClosed, .stream = stream, .code = code});
    return 0;
  }

  static int OnError(nghttp2_session*, int, const char* message, size_t length, void* user_data) {
    // Each message replaces the one before. Receive prefers this text to the general one for the
    // error code.
    Of(user_data)->fault_.assign(message, length);
    return 0;
  }

  static nghttp2_session_callbacks* Get() {
    // Built once, at first use, and shared by all sessions; what belongs to one session reaches
    // the callbacks through `user_data`.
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
      nghttp2_session_callbacks_set_error_callback2(made, OnError);
      return made;
    }();
    return callbacks;
  }
};

H2Session::H2Session(uint32_t window, uint32_t max_header_list)
    : max_header_list_(max_header_list) {
  nghttp2_option* option;
  if (nghttp2_option_new(&option) != 0) return;
  nghttp2_option_set_max_continuations(option, MaxContinuations(max_header_list));
  int made = nghttp2_session_client_new2(&session_, H2SessionCallbacks::Get(), this, option);
  nghttp2_option_del(option);
  if (made != 0) {
    // Made() tests this pointer, so a failure here or above must leave it null.
    session_ = nullptr;
    return;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, max_header_list},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  // The SETTINGS value covers streams only. The connection's window, stream 0, starts at 65535 and
  // grows only by WINDOW_UPDATE: for a `window` of 1048576 the increment is 983041. `window` must
  // not exceed 2147483647, the largest that HTTP/2 allows.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                        static_cast<int32_t>(window));
}

H2Session::~H2Session() {
  if (session_ != nullptr) nghttp2_session_del(session_);
}

bool H2Session::Receive(std::string_view bytes, std::vector<H2Event>* events) {
  events_ = events;
  ssize_t taken = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
  events_ = nullptr;
  if (taken >= 0) return true;
  if (fault_.empty()) fault_ = nghttp2_strerror(static_cast<int>(taken));
  return false;
}

bool H2Session::Send(std::string* out, size_t limit) {
  size_t start = out->size();
  for (;;) {
    // Checked before each chunk, and only against what this call added, so the last chunk may
    // overshoot: chunks of 60 bytes with a limit of 100 give 120. True can thus mean that more is
    // waiting, which WantsWrite tells.
    if (out->size() - start >= limit) return true;
    const uint8_t* frames;
    ssize_t n = nghttp2_session_mem_send(session_, &frames);
    if (n == 0) return true;
    if (n < 0) {
      fault_ = nghttp2_strerror(static_cast<int>(n));
      return false;
    }
    // Copied at once, because nghttp2 keeps `frames` valid only until its next send call.
    out->append(reinterpret_cast<const char*>(frames), static_cast<size_t>(n));
  }
}

bool H2Session::WantsWrite() const {
  return nghttp2_session_want_write(session_) != 0;
}

bool H2Session::WantsRead() const {
  return nghttp2_session_want_read(session_) != 0;
}

int32_t H2Session::Submit(const H2Fields& fields, H2Body* body, std::string* error) {
  std::vector<nghttp2_nv> list;
  list.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    // The flags keep nghttp2 from copying the texts, so they must stay in place after this
    // returns, until Send has produced the HEADERS frame. nghttp2 does not lower-case names passed
    // this way; they must come in lower case. The casts only satisfy nghttp2's non-const fields.
    list.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE});
  }
  nghttp2_data_provider provider;
  // nghttp2 copies the provider but keeps this pointer, so `*body` must neither move nor go while
  // the stream lives.
  provider.source.ptr = body;
  provider.read_callback = ReadBody;
  int32_t stream =
      nghttp2_submit_request(session_, nullptr, list.data(), list.size(), &provider, nullptr);
  if (stream >= 0) return stream;
  *error = nghttp2_strerror(stream);
  return -1;
}

void H2Session::Reset(int32_t stream, uint32_t code) {
  // Only queues the frame; the stream counts as open until a Send has produced it.
  if (StreamOpen(stream)) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, code);
}

bool H2Session::StreamOpen(int32_t stream) const {
  return nghttp2_session_find_stream(session_, stream) != nullptr;
}

uint32_t H2Session::PeerHeaderListLimit() const {
  return nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE);
}

std::string Http2ErrorName(uint32_t code) {
  // The defined codes run from 0 to 0xd without a gap, so one comparison is enough.
  if (code <= kH2Http11Required) return nghttp2_http2_strerror(code);
  // The longest text is 21 characters, 8 hex digits and the terminator, 30 bytes in all.
  char text[40];
  std::snprintf(text, sizeof text, "unknown error code 0x%x", code);
  return text;
}

const char* H2Library() {
  // Joined at compile time, so it names the version of the headers built against, whichever
  // library is loaded at run time.
  return "nghttp2/" NGHTTP2_VERSION;
}

}  // namespace client
