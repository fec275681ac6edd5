// One connection on a socket to the scripted collector: the call's stream
// carried to its end, the stream ended when the reply came first, and
// whether the connection takes another call after what the collector did.
#include "client/connection.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/dial.h"
#include "client/target.h"
#include "tests/support/h2_peer.h"

namespace {

using client::Clock;
using client::Connection;
using client::GrpcCall;
using testsupport::EncodeCatalogue;
using testsupport::H2Peer;
using testsupport::kGetFields;
using testsupport::kModify;
using testsupport::PeerReply;
using testsupport::PeerRequest;

// A socket connected to `peer`, which has started, or -1.
int Dial(H2Peer& peer) {
  client::Target target;
  std::string error;
  EXPECT_TRUE(client::ParseTarget(peer.Address(), &target, &error)) << error;
  std::vector<client::DialAddress> addresses = client::ResolveTarget(target, &error);
  EXPECT_EQ(addresses.size(), 1u) << error;
  if (addresses.empty()) return -1;
  int fd = client::BeginConnect(addresses[0], target.network, &error);
  EXPECT_GE(fd, 0) << error;
  if (fd < 0) return -1;
  pollfd ready{fd, POLLOUT, 0};
  EXPECT_EQ(poll(&ready, 1, 10000), 1);
  EXPECT_EQ(client::FinishConnect(fd, addresses[0], target.network), "");
  return fd;
}

std::unique_ptr<Connection> Start(H2Peer& peer) {
  int fd = Dial(peer);
  if (fd < 0) return nullptr;
  std::string error;
  std::unique_ptr<Connection> connection = Connection::Start(fd, &error);
  EXPECT_NE(connection, nullptr) << error;
  return connection;
}

// A connection to `peer` once the collector's SETTINGS have come.
std::unique_ptr<Connection> Connect(H2Peer& peer) {
  std::unique_ptr<Connection> connection = Start(peer);
  if (connection != nullptr) {
    EXPECT_TRUE(connection->AwaitSettings(Clock::now() + std::chrono::seconds(10)));
  }
  return connection;
}

std::string Text(const client::CallOutcome& outcome) {
  return outcome.status.Ok() ? "OK" : client::RpcErrorText(outcome.status);
}

// Carries one call of `path` with `message` on `connection`.
client::CallOutcome Call(Connection& connection, std::string_view path, std::string_view message) {
  GrpcCall call(path, message, 4194304);
  call.SetAuthority("collector:7113");
  connection.Open(&call);
  connection.Finish(&call);
  return call.Outcome();
}

// A server may answer before it has read the whole request, then tell the
// client to stop sending (the call's own outcome is grpc_call_test's). The
// collector here answers each call as soon as its headers have come and
// never opens its window, so of a request of 1 MiB no more than the first
// 64 KiB can go out.
TEST(Connection, ReplyBeforeTheWholeRequest) {
  PeerReply answer = PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  PeerReply reset_no_error = answer;
  reset_no_error.reset_after = 0;
  PeerReply goaway_and_close = answer;
  goaway_and_close.goaway = true;
  goaway_and_close.close_after = true;
  struct Case {
    const char* what;
    PeerReply reply;
    int client_reset;  // how the client ended its half of the stream: -1 it did not
    bool takes_calls;  // the connection takes the next call
  };
  const Case cases[] = {
      // The rest of the request is not sent: the client resets its half.
      {"trailers, nothing after", answer, 0, true},
      {"trailers, then RST_STREAM with NO_ERROR", reset_no_error, -1, true},
      {"trailers, then GOAWAY and the end of the connection", goaway_and_close, -1, false},
  };
  std::string additions = EncodeCatalogue({{"ctxlarge", std::string(1 << 20, 'L')}});
  for (const Case& c : cases) {
    H2Peer peer;
    peer.answer_early = true;
    peer.answer = [&c](const PeerRequest&) { return c.reply; };
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<Connection> connection = Connect(peer);
    ASSERT_NE(connection, nullptr);
    client::CallOutcome outcome = Call(*connection, kModify, additions);
    EXPECT_EQ(Text(outcome), "OK") << c.what;
    EXPECT_EQ(outcome.message, EncodeCatalogue({{"ctxname", "Bool"}})) << c.what;
    // What the collector does after the reply may come in later reads.
    auto until = Clock::now() + std::chrono::seconds(10);
    while (connection->TakesCalls() != c.takes_calls && Clock::now() < until) {
      connection->CatchUp();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(connection->TakesCalls(), c.takes_calls) << c.what;
    if (c.takes_calls) {
      // The next call waits for the collector to have taken the reset.
      EXPECT_EQ(Text(Call(*connection, kGetFields, "")), "OK") << c.what;
    }
    peer.Stop();
    std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), c.takes_calls ? 2u : 1u) << c.what;
    EXPECT_LE(requests[0].body.size(), 65535u) << c.what;
    EXPECT_EQ(requests[0].client_reset, c.client_reset) << c.what;
  }
}

TEST(Connection, GoawayBetweenCallsIsSeenBeforeTheNext) {
  H2Peer peer;
  peer.answer = PeerReply::GoawayAfterGetFields;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<Connection> connection = Connect(peer);
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(Text(Call(*connection, kGetFields, "")), "OK");
  auto until = Clock::now() + std::chrono::seconds(10);
  while (connection->TakesCalls() && Clock::now() < until) {
    connection->CatchUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(connection->TakesCalls());
  EXPECT_FALSE(connection->Ended());  // it says GOAWAY, and stays open
}

TEST(Connection, EndInTheMiddleOfAReply) {
  H2Peer peer;
  peer.answer = [](const PeerRequest&) {
    PeerReply reply = PeerReply::Message(std::string(100, 'x'));
    reply.data.resize(50);
    reply.close = true;
    return reply;
  };
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<Connection> connection = Connect(peer);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(Text(Call(*connection, kGetFields, "")),
            "rpc error: code = Unavailable desc = transport is closing");
  EXPECT_TRUE(connection->Ended());
  EXPECT_FALSE(connection->TakesCalls());
}

TEST(Connection, SettingsThatCameAfterTheCallHoldItToTheirLimit) {
  // The call goes out with the preface, before the collector's limit is
  // known; once it is, the call fails and its stream is ended. The next
  // call is not sent at all.
  H2Peer peer;
  peer.max_header_list = 100;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<Connection> connection = Start(peer);
  ASSERT_NE(connection, nullptr);
  GrpcCall call(kGetFields, "", 4194304);
  call.SetAuthority("collector:7113");
  connection->Open(&call);
  ASSERT_TRUE(connection->AwaitSettings(Clock::now() + std::chrono::seconds(10)));
  connection->Finish(&call);
  const std::string limit_text =
      "rpc error: code = Internal desc = header list size to send violates the maximum size (100 "
      "bytes) set by server";
  EXPECT_EQ(Text(call.Outcome()), limit_text);
  EXPECT_EQ(Text(Call(*connection, kGetFields, "")), limit_text);
  EXPECT_TRUE(connection->TakesCalls());
  // The peer may record the first call after it has already failed here.
  auto until = Clock::now() + std::chrono::seconds(10);
  while (peer.Requests().empty() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(peer.Requests().size(), 1u);
}

}  // namespace
