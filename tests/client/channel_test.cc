// The channel over real sockets: opening, the attempts and the states, and
// calls carried against a scripted HTTP/2 collector that answers well or
// badly: which connection each call takes, and the failure texts of the
// attempt.
#include "client/channel.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/closed_address.h"
#include "tests/support/h2_peer.h"

namespace {

using client::CallOutcome;
using client::ConnectionState;
using testsupport::EncodeCatalogue;
using testsupport::H2Peer;
using testsupport::kGetFields;
using testsupport::kModify;
using testsupport::PeerReply;
using testsupport::PeerRequest;

std::unique_ptr<client::Channel> Open(const std::string& target) {
  std::string error;
  auto channel = client::Channel::Open(target, &error);
  EXPECT_NE(channel, nullptr) << target << ": " << error;
  return channel;
}

std::string StateOf(const client::Channel& channel) {
  return client::ConnectionStateName(channel.State());
}

std::string Text(const CallOutcome& outcome) {
  return outcome.status.Ok() ? "OK" : client::RpcErrorText(outcome.status);
}

// One call of `path` with `message` carried by `channel`.
CallOutcome Call(client::Channel& channel, std::string_view path = kGetFields,
                 std::string_view message = "") {
  client::GrpcCall call(path, message, 4194304);
  channel.Run(&call);
  return call.Outcome();
}

std::string CallText(client::Channel& channel) {
  return Text(Call(channel));
}

std::string Unavailable(const std::string& network_error) {
  return "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
         "dialing " +
         network_error + "\"";
}

TEST(OpenChannel, RefusesATextThatNamesNoCollector) {
  std::string error;
  EXPECT_EQ(client::Channel::Open("localhost", &error), nullptr);
  EXPECT_EQ(error, R"(invalid collector address "localhost": missing port)");
}

TEST(OpenChannel, BeginsTheAttemptWithoutWaiting) {
  // Neither a closed port nor a name that no resolver knows makes opening
  // fail, and no failure shows in the state yet.
  for (std::string target :
       {testsupport::ClosedAddress(), std::string("nonexistent.invalid:7113"),
        std::string("caf\xc3\xa9:1"), std::string("[::1"), std::string("host:http")}) {
    auto channel = Open(target);
    ASSERT_NE(channel, nullptr);
    std::string state = StateOf(*channel);
    EXPECT_TRUE(state == "IDLE" || state == "CONNECTING") << target << " " << state;
  }
}

TEST(ConnectionStateName, FourNamesAndInvalid) {
  EXPECT_STREQ(client::ConnectionStateName(ConnectionState::kIdle), "IDLE");
  EXPECT_STREQ(client::ConnectionStateName(ConnectionState::kConnecting), "CONNECTING");
  EXPECT_STREQ(client::ConnectionStateName(ConnectionState::kReady), "READY");
  EXPECT_STREQ(client::ConnectionStateName(ConnectionState::kTransientFailure),
               "TRANSIENT_FAILURE");
  EXPECT_STREQ(client::ConnectionStateName(static_cast<ConnectionState>(99)), "INVALID_STATE");
}

TEST(UnreachableCollector, RefusedConnectionGivesTheDialError) {
  std::string address = testsupport::ClosedAddress();
  auto channel = Open(address);
  EXPECT_EQ(StateOf(*channel), "CONNECTING");
  EXPECT_EQ(CallText(*channel),
            Unavailable("dial tcp " + address + ": connect: connection refused"));
  EXPECT_EQ(StateOf(*channel), "TRANSIENT_FAILURE");
  // Within the retry pause the next call fails at once, with the same text.
  EXPECT_EQ(Text(Call(*channel, kModify)),
            Unavailable("dial tcp " + address + ": connect: connection refused"));
}

// Whatever keeps the attempt from a socket (dial_test has each text) fails
// the call as the dial error, and the attempt with TRANSIENT_FAILURE.
TEST(UnreachableCollector, DialFailuresEndTheAttempt) {
  std::string closed = testsupport::ClosedAddress();
  struct Case {
    std::string target, network_error;
  };
  const Case cases[] = {
      {"dns:///" + closed, "dial tcp " + closed + ": connect: connection refused"},
      {"unix:/nonexistent/collector.sock",
       "dial unix /nonexistent/collector.sock: connect: no such file or directory"},
      {"127.0.0.1:nosuchservice",
       "dial tcp: lookup tcp/nosuchservice: servname not supported for ai_socktype"},
      {"[::1]x", "dial tcp: address [::1]x: unparseable host:port"},
      {"unix:/" + std::string(200, 'd'),
       "dial unix /" + std::string(200, 'd') + ": connect: invalid argument"},
  };
  for (const Case& c : cases) {
    auto channel = Open(c.target);
    EXPECT_EQ(CallText(*channel), Unavailable(c.network_error)) << c.target;
    EXPECT_EQ(StateOf(*channel), "TRANSIENT_FAILURE") << c.target;
  }
}

TEST(UnreachableCollector, SilentServerFailsWhenTheAttemptRunsOut) {
  // The server takes the TCP connection but never speaks HTTP/2, so the
  // call fails once the attempt's 20 seconds are over.
  H2Peer peer;
  peer.silent = true;
  ASSERT_TRUE(peer.Start());
  auto channel = Open(peer.Address());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CallText(*channel),
            "rpc error: code = Unavailable desc = timed out waiting for server handshake");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(19));
}

// The frames after the client preface in `bytes`, as "TYPE/STREAM" each,
// for as many as have come whole.
std::string FramesAfterPreface(const std::string& bytes) {
  std::string frames;
  for (size_t at = 24; at + 9 <= bytes.size();) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    size_t length = size_t{byte(0)} << 16 | size_t{byte(1)} << 8 | byte(2);
    if (at + 9 + length > bytes.size()) break;
    uint32_t stream =
        uint32_t{byte(5)} << 24 | uint32_t{byte(6)} << 16 | uint32_t{byte(7)} << 8 | byte(8);
    frames += std::to_string(byte(3)) + "/" + std::to_string(stream & 0x7fffffff) + " ";
    at += 9 + length;
  }
  return frames;
}

TEST(AnsweringCollector, FirstCallGoesOutWithThePreface) {
  // The collector never speaks, so all that it hears came before any
  // SETTINGS of its own: the client's preface and SETTINGS, its window,
  // and the call's HEADERS and DATA.
  H2Peer peer;
  peer.silent = true;
  ASSERT_TRUE(peer.Start());
  auto channel = Open(peer.Address());
  std::string text;
  std::thread call([&] { text = CallText(*channel); });
  const std::string want = "4/0 8/0 1/1 0/1 ";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FramesAfterPreface(peer.Heard()) != want && std::chrono::steady_clock::now() < until)
    usleep(1000);
  std::string heard = peer.Heard();
  peer.Stop();  // closes the connection: the attempt ends at once
  call.join();
  EXPECT_EQ(heard.rfind("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0), 0u);
  EXPECT_EQ(FramesAfterPreface(heard), want);
  EXPECT_EQ(text, "rpc error: code = Unavailable desc = connection closed");
}

TEST(AnsweringCollector, HeaderListOverTheLimitLeavesTheConnectionReady) {
  // The connection holds the call to the limit (connection_test); the
  // connection itself stands.
  H2Peer peer;
  peer.max_header_list = 100;
  ASSERT_TRUE(peer.Start());
  auto channel = Open(peer.Address());
  std::string limit_text =
      "rpc error: code = Internal desc = header list size to send violates the maximum size (100 "
      "bytes) set by server";
  EXPECT_EQ(CallText(*channel), limit_text);
  EXPECT_EQ(StateOf(*channel), "READY");
  EXPECT_EQ(CallText(*channel), limit_text);
  EXPECT_EQ(peer.Connections(), 1);
}

TEST(UnreachableCollector, PeerThatDoesNotSpeakHttp2ClosedTheConnection) {
  // The TCP connection stands, so this is no dial failure: the server
  // answers the client's preface in HTTP/1.1 and closes.
  H2Peer peer;
  peer.http1 = true;
  ASSERT_TRUE(peer.Start());
  auto channel = Open(peer.Address());
  EXPECT_EQ(CallText(*channel), "rpc error: code = Unavailable desc = connection closed");
  EXPECT_EQ(StateOf(*channel), "TRANSIENT_FAILURE");
}

TEST(AnsweringCollector, CallsShareOneConnection) {
  H2Peer peer;
  peer.answer = [](const PeerRequest& request) {
    if (request.path == kGetFields)
      return PeerReply::Message(EncodeCatalogue({{"keyuser", "String"}}));
    return PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  };
  ASSERT_TRUE(peer.Start());
  auto channel = Open(peer.Address());
  CallOutcome fields = Call(*channel);
  EXPECT_EQ(Text(fields), "OK");
  EXPECT_EQ(fields.message, EncodeCatalogue({{"keyuser", "String"}}));
  EXPECT_EQ(StateOf(*channel), "READY");
  // A message larger than a frame goes out whole, in several DATA frames.
  std::string large = EncodeCatalogue({{"ctxlarge", std::string(100000, 'L')}});
  CallOutcome modified = Call(*channel, kModify, large);
  EXPECT_EQ(Text(modified), "OK");
  EXPECT_EQ(modified.message, EncodeCatalogue({{"ctxname", "Bool"}}));
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body.substr(5), large);
  EXPECT_EQ(peer.Connections(), 1);
  for (const PeerRequest& request : requests) EXPECT_EQ(request.connection, 1);
}

TEST(AnsweringCollector, OtherTargetForms) {
  H2Peer tcp;
  ASSERT_TRUE(tcp.Start());
  std::string port = tcp.Address().substr(tcp.Address().rfind(':') + 1);
  H2Peer unix_socket;
  unix_socket.unix_path = testing::TempDir() + "collector-" + std::to_string(getpid()) + ".sock";
  ASSERT_TRUE(unix_socket.Start());
  H2Peer ipv6;
  ipv6.ipv6 = true;
  bool have_ipv6 = ipv6.Start();

  std::vector<std::string> targets = {":" + port, "passthrough:///127.0.0.1:" + port,
                                      unix_socket.Address(), "unix://" + unix_socket.unix_path};
  if (have_ipv6) {
    std::string port6 = ipv6.Address().substr(ipv6.Address().rfind(':') + 1);
    targets.push_back("[::1%lo]:" + port6);
  }
  for (const std::string& target : targets) {
    auto channel = Open(target);
    EXPECT_EQ(CallText(*channel), "OK") << target;
  }
  std::vector<PeerRequest> unix_requests = unix_socket.Requests();
  ASSERT_EQ(unix_requests.size(), 2u);
  for (const auto& [name, value] : unix_requests[0].headers) {
    if (name == ":authority") {
      EXPECT_EQ(value, "localhost");
    }
  }
  unlink(unix_socket.unix_path.c_str());
}

TEST(AnsweringCollector, AuthorityIsTheTargetsHostAndPort) {
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  for (std::string target : {peer.Address(), "dns:///" + peer.Address()}) {
    auto channel = Open(target);
    ASSERT_EQ(CallText(*channel), "OK");
  }
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const PeerRequest& request : requests) {
    for (const auto& [name, value] : request.headers) {
      if (name == ":authority") {
        EXPECT_EQ(value, peer.Address());
      }
    }
  }
}

// A collector that takes no more calls on a connection after the first,
// and says so with GOAWAY, or ends it too: the next call goes on a new one.
TEST(Goaway, NextCallGoesOnANewConnection) {
  for (bool close : {false, true}) {
    H2Peer peer;
    peer.answer = [close](const PeerRequest& request) {
      PeerReply reply = PeerReply::GoawayAfterGetFields(request);
      reply.close_after = close && reply.goaway;
      return reply;
    };
    ASSERT_TRUE(peer.Start());
    auto channel = Open(peer.Address());
    ASSERT_EQ(CallText(*channel), "OK") << close;
    if (!close) {
      EXPECT_EQ(StateOf(*channel), "READY");
    }
    EXPECT_EQ(Text(Call(*channel, kModify)), "OK") << close;
    std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u) << close;
    EXPECT_EQ(requests[0].connection, 1) << close;
    EXPECT_EQ(requests[1].path, kModify) << close;
    EXPECT_EQ(requests[1].connection, 2) << close;
  }
}

TEST(Goaway, CallTurnedAwayUnprocessedIsMadeOnceMore) {
  // The first connection's GOAWAY says that the call was not worked on.
  for (int refusals : {1, 2}) {
    H2Peer peer;
    std::atomic<int> left{refusals};
    peer.answer = [&left](const PeerRequest&) {
      PeerReply reply = PeerReply::Message("");
      reply.refuse = left-- > 0;
      return reply;
    };
    ASSERT_TRUE(peer.Start());
    auto channel = Open(peer.Address());
    EXPECT_EQ(CallText(*channel), refusals == 1
                                      ? "OK"
                                      : "rpc error: code = Unavailable desc = the connection is "
                                        "draining")
        << refusals;
    EXPECT_EQ(peer.Connections(), 2);
  }
}

}  // namespace
