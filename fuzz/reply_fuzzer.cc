// Fuzzes the client's side of a call: any bytes come from the collector's
// end of the connection, after its SETTINGS, and the call must come to a
// reply or a failure, whatever they hold. Everything runs in-process: the
// bytes go straight into the session.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "client/grpc_call.h"
#include "client/h2_session.h"
#include "proto/limits.h"
#include "sorrelin.pb.h"

namespace {

// An empty SETTINGS frame: what every collector sends first.
constexpr char kSettings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  client::H2Session session(8 << 20, 16 << 20);
  if (!session.Made()) __builtin_trap();
  client::GrpcCall call("/sorrelin.Sorrelin/GetFields", "", sorrelin::kMaxReplyBytes);
  call.SetAuthority("fuzz:1");
  call.FeedSettings(session.PeerHeaderListLimit());
  std::string error;
  int32_t stream = session.Submit(call.Headers(), call.Body(), &error);
  if (stream < 0) __builtin_trap();
  std::string sent;
  if (!session.Send(&sent, std::numeric_limits<size_t>::max())) __builtin_trap();

  // The events go where a connection sends them: the SETTINGS and the
  // call's stream to the call.
  std::vector<client::H2Event> events;
  bool taken = session.Receive(std::string_view(kSettings, sizeof kSettings), &events) &&
               session.Receive({reinterpret_cast<const char*>(data), size}, &events);
  for (const client::H2Event& event : events) {
    if (event.kind == client::H2EventKind::kSettings) {
      call.FeedSettings(session.PeerHeaderListLimit());
    } else if (event.stream == stream) {
      call.Feed(event);
    }
  }
  if (taken && call.Finished()) {
    session.Reset(stream, call.StopCode());
    sent.clear();
    session.Send(&sent, std::numeric_limits<size_t>::max());
  }
  call.FeedEnd(session.Fault());
  client::CallOutcome outcome = call.Outcome();
  if (outcome.has_message) {
    sorrelin::Fields2Add catalogue;
    catalogue.ParseFromString(outcome.message);
  }
  return 0;
}
