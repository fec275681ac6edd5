// The client's HTTP/2 session, and nothing else: no socket and no gRPC.
// Bytes that came from the collector go in; the frames to send and what
// happened on the connection and on each stream come out. It owns the
// nghttp2 session, and is the one unit that includes nghttp2: the layers
// above take HTTP/2's error codes and their names from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct nghttp2_session;

namespace client {

// What the collector did, in the order in which its frames said it.
enum class H2EventKind {
  kSettings,            // its SETTINGS (not an acknowledgement)
  kGoaway,              // GOAWAY: `stream` is its last stream, `code` its error code
  kHeader,              // one field of a block of headers: `name` and `value`
  kHeadersEnd,          // the end of a block; `response` and `end_stream` say which
  kHeaderListTooLarge,  // a block beyond the header list size that the client allows
  kInvalidHeader,       // a field that HTTP/2 does not allow: `name`; `bad_name` or a bad value
  kMalformed,           // a block that breaks HTTP/2's messaging rules: `text` says which
  kData,                // bytes of the stream's DATA frames
  kReset,               // RST_STREAM: `code`
  kClosed,              // the stream is over: `code` is why (NO_ERROR when it ended well)
};

struct H2Event {
  H2EventKind kind = H2EventKind::kSettings;
  int32_t stream = 0;  // 0 for the connection's own events
  uint32_t code = 0;
  // kHeader, kHeadersEnd: the block is the response's headers (the first
  // block of a stream, or a final one after an informational response), not
  // its trailers.
  bool response = false;
  bool end_stream = false;  // kHeadersEnd: the block ends the stream
  bool bad_name = false;    // kInvalidHeader
  std::string name{};       // kHeader, kInvalidHeader
  std::string value{};      // kHeader
  std::string text{};       // kMalformed
  // kData: a slice of the bytes given to Receive, valid until they go.
  std::string_view data{};
};

// The request body of a stream: parts sent one after another, without being
// joined. The parts must outlive the stream.
struct H2Body {
  std::string_view parts[2];
  size_t sent = 0;  // of all the parts
};

using H2Fields = std::vector<std::pair<std::string_view, std::string_view>>;

class H2Session {
 public:
  // A client session that has queued its preface and SETTINGS: no push,
  // `window` bytes of flow-control window for the connection and for each
  // stream, header lists of up to `max_header_list` bytes taken.
  H2Session(uint32_t window, uint32_t max_header_list);
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // False when the session could not be made (out of memory); nothing else
  // may then be asked of it.
  bool Made() const { return session_ != nullptr; }

  // Takes bytes that came from the collector and appends what they did to
  // `events`. False once the connection cannot go on (a protocol fault);
  // `Fault()` then says why.
  bool Receive(std::string_view bytes, std::vector<H2Event>* events);

  // Appends the frames due to `out`, up to about `limit` bytes. False once
  // the session cannot make them.
  bool Send(std::string* out, size_t limit);

  // Whether the session still has frames to send, or awaits any.
  bool WantsWrite() const;
  bool WantsRead() const;

  // Opens a stream with `fields` (pseudo-headers first) and `body`, which
  // ends the stream once sent. The stream's number, or -1 with `*error` set.
  int32_t Submit(const H2Fields& fields, H2Body* body, std::string* error);
  // Resets the stream with `code`, if it is still open.
  void Reset(int32_t stream, uint32_t code);
  bool StreamOpen(int32_t stream) const;

  // SETTINGS_MAX_HEADER_LIST_SIZE as the collector set it (no limit: the
  // largest number).
  uint32_t PeerHeaderListLimit() const;

  // Why the connection cannot go on: the protocol fault found last.
  const std::string& Fault() const { return fault_; }

 private:
  friend struct H2SessionCallbacks;

  nghttp2_session* session_ = nullptr;
  uint32_t max_header_list_;
  std::vector<H2Event>* events_ = nullptr;  // while Receive runs
  size_t block_bytes_ = 0;                  // of the block of headers being read
  bool block_refused_ = false;              // the block being read was turned down
  std::string fault_;
};

// HTTP/2's error codes, as RST_STREAM and GOAWAY carry them and as a stream
// is closed with. A peer may send any other number too.
enum H2ErrorCode : uint32_t {
  kH2NoError = 0x0,
  kH2ProtocolError = 0x1,
  kH2InternalError = 0x2,
  kH2FlowControlError = 0x3,
  kH2SettingsTimeout = 0x4,
  kH2StreamClosed = 0x5,
  kH2FrameSizeError = 0x6,
  kH2RefusedStream = 0x7,
  kH2Cancel = 0x8,
  kH2CompressionError = 0x9,
  kH2ConnectError = 0xa,
  kH2EnhanceYourCalm = 0xb,
  kH2InadequateSecurity = 0xc,
  kH2Http11Required = 0xd,
};

// "NO_ERROR", "PROTOCOL_ERROR", ... for an HTTP/2 error code, and "unknown
// error code 0x42" for a code that HTTP/2 does not define.
std::string Http2ErrorName(uint32_t code);

// The HTTP/2 library and its version, "nghttp2/1.52.0", for a user agent.
const char* H2Library();

}  // namespace client
