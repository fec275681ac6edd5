// The channel over real sockets: opening, states, the two calls against a
// scripted HTTP/2 collector that answers well or badly, and the error texts
// of each outcome.
#include "updater/channel.h"
#include "updater/sorrelin_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/sanitizers.h"
#include "tests/support/closed_address.h"
#include "tests/support/h2_peer.h"

namespace {

using testsupport::EncodeCatalogue;
using testsupport::H2Peer;
using testsupport::PeerReply;
using testsupport::PeerRequest;
using updater::ConnectionState;
using updater::Status;

std::unique_ptr<updater::Channel> Open(const std::string& target) {
  std::string error;
  auto connection = updater::Channel::Open(target, &error);
  EXPECT_NE(connection, nullptr) << target << ": " << error;
  return connection;
}

std::string StateOf(const updater::Channel& connection) {
  return updater::ConnectionStateName(connection.State());
}

std::string GetFieldsText(updater::Channel& connection, updater::Catalogue* reply = nullptr) {
  updater::Catalogue scratch;
  Status status =
      updater::NewSorrelinClient(connection).GetFields(sorrelin::Dummy(), reply ? reply : &scratch);
  return status.Ok() ? "OK" : updater::RpcErrorText(status);
}

std::string Unavailable(const std::string& network_error) {
  return "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
         "dialing " +
         network_error + "\"";
}

std::string Prefix(uint32_t length, char flag = 0) {
  return {flag, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

TEST(OpenConnection, RefusesATextThatNamesNoCollector) {
  std::string error;
  EXPECT_EQ(updater::Channel::Open("localhost", &error), nullptr);
  EXPECT_EQ(error, R"(invalid collector address "localhost": missing port)");
}

TEST(OpenConnection, BeginsTheAttemptWithoutWaiting) {
  // Neither a closed port nor a name that no resolver knows makes opening
  // fail, and no failure shows in the state yet.
  for (std::string target :
       {testsupport::ClosedAddress(), std::string("nonexistent.invalid:7113"),
        std::string("caf\xc3\xa9:1"), std::string("[::1"), std::string("host:http")}) {
    auto connection = Open(target);
    ASSERT_NE(connection, nullptr);
    std::string state = StateOf(*connection);
    EXPECT_TRUE(state == "IDLE" || state == "CONNECTING") << target << " " << state;
  }
}

TEST(ConnectionStateName, FiveNamesAndInvalid) {
  EXPECT_STREQ(updater::ConnectionStateName(ConnectionState::kIdle), "IDLE");
  EXPECT_STREQ(updater::ConnectionStateName(ConnectionState::kConnecting), "CONNECTING");
  EXPECT_STREQ(updater::ConnectionStateName(ConnectionState::kReady), "READY");
  EXPECT_STREQ(updater::ConnectionStateName(ConnectionState::kTransientFailure),
               "TRANSIENT_FAILURE");
  EXPECT_STREQ(updater::ConnectionStateName(ConnectionState::kShutdown), "SHUTDOWN");
  EXPECT_STREQ(updater::ConnectionStateName(static_cast<ConnectionState>(99)), "INVALID_STATE");
}

TEST(UnreachableCollector, RefusedConnectionGivesTheDialError) {
  std::string address = testsupport::ClosedAddress();
  auto connection = Open(address);
  EXPECT_EQ(StateOf(*connection), "CONNECTING");
  updater::Catalogue reply = updater::CatalogueOf({{"kept", "String"}});
  EXPECT_EQ(GetFieldsText(*connection, &reply),
            Unavailable("dial tcp " + address + ": connect: connection refused"));
  EXPECT_EQ(StateOf(*connection), "TRANSIENT_FAILURE");
  // A failed call leaves the caller's reply alone.
  EXPECT_EQ(reply.size(), 1u);
  // Within the retry pause the next call fails at once, with the same text.
  sorrelin::NotModified modified;
  Status again = updater::NewSorrelinClient(*connection).Modify({}, &modified);
  EXPECT_EQ(updater::RpcErrorText(again),
            Unavailable("dial tcp " + address + ": connect: connection refused"));
}

TEST(UnreachableCollector, AddressFormsInTheDialError) {
  std::string closed = testsupport::ClosedAddress(AF_INET6);
  if (closed.empty()) GTEST_SKIP() << "no IPv6 loopback here";
  std::string p = closed.substr(closed.rfind(':') + 1);
  struct Case {
    std::string target, dialed;
  };
  const Case cases[] = {
      {"[::1]:" + p, "dial tcp [::1]:" + p},
      {"[::1%lo]:" + p, "dial tcp [::1%lo]:" + p},
      {"dns:///[::1]:" + p, "dial tcp [::1]:" + p},
      {"passthrough:///[::1]:" + p, "dial tcp [::1]:" + p},
      {"unix:/nonexistent/collector.sock", "dial unix /nonexistent/collector.sock"},
  };
  for (const Case& c : cases) {
    auto connection = Open(c.target);
    std::string error =
        c.target.starts_with("unix:") ? "no such file or directory" : "connection refused";
    EXPECT_EQ(GetFieldsText(*connection), Unavailable(c.dialed + ": connect: " + error))
        << c.target;
  }
}

TEST(UnreachableCollector, NoDescriptorLeftForTheSocket) {
  if (base::kAddressSanitizer) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // The soft limit at the lowest free descriptor: the socket cannot be made.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string error;
  auto connection = updater::Channel::Open("127.0.0.1:1", &error);
  std::string text = connection ? GetFieldsText(*connection) : error;
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(text, Unavailable("dial tcp 127.0.0.1:1: socket: too many open files"));
}

TEST(UnreachableCollector, TargetsThatCannotBeLookedUp) {
  // Each fails in the system resolver without asking a name server.
  struct Case {
    std::string target, network_error;
  };
  const Case cases[] = {
      {"127.0.0.1:nosuchservice",
       "dial tcp: lookup tcp/nosuchservice: servname not supported for ai_socktype"},
      // "?" and "%" are part of the port, not URI syntax.
      {"127.0.0.1:7113?x", "dial tcp: lookup tcp/7113?x: servname not supported for ai_socktype"},
      {"127.0.0.1:%37", "dial tcp: lookup tcp/%37: servname not supported for ai_socktype"},
      {"[::1", "dial tcp: address [::1: unparseable host:port"},
      {"[::1]x", "dial tcp: address [::1]x: unparseable host:port"},
      {"unix:/" + std::string(200, 'd'),
       "dial unix /" + std::string(200, 'd') + ": connect: invalid argument"},
  };
  for (const Case& c : cases) {
    auto connection = Open(c.target);
    EXPECT_EQ(GetFieldsText(*connection), Unavailable(c.network_error)) << c.target;
    EXPECT_EQ(StateOf(*connection), "TRANSIENT_FAILURE") << c.target;
  }
}

TEST(UnreachableCollector, SilentServerFailsWhenTheAttemptRunsOut) {
  // The server takes the TCP connection but never speaks HTTP/2, so the
  // call fails once the attempt's 20 seconds are over.
  H2Peer peer;
  peer.silent = true;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetFieldsText(*connection),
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
  auto connection = Open(peer.Address());
  std::string text;
  std::thread call([&] { text = GetFieldsText(*connection); });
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

TEST(AnsweringCollector, HeaderListOverTheLimitOfSettingsThatCameAfterTheCall) {
  H2Peer peer;
  peer.max_header_list = 100;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  std::string limit_text =
      "rpc error: code = Internal desc = header list size to send violates the maximum size (100 "
      "bytes) set by server";
  EXPECT_EQ(GetFieldsText(*connection), limit_text);
  EXPECT_EQ(StateOf(*connection), "READY");
  // The first call went out before the limit came, and the peer may record
  // it after the call has already failed here.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peer.Requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(peer.Requests().size(), 1u);
  // Now that the limit is known, nothing is sent at all.
  EXPECT_EQ(GetFieldsText(*connection), limit_text);
  EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST(UnreachableCollector, PeerThatDoesNotSpeakHttp2ClosedTheConnection) {
  // The TCP connection stands, so this is no dial failure: the server
  // answers the client's preface in HTTP/1.1 and closes.
  H2Peer peer;
  peer.http1 = true;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  EXPECT_EQ(GetFieldsText(*connection), "rpc error: code = Unavailable desc = connection closed");
  EXPECT_EQ(StateOf(*connection), "TRANSIENT_FAILURE");
}

TEST(AnsweringCollector, GetFieldsAndModify) {
  H2Peer peer;
  peer.answer = [](const PeerRequest& request) {
    if (request.path == "/sorrelin.Sorrelin/GetFields")
      return PeerReply::Message(EncodeCatalogue({{"keyuser", "String"}, {"ctxage", "Int"}}));
    return PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  };
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  updater::SorrelinClient client = updater::NewSorrelinClient(*connection);

  updater::Catalogue catalogue = updater::CatalogueOf({{"stale", "Bool"}});
  ASSERT_TRUE(client.GetFields(sorrelin::Dummy(), &catalogue).Ok());  // a fresh reply replaces it
  EXPECT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(*catalogue.Find("keyuser"), "String");
  EXPECT_EQ(*catalogue.Find("ctxage"), "Int");
  EXPECT_EQ(catalogue.Find("stale"), std::nullopt);
  EXPECT_EQ(StateOf(*connection), "READY");

  updater::Additions additions = {{"ctxname", "String"}};
  sorrelin::NotModified reply;
  ASSERT_TRUE(client.Modify(additions, &reply).Ok());
  EXPECT_EQ(reply.columns().at("ctxname"), "Bool");
  ASSERT_TRUE(client.Modify({}, &reply).Ok());
  // A message larger than a frame goes out whole, in several DATA frames.
  updater::Additions large = {{"ctxlarge", std::string(100000, 'L')}};
  ASSERT_TRUE(client.Modify(large, &reply).Ok());

  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/sorrelin.Sorrelin/GetFields");
  EXPECT_EQ(requests[0].body, Prefix(0));  // an empty Dummy
  EXPECT_EQ(requests[1].path, "/sorrelin.Sorrelin/Modify");
  std::string message = EncodeCatalogue({additions.begin(), additions.end()});
  EXPECT_EQ(requests[1].body, Prefix(message.size()) + message);
  EXPECT_EQ(requests[2].body, Prefix(0));  // empty additions still go out
  message = EncodeCatalogue({large.begin(), large.end()});
  EXPECT_EQ(requests[3].body, Prefix(message.size()) + message);
  // One connection for all of them.
  EXPECT_EQ(peer.Connections(), 1);
  for (const PeerRequest& request : requests) EXPECT_EQ(request.connection, 1);
}

TEST(AnsweringCollector, CallsCarryTheGrpcHeadersAndNothingElse) {
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  for (std::string target : {peer.Address(), "dns:///" + peer.Address()}) {
    auto connection = Open(target);
    ASSERT_EQ(GetFieldsText(*connection), "OK");
  }
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const PeerRequest& request : requests) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
      names.push_back(name);
      if (name == ":authority") {
        EXPECT_EQ(value, peer.Address());  // the host:port part
      } else if (name == ":method") {
        EXPECT_EQ(value, "POST");
      } else if (name == ":scheme") {
        EXPECT_EQ(value, "http");
      } else if (name == "content-type") {
        EXPECT_EQ(value, "application/grpc");
      } else if (name == "te") {
        EXPECT_EQ(value, "trailers");
      }
    }
    // No deadline (grpc-timeout), no compression offered, no metadata.
    EXPECT_EQ(names, (std::vector<std::string>{":method", ":scheme", ":path", ":authority", "te",
                                               "content-type", "user-agent"}));
  }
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
    auto connection = Open(target);
    EXPECT_EQ(GetFieldsText(*connection), "OK") << target;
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

// A server may answer before it has read the whole request, then tell the
// client to stop sending (the call's own outcome is grpc_call_test's). The
// collector here answers each call as soon as its headers have come and
// never opens its window, so of a request of 1 MiB no more than the first
// 64 KiB can go out; the connection serves the next call unless the
// collector ended it.
TEST(CompleteReply, ConnectionServesTheNextCallUnlessItEnded) {
  PeerReply reset_no_error = PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  reset_no_error.reset_after = 0;
  PeerReply goaway_and_close = reset_no_error;
  goaway_and_close.goaway = true;
  goaway_and_close.close_after = true;
  struct Case {
    const char* what;
    PeerReply reply;
    int connections;  // the connections that two calls took
  };
  const Case cases[] = {
      {"trailers, then RST_STREAM with NO_ERROR", reset_no_error, 1},
      {"trailers, then GOAWAY and the end of the connection", goaway_and_close, 2},
  };
  updater::Additions additions = {{"ctxlarge", std::string(1 << 20, 'L')}};
  for (const Case& c : cases) {
    H2Peer peer;
    peer.answer_early = true;
    peer.answer = [&c](const PeerRequest&) { return c.reply; };
    ASSERT_TRUE(peer.Start());
    auto connection = Open(peer.Address());
    sorrelin::NotModified reply;
    Status status = updater::NewSorrelinClient(*connection).Modify(additions, &reply);
    EXPECT_TRUE(status.Ok()) << c.what << ": " << updater::RpcErrorText(status);
    EXPECT_EQ(reply.columns().at("ctxname"), "Bool") << c.what;
    EXPECT_EQ(GetFieldsText(*connection), "OK") << c.what;
    std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.what;
    EXPECT_LE(requests[0].body.size(), 65535u) << c.what;
    EXPECT_EQ(peer.Connections(), c.connections) << c.what;
  }
}

TEST(CompleteReply, RestOfTheRequestIsNotSent) {
  // The reply ends the stream while the request is still going out: the
  // client resets its half with NO_ERROR rather than sending the rest.
  H2Peer peer;
  peer.answer_early = true;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  updater::Additions additions = {{"ctxlarge", std::string(1 << 20, 'L')}};
  sorrelin::NotModified reply;
  ASSERT_TRUE(updater::NewSorrelinClient(*connection).Modify(additions, &reply).Ok());
  ASSERT_EQ(GetFieldsText(*connection), "OK");  // waits for the peer to have taken the reset
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].client_reset, 0);
}

TEST(AnsweringCollector, RepliesThatAreNotTheMessage) {
  // A length that runs past the end, a name that is not UTF-8, and no
  // message at all before a status of OK.
  struct Case {
    PeerReply reply;
  };
  PeerReply nothing = PeerReply::Message("");
  nothing.data.clear();
  const PeerReply replies[] = {PeerReply::Message(std::string{'\x0a', '\x05', 'a', 'b'}),
                               PeerReply::Message(EncodeCatalogue({{"ctx\xff", "String"}})),
                               nothing, PeerReply::Failure(0, "")};
  for (const PeerReply& reply : replies) {
    H2Peer peer;
    peer.answer = [&reply](const PeerRequest&) { return reply; };
    ASSERT_TRUE(peer.Start());
    auto connection = Open(peer.Address());
    EXPECT_EQ(GetFieldsText(*connection),
              "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.Fields2Add message");
    sorrelin::NotModified modified;
    Status status = updater::NewSorrelinClient(*connection).Modify({}, &modified);
    EXPECT_EQ(updater::RpcErrorText(status),
              "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.NotModified message");
  }
}

TEST(AnsweringCollector, UnknownFieldsInTheReplyAreSkipped) {
  H2Peer peer;
  // Field 15 (varint) and field 2 (bytes) are not in the schema.
  std::string bytes = EncodeCatalogue({{"a", "String"}}) + std::string("\x78\x01\x12\x03xyz", 7) +
                      EncodeCatalogue({{"b", "Int"}});
  peer.answer = [&bytes](const PeerRequest&) { return PeerReply::Message(bytes); };
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  updater::Catalogue catalogue;
  ASSERT_EQ(GetFieldsText(*connection, &catalogue), "OK");
  EXPECT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(*catalogue.Find("b"), "Int");
}

TEST(AnsweringCollector, RequestOverTheSendLimitIsNotSent) {
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  updater::Additions additions = {{"huge", std::string(size_t{1} << 31, 't')}};
  size_t size = updater::EncodedSize(additions);
  sorrelin::NotModified reply;
  Status status = updater::NewSorrelinClient(*connection).Modify(additions, &reply);
  EXPECT_EQ(updater::RpcErrorText(status),
            "rpc error: code = ResourceExhausted desc = trying to send message larger than max (" +
                std::to_string(size) + " vs. 2147483647)");
  EXPECT_TRUE(peer.Requests().empty());
}

TEST(Goaway, ModifyAfterGoawayGoesOnANewConnection) {
  H2Peer peer;
  peer.answer = PeerReply::GoawayAfterGetFields;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  ASSERT_EQ(GetFieldsText(*connection), "OK");
  EXPECT_EQ(StateOf(*connection), "READY");
  sorrelin::NotModified reply;
  Status status = updater::NewSorrelinClient(*connection).Modify({}, &reply);
  EXPECT_TRUE(status.Ok()) << updater::RpcErrorText(status);
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 2);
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
    auto connection = Open(peer.Address());
    EXPECT_EQ(
        GetFieldsText(*connection),
        refusals == 1 ? "OK" : "rpc error: code = Unavailable desc = the connection is draining")
        << refusals;
    EXPECT_EQ(peer.Connections(), 2);
  }
}

}  // namespace
