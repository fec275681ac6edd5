// A call's reply rules, in-process: the client's session and the scripted
// collector's exchange their bytes in memory, so every kind of reply, faults
// included, comes down to bytes in and a status out.
#include "client/grpc_call.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/h2_session.h"
#include "tests/support/h2_peer.h"

namespace {

using testsupport::EncodeCatalogue;
using testsupport::H2Peer;
using testsupport::H2PeerSession;
using testsupport::kGetFields;
using testsupport::kModify;
using testsupport::PeerReply;
using testsupport::PeerRequest;

// Given to both Sends as their size argument, so that a round is not cut short by a cap of the
// test's own.
constexpr size_t kAll = std::numeric_limits<size_t>::max();

// One call of `path` with `message`, exchanged in memory with `peer`'s
// collector: its SETTINGS first, as a channel waits for them, then the call,
// until it has finished or neither side has more to say. The stream's
// events go to the call, and the collector's SETTINGS, as a connection
// hands them over.
void RunInMemory(H2Peer& peer, client::GrpcCall& call) {
  // Both sessions are new on every run, while the call and the peer come from the caller: running
  // one call twice therefore stands for two connections, with the peer's record of requests
  // running on across them.
  client::H2Session client(8 << 20, 16 << 20);
  H2PeerSession server(peer);
  // Stays -1 until Submit returns the stream's number. pump holds it by reference, so until then
  // it passes SETTINGS on and drops any stream event.
  int32_t stream = -1;
  // ended is set when either session refuses the bytes it is given, or when the server says it is
  // over; it stops both loops below.
  bool settings = false, ended = false;
  std::vector<client::H2Event> events;
  // One round each way; false when nothing moved.
  auto pump = [&] {
    // The client's bytes go first, so that the server can answer them within the same round.
    std::string up, down;
    client.Send(&up, kAll);
    if (!up.empty() && !server.Receive(up)) ended = true;
    server.Send(&down, kAll);
    // The vector serves every round; without the clear, the events of earlier rounds would be fed
    // to the call again.
    events.clear();
    if (!down.empty() && !client.Receive(down, &events)) ended = true;
    for (const client::H2Event& event : events) {
      if (event.kind == client::H2EventKind::kSettings) {
        settings = true;
        // The limit is passed on whenever SETTINGS come, also in a round after the call has gone
        // out.
        call.FeedSettings(client.PeerHeaderListLimit());
      } else if (stream >= 0 && event.stream == stream) {
        call.Feed(event);
      }
    }
    // Looked at after the server's last bytes have reached the call, so that a reply sent just
    // before the close still counts.
    if (server.Over()) ended = true;
    // A round without bytes either way means that no later round would bring any, as nothing else
    // drives the two sessions. This is what ends the run when the peer stalls in the middle of a
    // reply.
    return !up.empty() || !down.empty();
  };
  // The body is empty because pump in the condition does the work. The loop also ends when the
  // connection does or when nothing moves, so SETTINGS need not have come after it.
  while (!settings && !ended && pump()) {
  }
  // Must come before the check below: a call whose headers exceed the peer's limit finishes here,
  // and nothing is then submitted for it.
  call.FeedSettings(client.PeerHeaderListLimit());
  if (!call.Finished()) {
    std::string error;
    stream = client.Submit(call.Headers(), call.Body(), &error);
    EXPECT_GE(stream, 0) << error;
    // Stops in the round that finishes the call. Whatever the collector sent in that same round,
    // such as an RST_STREAM after the trailers, has by then been received too.
    while (!call.Finished() && !ended && pump()) {
    }
    // Done for a call that finished as well as for one that stalled. The extra round carries the
    // reset to the server, where the tests read it as client_reset; once the connection has ended
    // there is nobody to tell.
    if (!ended) {
      client.Reset(stream, call.StopCode());
      pump();
    }
  }
  // Every run ends here, so a call that already has its result must keep it. For a call cut off in
  // the middle of its reply, this is the last thing it learns before its outcome is read.
  call.FeedEnd(client.Fault());
}

// The authority is just a header value, since no address is dialed here. The reply limit is
// 4194304 bytes, 4 MiB, which the limit tests below count on.
client::CallOutcome CallInMemory(H2Peer& peer, std::string_view path, std::string_view message) {
  client::GrpcCall call(path, message, 4194304);
  call.SetAuthority("collector:7113");
  RunInMemory(peer, call);
  return call.Outcome();
}

// Code and description in one string, so that a single comparison checks both.
std::string Text(const client::CallOutcome& reply) {
  return reply.status.Ok() ? "OK" : client::RpcErrorText(reply.status);
}

// A header block named `name`, value `value`, in the reply's headers.
PeerReply WithHeader(PeerReply reply, const std::string& name, const std::string& value) {
  // The reply came by value, so the caller's own stays as it was: compressed is still without the
  // header after gzip is made from it.
  reply.headers.emplace_back(name, value);
  return reply;
}

// The five bytes before a gRPC message: the flag, then the length with its high byte first. A
// length of 100000 is 0x000186a0, so the bytes are 00 00 01 86 a0.
std::string Prefix(uint32_t length, char flag = 0) {
  return {flag, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

TEST(GrpcCall, RepliesAndTheirFailures) {
  std::string big(100, 'x');
  struct Case {
    const char* what;
    PeerReply reply;
    std::string want;  // "OK" or the error text
  };
  PeerReply two_messages = PeerReply::Message("");
  // The data holds the prefix as well as the message, so doubling it gives two whole empty
  // messages, not one longer one.
  two_messages.data += two_messages.data;
  PeerReply compressed = PeerReply::Message("");
  // The first byte of the data is the prefix's flag, present even when the message is empty. 1
  // says compressed, and a value other than 0 or 1 has no meaning.
  compressed.data[0] = 1;
  PeerReply gzip = WithHeader(compressed, "grpc-encoding", "gzip");
  PeerReply other_format = PeerReply::Message("");
  other_format.data[0] = 2;
  PeerReply html500;
  html500.headers = {{":status", "500"}, {"content-type", "text/html"}};
  html500.data = "<html>oops</html>";
  // The stream ends with the body, so there are no trailers to take a grpc-status from, and the
  // failure has to be told from the HTTP headers.
  html500.end_with_data = true;
  PeerReply html200 = html500;
  // Relies on ":status" being the first header of html500; the copies for 413 and 599 do the same.
  html200.headers[0].second = "200";
  PeerReply no_type;
  no_type.headers = {{":status", "503"}};
  no_type.end_with_data = true;
  PeerReply not_found = PeerReply::Failure(0, "");
  // Replaces the headers whole. The content-type is the right one, so the HTTP status alone
  // decides the code: 404 becomes Unimplemented.
  not_found.headers = {{":status", "404"}, {"content-type", "application/grpc"}};
  PeerReply bad_status = PeerReply::Message("");
  // The message before these trailers is complete and well formed, yet the call fails: a reply
  // counts only with a status that can be read.
  bad_status.trailers = {{"grpc-status", "abc"}};
  PeerReply huge_status = PeerReply::Message("");
  // Twenty digits, more than 64 bits hold, so this is a number out of range and not a syntax
  // error; the two have different texts.
  huge_status.trailers = {{"grpc-status", "99999999999999999999"}};
  PeerReply status99 = PeerReply::Failure(99, "later");
  // The code is shown as an unsigned 32-bit number, so -1 reads 4294967295.
  PeerReply negative = PeerReply::Failure(-1, "");
  PeerReply no_status = PeerReply::Message("");
  no_status.trailers = {{"grpc-message", "what"}};
  PeerReply escape_type = PeerReply::Message("");
  // The value begins like a valid gRPC type, so a check of the beginning alone would let it pass.
  // The expected text names the header and leaves the value out, which keeps the escape byte from
  // the message.
  escape_type.headers = {{":status", "200"}, {"content-type", "application/grpc\x1b[0m"}};
  PeerReply no_trailers = PeerReply::Message("");
  no_trailers.end_with_data = true;
  PeerReply reset = PeerReply::Message("");
  reset.reset = 2;  // INTERNAL_ERROR
  PeerReply cancel = PeerReply::Message("");
  cancel.reset = 8;
  PeerReply odd_reset = PeerReply::Message("");
  odd_reset.reset = 0x42;
  PeerReply closed = PeerReply::Message(big);
  // 50 bytes are the 5 of the prefix and 45 of the 100 it promises. Here the connection ends at
  // that point; cut_short sends the same bytes but ends the stream in order, and gets a different
  // failure.
  closed.data.resize(50);
  closed.close = true;
  PeerReply cut_short = PeerReply::Message(big);
  cut_short.data.resize(50);
  // 64 values of 16000 bytes are 1024000 bytes, far more than one frame of HTTP/2's default size
  // holds.
  PeerReply big_headers = PeerReply::Message("");
  for (int i = 0; i < 64; ++i)
    big_headers.headers.emplace_back("x-filler-" + std::to_string(i), std::string(16000, 'h'));
  // A quote, a percent sign and a character outside ASCII: the text must come out of the
  // percent-encoding just as it went in.
  PeerReply percent = PeerReply::Failure(7, "catalogue \"locked\" 100% caf\xc3\xa9");
  PeerReply html413 = html500;
  html413.headers[0].second = "413";
  PeerReply html599 = html500;
  html599.headers[0].second = "599";
  PeerReply reset_after_reply = PeerReply::Message("");
  // 0 is a real error code, so this asks for a reset and does not mean that there is none.
  reset_after_reply.reset_after = 0;  // NO_ERROR

  const Case cases[] = {
      {"a second message in a unary reply", two_messages,
       "rpc error: code = Unknown desc = grpc: client streaming protocol violation: get <nil>, "
       "want <EOF>"},
      {"compressed flag without grpc-encoding", compressed,
       "rpc error: code = Internal desc = grpc: compressed flag set with identity or empty "
       "encoding"},
      {"compressed with gzip", gzip,
       "rpc error: code = Unimplemented desc = grpc: Decompressor is not installed for "
       "grpc-encoding \"gzip\""},
      {"a payload format that does not exist", other_format,
       "rpc error: code = Internal desc = grpc: received unexpected payload format 2"},
      {"HTTP 500 with HTML", html500,
       "rpc error: code = Unknown desc = Internal Server Error: HTTP status code 500; transport: "
       "received the unexpected content-type \"text/html\""},
      {"HTTP 413 with HTML: Go's reason phrase, not the registry's", html413,
       "rpc error: code = Unknown desc = Request Entity Too Large: HTTP status code 413; "
       "transport: received the unexpected content-type \"text/html\""},
      {"HTTP status without a reason phrase", html599,
       "rpc error: code = Unknown desc = : HTTP status code 599; transport: received the "
       "unexpected content-type \"text/html\""},
      {"a complete reply, then RST_STREAM with NO_ERROR", reset_after_reply, "OK"},
      {"HTTP 200 with HTML", html200,
       "rpc error: code = Unknown desc = OK: HTTP status code 200; transport: received the "
       "unexpected content-type \"text/html\""},
      {"HTTP 503 without a content-type", no_type,
       "rpc error: code = Unavailable desc = Service Unavailable: HTTP status code 503; "
       "transport: missing content-type field"},
      {"HTTP 404 with the gRPC content-type", not_found,
       "rpc error: code = Unimplemented desc = Not Found: HTTP status code 404"},
      {"grpc-status that is no number", bad_status,
       "rpc error: code = Internal desc = transport: malformed grpc-status: strconv.Atoi: parsing "
       "\"abc\": invalid syntax"},
      {"grpc-status out of range", huge_status,
       "rpc error: code = Internal desc = transport: malformed grpc-status: strconv.Atoi: parsing "
       "\"99999999999999999999\": value out of range"},
      {"grpc-status 99", status99, "rpc error: code = Code(99) desc = later"},
      {"grpc-status -1", negative, "rpc error: code = Code(4294967295) desc = "},
      {"trailers without grpc-status", no_status,
       "rpc error: code = Internal desc = transport: the reply ended without a grpc-status"},
      {"a content-type holding an escape byte", escape_type,
       "rpc error: code = Internal desc = invalid header field value for \"content-type\""},
      {"the stream ends without trailers", no_trailers,
       "rpc error: code = Internal desc = server closed the stream without sending trailers"},
      {"RST_STREAM with INTERNAL_ERROR", reset,
       "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: "
       "INTERNAL_ERROR"},
      {"RST_STREAM with CANCEL", cancel,
       "rpc error: code = Canceled desc = stream terminated by RST_STREAM with error code: "
       "CANCEL"},
      {"RST_STREAM with a code HTTP/2 does not define", odd_reset,
       "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: "
       "unknown error code 0x42"},
      {"the connection closed in the middle of the reply", closed,
       "rpc error: code = Unavailable desc = transport is closing"},
      {"the stream ends in the middle of the message", cut_short,
       "rpc error: code = Internal desc = unexpected EOF"},
      {"response headers of 1 MiB", big_headers, "OK"},
      {"a collector's own failure, percent-encoded", percent,
       "rpc error: code = PermissionDenied desc = catalogue \"locked\" 100% caf\xc3\xa9"},
  };
  // A new peer for each case, so that no connection state or recorded request carries over.
  for (const Case& c : cases) {
    H2Peer peer;
    peer.answer = [&c](const PeerRequest&) { return c.reply; };
    EXPECT_EQ(Text(CallInMemory(peer, kGetFields, "")), c.want) << c.what;
  }
}

TEST(GrpcCall, RequestCarriesTheGrpcHeadersAndNothingElse) {
  H2Peer peer;
  ASSERT_EQ(Text(CallInMemory(peer, kGetFields, "")), "OK");
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // No deadline (grpc-timeout), no compression offered, no metadata.
  const testsupport::Headers want = {
      {":method", "POST"},   {":scheme", "http"},
      {":path", kGetFields}, {":authority", "collector:7113"},
      {"te", "trailers"},    {"content-type", "application/grpc"},
  };
  // The one more is the user-agent, checked apart below. The exact count is what shows that no
  // further header was sent, and it keeps the indexing in the loop within bounds.
  ASSERT_EQ(requests[0].headers.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(requests[0].headers[i], want[i]);
  EXPECT_EQ(requests[0].headers.back().first, "user-agent");
  // Just the beginning is compared, as the rest depends on the nghttp2 in use.
  EXPECT_TRUE(requests[0].headers.back().second.starts_with("field-updater-rpc nghttp2/"))
      << requests[0].headers.back().second;
}

TEST(GrpcCall, CallTurnedAwayGoesOutAgainWholeOnceRewound) {
  // The first connection's GOAWAY says the collector did not work on the
  // call; on the next the call goes out from the start and takes its reply.
  H2Peer peer;
  int answered = 0;
  peer.answer = [&answered](const PeerRequest&) {
    PeerReply reply = PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
    // True for the first request alone: answered is 0 then and 1 at the second.
    reply.refuse = answered++ == 0;
    return reply;
  };
  // Longer than HTTP/2's initial window of 65535 bytes, so the body goes out in several parts and
  // the call has a position in it that Rewind must take back to the start.
  std::string additions = EncodeCatalogue({{"ctxlarge", std::string(100000, 'L')}});
  client::GrpcCall call(kModify, additions, 4194304);
  call.SetAuthority("collector:7113");
  RunInMemory(peer, call);
  ASSERT_TRUE(call.Unprocessed());
  call.Rewind();
  // A call still finished would make the second run skip its Submit, and no second request would
  // reach the peer.
  EXPECT_FALSE(call.Finished());
  RunInMemory(peer, call);
  EXPECT_FALSE(call.Unprocessed());
  client::CallOutcome outcome = call.Outcome();
  EXPECT_EQ(Text(outcome), "OK");
  EXPECT_EQ(outcome.message, EncodeCatalogue({{"ctxname", "Bool"}}));
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // One prefix and the whole message, with nothing missing or repeated from the first sending.
  EXPECT_EQ(requests[1].body, Prefix(additions.size()) + additions);
}

TEST(GrpcCall, HeaderListOverTheServersLimitIsNotSent) {
  H2Peer peer;
  peer.max_header_list = 100;
  // HTTP/2 counts 32 bytes for each header on top of its name and value. The seven headers of a
  // request come to 224 by that alone, so a limit of 100 refuses any call.
  EXPECT_EQ(Text(CallInMemory(peer, kGetFields, "")),
            "rpc error: code = Internal desc = header list size to send violates the maximum "
            "size (100 bytes) set by server");
  EXPECT_TRUE(peer.Requests().empty());
}

// A server may answer before it has read the whole request, then tell the
// client to stop sending. The collector here answers each call as soon as
// its headers have come and never opens its window, so of a request of
// 1 MiB no more than the first 64 KiB can go out; the reply is the call's
// result whatever follows it.
TEST(GrpcCall, CompleteReplyIsTheResultWhateverFollowsIt) {
  PeerReply answer = PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  PeerReply reset_no_error = answer;
  reset_no_error.reset_after = 0;
  PeerReply reset_internal = answer;
  // Even an error code does not undo a reply whose trailers have come.
  reset_internal.reset_after = 2;
  PeerReply goaway_and_close = answer;
  goaway_and_close.goaway = true;
  goaway_and_close.close_after = true;
  PeerReply refused = PeerReply::Failure(8, "Received message larger than max (1048590 vs. 1024)");
  refused.reset_after = 0;
  struct Case {
    const char* what;
    PeerReply reply;
    std::string want;
    int client_reset;  // how the client ended its half: -1 it did not
  };
  // In the first case the client itself has to end the stream, with NO_ERROR, since part of its
  // request is still unsent. In the others the collector has already ended the stream or the
  // connection, so no reset of the client's is recorded.
  const Case cases[] = {
      {"trailers, nothing after", answer, "OK", 0},
      {"trailers, then RST_STREAM with NO_ERROR", reset_no_error, "OK", -1},
      {"trailers, then RST_STREAM with INTERNAL_ERROR", reset_internal, "OK", -1},
      {"trailers, then GOAWAY and the end of the connection", goaway_and_close, "OK", -1},
      {"a refusal in trailers only, then RST_STREAM with NO_ERROR", refused,
       "rpc error: code = ResourceExhausted desc = Received message larger than max (1048590 vs. "
       "1024)",
       -1},
  };
  std::string additions = EncodeCatalogue({{"ctxlarge", std::string(1 << 20, 'L')}});
  for (const Case& c : cases) {
    H2Peer peer;
    peer.answer_early = true;
    peer.answer = [&c](const PeerRequest&) { return c.reply; };
    client::CallOutcome reply = CallInMemory(peer, kModify, additions);
    EXPECT_EQ(Text(reply), c.want) << c.what;
    // The refusal consists of a status without a message, so there is nothing to compare.
    if (reply.status.Ok()) {
      EXPECT_EQ(reply.message, EncodeCatalogue({{"ctxname", "Bool"}})) << c.what;
    }
    std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    // 65535 is the window a stream starts with. The recorded body includes the prefix, so at most
    // 65530 bytes of the message itself went out.
    EXPECT_LE(requests[0].body.size(), 65535u) << c.what;
    EXPECT_EQ(requests[0].client_reset, c.client_reset) << c.what;
  }
}

// The limit is the caller's, and so is the text of its failure: the call
// stops at the prefix of a message past it, keeps none of it, and says the
// length that the prefix gave.
TEST(GrpcCall, ReplyLimitIsCheckedOnThePrefix) {
  struct Case {
    uint32_t length;
    size_t sent;  // bytes of the message that the peer sends
    bool stall;   // and then nothing more
  };
  // The first two lie on either side of the limit. The third promises 4294967295 bytes, sends 5
  // and falls silent, so its failure can come from the prefix alone; a call that waited for the
  // message would never see it whole.
  const Case cases[] = {
      // 'x' bytes decode as unknown fields (number 15, varint 120).
      {4194304, 4194304, false},
      {4194305, 4194305, false},
      {4294967295u, 5, true},
      {200000000, 200000000, false},
  };
  for (const Case& c : cases) {
    H2Peer peer;
    PeerReply reply;
    // Written by hand, because the length given must be free to differ from the number of bytes
    // that follow.
    reply.data = Prefix(c.length);
    reply.filler = c.sent;  // 'x' bytes: not a valid message, but the size is what counts
    reply.stall = c.stall;
    peer.answer = [&reply](const PeerRequest&) { return reply; };
    client::CallOutcome outcome = CallInMemory(peer, kGetFields, "");
    if (c.length <= 4194304) {
      EXPECT_EQ(Text(outcome), "OK") << c.length;
      EXPECT_EQ(outcome.refused_length, 0u) << c.length;
      EXPECT_EQ(outcome.message.size(), c.length) << c.length;
    } else {
      EXPECT_EQ(outcome.status.code, client::kResourceExhausted) << c.length;
      // The length is the one the prefix gave, not the number of bytes received.
      EXPECT_EQ(outcome.refused_length, c.length);
      EXPECT_FALSE(outcome.has_message) << c.length;
      EXPECT_EQ(outcome.message, "") << c.length;
    }
  }
}

TEST(GrpcCall, ReplyOfExactlyTheLimitIsTaken) {
  // The value's size is found by trial, as the encoding adds bytes of its own. If it adds 15, the
  // first pass gives 4194303, the value grows by one, and the second gives 4194304; later passes
  // change nothing.
  std::string value(4194304 - 16, 'v');
  std::string reply;
  for (int i = 0; i < 4; ++i) {
    reply = EncodeCatalogue({{"big", value}});
    // Adding before subtracting keeps the unsigned sum from wrapping, and a reply that came out
    // too long makes the value shrink.
    value.resize(value.size() + 4194304 - reply.size());
  }
  // Without this the test could pass on a reply a few bytes short and say nothing about the limit
  // itself.
  ASSERT_EQ(reply.size(), 4194304u);
  H2Peer peer;
  peer.answer = [&reply](const PeerRequest&) { return PeerReply::Message(reply); };
  client::CallOutcome taken = CallInMemory(peer, kGetFields, "");
  EXPECT_EQ(Text(taken), "OK");
  EXPECT_TRUE(taken.has_message);
  EXPECT_EQ(taken.message, reply);
}

}  // namespace
