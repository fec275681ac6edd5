// Fuzzes the client's HTTP/2 session with whole frames: the input is read
// as a series of frames (type, flags, a stream, a payload), each given a
// well-formed frame header, so that the fuzzer spends its time on what
// frames mean rather than on how they are delimited. A call is in flight on
// stream 1; whatever the frames say, the session and the call must come to
// an end without a fault.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "client/grpc_call.h"
#include "client/h2_session.h"
#include "proto/limits.h"

namespace {

constexpr size_t kAll = std::numeric_limits<size_t>::max();

// The streams a frame may be on: the connection, the call's, one the client
// never opened, and one far beyond.
constexpr uint32_t kStreams[] = {0, 1, 2, 3, 0x7fffffff};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  client::H2Session session(8 << 20, 16 << 20);
  if (!session.Made()) __builtin_trap();
  // A request larger than the default window, so that some of it waits.
  static const std::string kRequest(70000, 'r');
  client::GrpcCall call("/sorrelin.Sorrelin/Modify", kRequest, sorrelin::kMaxReplyBytes);
  call.SetAuthority("fuzz:1");
  std::string error;
  int32_t stream = session.Submit(call.Headers(), call.Body(), &error);
  if (stream < 0) __builtin_trap();

  // The collector's SETTINGS first, then the frames of the input.
  std::string bytes = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  size_t at = 0;
  while (at + 5 <= size) {
    uint8_t type = data[at] % 11;  // the frame types HTTP/2 defines, and one beyond
    uint8_t flags = data[at + 1];
    uint32_t stream = kStreams[data[at + 2] % std::size(kStreams)];
    size_t length = (size_t{data[at + 3]} << 8 | data[at + 4]) % 1024;
    at += 5;
    length = std::min(length, size - at);
    bytes += {static_cast<char>(length >> 16), static_cast<char>(length >> 8),
              static_cast<char>(length),       static_cast<char>(type),
              static_cast<char>(flags),        static_cast<char>(stream >> 24),
              static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
              static_cast<char>(stream)};
    bytes.append(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }

  std::string sent;
  std::vector<client::H2Event> events;
  // The bytes go in a few frames at a time, with what is due sent between.
  for (size_t from = 0; from < bytes.size();) {
    size_t n = std::min<size_t>(bytes.size() - from, 97);
    events.clear();
    bool taken = session.Receive(std::string_view(bytes).substr(from, n), &events);
    for (const client::H2Event& event : events) {
      if (event.kind == client::H2EventKind::kSettings) {
        call.FeedSettings(session.PeerHeaderListLimit());
      } else if (event.stream == stream) {
        call.Feed(event);
      }
    }
    sent.clear();
    if (!taken || !session.Send(&sent, kAll)) break;
    if (call.Finished()) session.Reset(stream, call.StopCode());
    from += n;
  }
  call.FeedEnd(session.Fault());
  call.Outcome();
  return 0;
}
