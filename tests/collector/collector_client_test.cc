// The collector client over real sockets: opening, states, the two calls
// against a scripted HTTP/2 collector that answers well or badly, and the
// error texts of each outcome.
#include "updater/collector_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/h2_peer.h"
#include "tests/support/sanitizers.h"

namespace {

using testsupport::EncodeCatalogue;
using testsupport::H2Peer;
using testsupport::PeerReply;
using testsupport::PeerRequest;
using updater::ConnectionState;
using updater::Status;

// A TCP socket listening on loopback that takes connections and never
// writes to them.
struct SilentListener {
  int fd = -1;
  // Stays 0 when the listener could not be set up, so a caller checks it before use.
  int port = 0;
  // Atomic because the destructor sets it while the acceptor thread reads it.
  std::atomic<bool> stop{false};
  std::thread acceptor;
  // Accepted sockets are kept open here, since closing one would let the client see the end of the
  // connection instead of silence. Only the acceptor thread touches the vector until it has been
  // joined.
  std::vector<int> held;

  SilentListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address asks for port 0, so the kernel picks a free one and getsockname reads it back.
    // On failure the constructor returns with port 0 and no thread started, a state the destructor
    // also handles.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] {
      while (!stop) {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) held.push_back(c);
      }
    });
  }
  ~SilentListener() {
    // The order matters: stop is set first, so that when shutdown wakes the blocked accept with an
    // error the loop sees the flag and ends. The descriptors are closed only after the join,
    // because the thread still uses fd and held until then.
    stop = true;
    shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    for (int c : held) close(c);
    close(fd);
  }
};

// A loopback port on which nothing listens: bound once, then released.
int ClosedPort(int family = AF_INET) {
  int fd = socket(family, SOCK_STREAM, 0);
  sockaddr_storage addr{};
  socklen_t len;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    len = sizeof *in6;
  }
  // Returns 0 when the family has no usable loopback address; the IPv6 test takes that as its sign
  // to skip.
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  // The socket was bound but never put in the listening state, so once it is closed a connection
  // to this port is refused. Nothing reserves the number afterwards, so callers use it straight
  // away.
  if (fd >= 0) close(fd);
  return port;
}

// Opens a connection and, when that fails, records a test failure with the target and the error
// text. It uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
// value; the caller then gets null.
std::unique_ptr<updater::Connection> Open(const std::string& target) {
  std::string error;
  auto connection = updater::OpenConnection(target, &error);
  EXPECT_NE(connection, nullptr) << target << ": " << error;
  return connection;
}

std::string StateOf(const updater::Connection& connection) {
  return updater::ConnectionStateName(updater::GetConnectionState(connection));
}

// Makes one GetFields call and turns its outcome into a single string, "OK" or the full error
// text, so that a table of cases can compare both kinds alike. Without a reply argument the
// message goes to a scratch object and is dropped.
std::string GetFieldsText(updater::Connection& connection, sorrelin::Fields2Add* reply = nullptr) {
  sorrelin::Fields2Add scratch;
  Status status =
      updater::NewSorrelinClient(connection).GetFields(sorrelin::Dummy(), reply ? reply : &scratch);
  return status.Ok() ? "OK" : updater::RpcErrorText(status);
}

std::string Unavailable(const std::string& network_error) {
  return "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
         "dialing " +
         network_error + "\"";
}

// A header block named `name`, value `value`, in the reply's headers.
PeerReply WithHeader(PeerReply reply, const std::string& name, const std::string& value) {
  // The reply was taken by value, so the caller's own reply keeps its headers. The cases below
  // rely on this: the gzip reply gains a header while the compressed reply it came from stays
  // without one.
  reply.headers.emplace_back(name, value);
  return reply;
}

// Builds the five bytes that precede each gRPC message: the compression flag, then the length in
// big-endian order. For 4194305, which is 0x00400001, the bytes are 00 00 40 00 01. The braces
// build the string from a list of characters, so zero bytes count and the result is five bytes
// long even for length 0.
std::string Prefix(uint32_t length, char flag = 0) {
  return {flag, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

TEST(OpenConnection, RefusesTextsThatNameNoCollector) {
  struct Case {
    std::string target, error;
  };
  // The table holds targets that are refused on their text alone. The one with a zero byte needs
  // an explicit length of 4, or the string would stop before that byte. The port +4294967297 is
  // 2^32 + 1, which would pass as port 1 if it were cut to 32 bits.
  const Case cases[] = {
      {"host\n:1",
       R"(invalid collector address "host\n:1": control character 0x0A at byte offset 4)"},
      {"\x7f:7113",
       R"(invalid collector address "\x7f:7113": control character 0x7F at byte offset 0)"},
      {std::string("x:1\0", 4),
       R"(invalid collector address "x:1\x00": control character 0x00 at byte offset 3)"},
      {"", R"(invalid collector address "": empty)"},
      {"localhost", R"(invalid collector address "localhost": missing port)"},
      {"127.0.0.1:", R"(invalid collector address "127.0.0.1:": missing port)"},
      {"[::1]", R"(invalid collector address "[::1]": missing port)"},
      {"::1", R"(invalid collector address "::1": missing port)"},
      {"127.0.0.1:99999", R"(invalid collector address "127.0.0.1:99999": port out of range)"},
      {"[::1]:+4294967297", R"(invalid collector address "[::1]:+4294967297": port out of range)"},
      {"dns:///localhost", R"(invalid collector address "dns:///localhost": missing port)"},
      {"dns://8.8.8.8/localhost:7113",
       R"(invalid collector address "dns://8.8.8.8/localhost:7113": naming a name server is not supported)"},
      {"unix:", R"(invalid collector address "unix:": missing socket path)"},
      {"unix:///", R"(invalid collector address "unix:///": missing socket path)"},
      {"unix://host/run/c.sock",
       R"(invalid collector address "unix://host/run/c.sock": a unix socket address names no host)"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Refusal means a null connection together with the error text; both are checked, since
    // OpenConnection reports these mistakes at once and not through a later call.
    EXPECT_EQ(updater::OpenConnection(c.target, &error), nullptr) << c.target;
    EXPECT_EQ(error, c.error);
  }
}

TEST(OpenConnection, BeginsTheAttemptWithoutWaiting) {
  // Neither a closed port nor a name that no resolver knows makes opening
  // fail, and no failure shows in the state yet.
  for (std::string target :
       {"127.0.0.1:" + std::to_string(ClosedPort()), std::string("nonexistent.invalid:7113"),
        std::string("caf\xc3\xa9:1"), std::string("[::1"), std::string("host:http")}) {
    // "[::1" is malformed and "host:http" names a service, yet both must open. The text of such a
    // target is judged only when the attempt is made, and TargetsThatCannotBeLookedUp checks the
    // error that a call on "[::1" then gives.
    auto connection = Open(target);
    ASSERT_NE(connection, nullptr);
    std::string state = StateOf(*connection);
    // Either state may be seen, as both come before the attempt has an outcome. TRANSIENT_FAILURE
    // here would mean that the result of the attempt was already showing.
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
  // The value 99 matches no enumerator, so this checks the fallback name for a number outside the
  // five states.
  EXPECT_STREQ(updater::ConnectionStateName(static_cast<ConnectionState>(99)), "INVALID_STATE");
}

TEST(UnreachableCollector, RefusedConnectionGivesTheDialError) {
  std::string address = "127.0.0.1:" + std::to_string(ClosedPort());
  auto connection = Open(address);
  // The state is read before any call is made, which shows that opening alone starts the attempt.
  EXPECT_EQ(StateOf(*connection), "CONNECTING");
  // The reply starts with one entry of its own, so that a failed call which cleared or overwrote
  // it would be noticed below.
  sorrelin::Fields2Add reply;
  (*reply.mutable_fields())["kept"] = "String";
  EXPECT_EQ(GetFieldsText(*connection, &reply),
            Unavailable("dial tcp " + address + ": connect: connection refused"));
  EXPECT_EQ(StateOf(*connection), "TRANSIENT_FAILURE");
  // A failed call leaves the caller's reply alone.
  EXPECT_EQ(reply.fields().size(), 1u);
  // Within the retry pause the next call fails at once, with the same text.
  sorrelin::NotModified modified;
  // This uses Modify where the first call was GetFields: the remembered dial error belongs to the
  // connection, not to the method called.
  Status again = updater::NewSorrelinClient(*connection).Modify(sorrelin::Fields2Add(), &modified);
  EXPECT_EQ(updater::RpcErrorText(again),
            Unavailable("dial tcp " + address + ": connect: connection refused"));
}

TEST(UnreachableCollector, AddressFormsInTheDialError) {
  int port = ClosedPort(AF_INET6);
  if (port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::string p = std::to_string(port);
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
    // A missing socket file gives a different system error from a TCP port on which nothing
    // listens, so the expected ending depends on the kind of target.
    std::string error =
        c.target.starts_with("unix:") ? "no such file or directory" : "connection refused";
    EXPECT_EQ(GetFieldsText(*connection), Unavailable(c.dialed + ": connect: " + error))
        << c.target;
  }
}

TEST(UnreachableCollector, NoDescriptorLeftForTheSocket) {
  if (testsupport::kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // The soft limit at the lowest free descriptor: the socket cannot be made.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // RLIMIT_NOFILE is one more than the highest descriptor allowed. If the lowest free one is 3, a
  // limit of 3 leaves 0 to 2 working and makes the next socket fail with "too many open files".
  // Only the soft limit changes, so the process may raise it again without privileges.
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string error;
  auto connection = updater::OpenConnection("127.0.0.1:1", &error);
  // The same text is wanted whether opening or the call reports the failure. It is only stored
  // here, and compared after the limit is back, so that the test framework does not run short of
  // descriptors while it reports.
  std::string text = connection ? GetFieldsText(*connection) : error;
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(text, Unavailable("dial tcp 127.0.0.1:1: socket: too many open files"));
}

TEST(UnreachableCollector, TargetsThatCannotBeLookedUp) {
  // Each fails in the system resolver without asking a name server.
  struct Case {
    std::string target, network_error;
  };
  // The failures come from three places: the service lookup of the port, the splitting of host and
  // port, and the socket path. The path here is 201 bytes long, more than a unix socket address
  // can hold, so it fails as an invalid argument.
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
    // A target that never got as far as a network connection still leaves the same state as a
    // refused one.
    EXPECT_EQ(StateOf(*connection), "TRANSIENT_FAILURE") << c.target;
  }
}

TEST(UnreachableCollector, SilentServerFailsWhenTheAttemptRunsOut) {
  // The server takes the TCP connection but never speaks HTTP/2, so the
  // call fails once the attempt's 20 seconds are over.
  SilentListener listener;
  // Port 0 means that the listener could not be set up, and the call would then fail for another
  // reason than silence.
  ASSERT_GT(listener.port, 0);
  std::string address = "127.0.0.1:" + std::to_string(listener.port);
  auto connection = Open(address);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetFieldsText(*connection),
            "rpc error: code = Unavailable desc = timed out waiting for server handshake");
  // The attempt begins in Open, before start is taken, so the wait measured here can be a little
  // under 20 seconds; 19 leaves room for that. There is no upper bound, so a slow machine does not
  // fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(19));
}

TEST(UnreachableCollector, PeerThatDoesNotSpeakHttp2ClosedTheConnection) {
  // The TCP connection stands, so this is no dial failure: the server
  // answers the client's preface in HTTP/1.1 and closes.
  H2Peer peer;
  // Makes the peer answer in HTTP/1.1, so the failure comes after the dial has succeeded and the
  // text must lack the "Error while dialing" part.
  peer.http1 = true;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  EXPECT_EQ(GetFieldsText(*connection), "rpc error: code = Unavailable desc = connection closed");
  EXPECT_EQ(StateOf(*connection), "TRANSIENT_FAILURE");
}

TEST(AnsweringCollector, GetFieldsAndModify) {
  H2Peer peer;
  // The path decides the reply. EncodeCatalogue serves both methods because the fields of
  // Fields2Add and the columns of NotModified are read from the same encoding, as the Modify check
  // below shows.
  peer.answer = [](const PeerRequest& request) {
    if (request.path == "/sorrelin.Sorrelin/GetFields")
      return PeerReply::Message(EncodeCatalogue({{"keyuser", "String"}, {"ctxage", "Int"}}));
    return PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  };
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  updater::SorrelinClient client = updater::NewSorrelinClient(*connection);

  sorrelin::Fields2Add catalogue;
  (*catalogue.mutable_fields())["stale"] = "Bool";  // a fresh reply replaces this
  ASSERT_TRUE(client.GetFields(sorrelin::Dummy(), &catalogue).Ok());
  // Two entries, not three: the "stale" one set before the call is gone, so the reply was replaced
  // and not merged.
  EXPECT_EQ(catalogue.fields().size(), 2u);
  EXPECT_EQ(catalogue.fields().at("keyuser"), "String");
  EXPECT_EQ(catalogue.fields().at("ctxage"), "Int");
  EXPECT_EQ(StateOf(*connection), "READY");

  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["ctxname"] = "String";
  sorrelin::NotModified reply;
  ASSERT_TRUE(client.Modify(additions, &reply).Ok());
  EXPECT_EQ(reply.columns().at("ctxname"), "Bool");
  // The call reuses the reply object of the previous one and sends no additions at all; the
  // request check below wants it on the wire all the same.
  ASSERT_TRUE(client.Modify(sorrelin::Fields2Add(), &reply).Ok());
  // A message larger than a frame goes out whole, in several DATA frames.
  sorrelin::Fields2Add large;
  (*large.mutable_fields())["ctxlarge"] = std::string(100000, 'L');
  // With HTTP/2's default settings a frame holds 16384 bytes and the window 65535, so 100000 bytes
  // need at least seven frames and a wait for the server to open the window.
  ASSERT_TRUE(client.Modify(large, &reply).Ok());

  std::vector<PeerRequest> requests = peer.Requests();
  // Fatal on purpose, because the lines below index the vector.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/sorrelin.Sorrelin/GetFields");
  EXPECT_EQ(requests[0].body, Prefix(0));  // an empty Dummy
  EXPECT_EQ(requests[1].path, "/sorrelin.Sorrelin/Modify");
  // The body is compared with a second serialization of the same message. Each of these messages
  // has a single map entry, so the order in which a map is written out cannot make the two differ.
  EXPECT_EQ(requests[1].body, Prefix(additions.ByteSizeLong()) + additions.SerializeAsString());
  EXPECT_EQ(requests[2].body, Prefix(0));  // empty additions still go out
  EXPECT_EQ(requests[3].body, Prefix(large.ByteSizeLong()) + large.SerializeAsString());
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
      // The names are collected in order of arrival and compared as a whole list below, so an
      // extra, missing or reordered header fails the test. Headers without a branch here, such as
      // user-agent, are checked by name only.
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
  // The port follows the last colon. Searching from the end also suits the IPv6 address further
  // down, whose host part contains colons itself.
  std::string port = tcp.Address().substr(tcp.Address().rfind(':') + 1);
  H2Peer unix_socket;
  // The process id in the name keeps test runs on the same machine from using the same socket
  // file.
  unix_socket.unix_path = testing::TempDir() + "collector-" + std::to_string(getpid()) + ".sock";
  ASSERT_TRUE(unix_socket.Start());
  H2Peer ipv6;
  ipv6.ipv6 = true;
  // Not asserted, since a machine may have no IPv6 loopback; the IPv6 target is then left out.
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
  // One request for each of the two spellings of the socket's address.
  ASSERT_EQ(unix_requests.size(), 2u);
  for (const auto& [name, value] : unix_requests[0].headers) {
    if (name == ":authority") {
      // A socket path has no host and port to send, so the authority is a fixed name.
      EXPECT_EQ(value, "localhost");
    }
  }
  unlink(unix_socket.unix_path.c_str());
}

TEST(AnsweringCollector, RepliesAndTheirFailures) {
  // With its five-byte prefix this message takes 105 bytes, so cutting the data to 50 leaves the
  // prefix and 45 of the 100 bytes it promises.
  std::string big(100, 'x');
  struct Case {
    const char* what;
    PeerReply reply;
    std::string want;  // "OK" or the error text
  };
  // Most replies below start from a well-formed one with an empty message and change a single
  // thing, so that the error can have only one cause. Doubling the data gives two complete empty
  // messages.
  PeerReply two_messages = PeerReply::Message("");
  two_messages.data += two_messages.data;
  PeerReply compressed = PeerReply::Message("");
  // The first byte of the data is the compression flag. The gzip case adds the header that names
  // an encoding, which turns the error from Internal into Unimplemented.
  compressed.data[0] = 1;
  PeerReply gzip = WithHeader(compressed, "grpc-encoding", "gzip");
  PeerReply other_format = PeerReply::Message("");
  other_format.data[0] = 2;
  PeerReply html500;
  html500.headers = {{":status", "500"}, {"content-type", "text/html"}};
  html500.data = "<html>oops</html>";
  // The stream ends with the data, so there are no trailers and no grpc-status; the outcome has to
  // come from the HTTP status and the content-type.
  html500.end_with_data = true;
  PeerReply html200 = html500;
  // Replacing the second part of headers[0] relies on :status being listed first in html500. The
  // 413 and 599 variants depend on it too.
  html200.headers[0].second = "200";
  PeerReply no_type;
  no_type.headers = {{":status", "503"}};
  no_type.end_with_data = true;
  PeerReply not_found = PeerReply::Failure(0, "");
  // The whole header list is replaced, leaving a valid gRPC content-type but no gRPC status in it,
  // so the code is derived from the HTTP status 404.
  not_found.headers = {{":status", "404"}, {"content-type", "application/grpc"}};
  PeerReply bad_status = PeerReply::Message("");
  bad_status.trailers = {{"grpc-status", "abc"}};
  PeerReply huge_status = PeerReply::Message("");
  // Twenty digits, more than 64 bits can hold, so the value is well formed but out of range,
  // unlike "abc" above.
  huge_status.trailers = {{"grpc-status", "99999999999999999999"}};
  PeerReply status99 = PeerReply::Failure(99, "later");
  // The code is shown as an unsigned 32-bit number, so -1 appears as 4294967295, which is 2^32 -
  // 1.
  PeerReply negative = PeerReply::Failure(-1, "");
  PeerReply no_status = PeerReply::Message("");
  no_status.trailers = {{"grpc-message", "what"}};
  PeerReply escape_type = PeerReply::Message("");
  // The value begins like a good content-type, so only a check of its bytes can turn it down. The
  // expected error names the header without repeating its value, which keeps the escape byte out
  // of the text.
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
  closed.data.resize(50);
  // Here the connection itself ends, which is Unavailable. The cut_short reply stops at the same
  // byte but ends only its stream, which is Internal with "unexpected EOF".
  closed.close = true;
  PeerReply cut_short = PeerReply::Message(big);
  cut_short.data.resize(50);
  PeerReply big_headers = PeerReply::Message("");
  // The 64 values come to 1,024,000 bytes, far beyond one frame of default size, so the client has
  // to join the header block from many frames and must not set a lower limit of its own.
  for (int i = 0; i < 64; ++i)
    big_headers.headers.emplace_back("x-filler-" + std::to_string(i), std::string(16000, 'h'));
  // Quotes, a percent sign and a two-byte UTF-8 character must all come back unchanged after the
  // message has been percent-encoded for the trailer.
  PeerReply percent = PeerReply::Failure(7, "catalogue \"locked\" 100% caf\xc3\xa9");
  PeerReply html413 = html500;
  html413.headers[0].second = "413";
  PeerReply html599 = html500;
  html599.headers[0].second = "599";
  PeerReply reset_after_reply = PeerReply::Message("");
  // Unlike reset, this sends RST_STREAM after the complete reply, so the call still counts as OK.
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
  for (const Case& c : cases) {
    // Each case has its own peer and connection, because several of these replies end the
    // connection and would spoil the next case.
    H2Peer peer;
    peer.answer = [&c](const PeerRequest&) { return c.reply; };
    ASSERT_TRUE(peer.Start());
    auto connection = Open(peer.Address());
    EXPECT_EQ(GetFieldsText(*connection), c.want) << c.what;
  }
}

TEST(AnsweringCollector, HeaderListOverTheServersLimitIsNotSent) {
  H2Peer peer;
  // HTTP/2 counts 32 bytes for each header field besides its name and value. The seven headers of
  // a call thus cost 224 bytes before any text is counted, well over 100.
  peer.max_header_list = 100;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  EXPECT_EQ(GetFieldsText(*connection),
            "rpc error: code = Internal desc = header list size to send violates the maximum "
            "size (100 bytes) set by server");
  // Only the call fails: the connection stays usable and the peer has seen no request.
  EXPECT_EQ(StateOf(*connection), "READY");
  EXPECT_TRUE(peer.Requests().empty());
}

// A server may answer before it has read the whole request, then tell the
// client to stop sending. The collector here answers each call as soon as
// its headers have come and never opens its window, so of a request of
// 1 MiB no more than the first 64 KiB can go out.
TEST(CompleteReply, IsTheCallsResultWhateverFollowsIt) {
  // One reply serves both Modify and the GetFields call that follows, as both message types decode
  // from it.
  PeerReply answer = PeerReply::Message(EncodeCatalogue({{"ctxname", "Bool"}}));
  PeerReply reset_no_error = answer;
  reset_no_error.reset_after = 0;
  PeerReply reset_internal = answer;
  reset_internal.reset_after = 2;
  PeerReply goaway_and_close = answer;
  goaway_and_close.goaway = true;
  goaway_and_close.close_after = true;
  // Code 8 is ResourceExhausted. This shows that a refusal, like a success, is kept when a reset
  // follows it.
  PeerReply refused = PeerReply::Failure(8, "Received message larger than max (1048590 vs. 1024)");
  refused.reset_after = 0;
  struct Case {
    const char* what;
    PeerReply reply;
    std::string want;
    // Only the GOAWAY case needs 2, since its first connection is finished after one reply; a
    // reset ends just the stream and the connection goes on.
    int connections;  // the connections that two calls took
  };
  const Case cases[] = {
      {"trailers, nothing after", answer, "OK", 1},
      {"trailers, then RST_STREAM with NO_ERROR", reset_no_error, "OK", 1},
      {"trailers, then RST_STREAM with INTERNAL_ERROR", reset_internal, "OK", 1},
      {"trailers, then GOAWAY and the end of the connection", goaway_and_close, "OK", 2},
      {"a refusal in trailers only, then RST_STREAM with NO_ERROR", refused,
       "rpc error: code = ResourceExhausted desc = Received message larger than max (1048590 vs. "
       "1024)",
       1},
  };
  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["ctxlarge"] = std::string(1 << 20, 'L');
  for (const Case& c : cases) {
    H2Peer peer;
    peer.answer_early = true;
    peer.answer = [&c](const PeerRequest&) { return c.reply; };
    ASSERT_TRUE(peer.Start());
    auto connection = Open(peer.Address());
    updater::SorrelinClient client = updater::NewSorrelinClient(*connection);
    sorrelin::NotModified reply;
    Status status = client.Modify(additions, &reply);
    EXPECT_EQ(status.Ok() ? "OK" : updater::RpcErrorText(status), c.want) << c.what;
    if (status.Ok()) {
      EXPECT_EQ(reply.columns().at("ctxname"), "Bool") << c.what;
    }
    // The connection serves the next call, or a new one does.
    EXPECT_EQ(GetFieldsText(*connection), c.want) << c.what;
    std::vector<PeerRequest> requests = peer.Requests();
    // Exactly two requests for two calls also shows that Modify was not quietly sent a second time
    // after the reset or the GOAWAY.
    ASSERT_EQ(requests.size(), 2u) << c.what;
    // 65535 is HTTP/2's initial window. The peer never enlarges it, so a longer body would mean
    // that the client ignored flow control.
    EXPECT_LE(requests[0].body.size(), 65535u) << c.what;
    EXPECT_EQ(peer.Connections(), c.connections) << c.what;
  }
}

TEST(CompleteReply, RestOfTheRequestIsNotSent) {
  // The reply ends the stream while the request is still going out: the
  // client resets its half with NO_ERROR rather than sending the rest.
  H2Peer peer;
  // No answer is set, so the peer's default reply is used, which both calls below accept as OK.
  peer.answer_early = true;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["ctxlarge"] = std::string(1 << 20, 'L');
  sorrelin::NotModified reply;
  ASSERT_TRUE(updater::NewSorrelinClient(*connection).Modify(additions, &reply).Ok());
  ASSERT_EQ(GetFieldsText(*connection), "OK");  // waits for the peer to have taken the reset
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // 0 is the code NO_ERROR: the client gave up its half of the stream without reporting a fault.
  EXPECT_EQ(requests[0].client_reset, 0);
}

TEST(AnsweringCollector, ReplyLimitIsCheckedOnThePrefix) {
  struct Case {
    uint32_t length;
    size_t sent;  // bytes of the message that the peer sends
    bool stall;   // and then nothing more
    std::string want;
  };
  // The limit is 4 MiB, 4194304 bytes, and a message of just that size is allowed. Its filler
  // decodes cleanly because the byte count is even: 2097152 pairs of a tag and a value. The third
  // case announces almost 4 GiB, sends 5 bytes and stalls, so a client that waited for the message
  // before checking its size would never return.
  const Case cases[] = {
      // 'x' bytes decode as unknown fields (number 15, varint 120).
      {4194304, 4194304, false, "OK"},
      {4194305, 4194305, false, "(4194305 vs. 4194304)"},
      {4294967295u, 5, true, "(4294967295 vs. 4194304)"},
      {200000000, 200000000, false, "(200000000 vs. 4194304)"},
  };
  for (const Case& c : cases) {
    H2Peer peer;
    PeerReply reply;
    reply.data = Prefix(c.length);
    reply.filler = c.sent;  // 'x' bytes: not a valid message, but the size is what counts
    reply.stall = c.stall;
    peer.answer = [&reply](const PeerRequest&) { return reply; };
    ASSERT_TRUE(peer.Start());
    auto connection = Open(peer.Address());
    std::string text = GetFieldsText(*connection);
    // The want column holds only the two sizes for the cases over the limit; the common start of
    // the error is added below.
    if (c.length <= 4194304) {
      EXPECT_EQ(text, c.want);
    } else {
      EXPECT_EQ(text,
                "rpc error: code = ResourceExhausted desc = grpc: received message larger "
                "than max " +
                    c.want);
    }
  }
}

TEST(AnsweringCollector, ReplyOfExactlyTheLimitIsTaken) {
  // The entry's key, tags and lengths take up space too, so the value starts 16 bytes short of the
  // limit.
  std::string value(4194304 - 16, 'v');
  std::string reply;
  // Each round encodes the reply and corrects the value by the difference. The first gives 4194303
  // bytes, as the overhead is 15, so the value grows by one; the second gives 4194304 and later
  // rounds change nothing. Repeating is needed because a longer value can also lengthen its own
  // length field.
  for (int i = 0; i < 4; ++i) {
    reply = EncodeCatalogue({{"big", value}});
    value.resize(value.size() + 4194304 - reply.size());
  }
  ASSERT_EQ(reply.size(), 4194304u);
  H2Peer peer;
  peer.answer = [&reply](const PeerRequest&) { return PeerReply::Message(reply); };
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  sorrelin::Fields2Add catalogue;
  EXPECT_EQ(GetFieldsText(*connection, &catalogue), "OK");
  // The decoded catalogue has the same encoded size as the reply, so nothing was cut off at the
  // limit.
  EXPECT_EQ(catalogue.ByteSizeLong(), 4194304u);
}

TEST(AnsweringCollector, RepliesThatAreNotTheMessage) {
  // A length that runs past the end, a name that is not UTF-8, and no
  // message at all before a status of OK.
  struct Case {
    PeerReply reply;
  };
  // Clearing the data removes even the five-byte prefix, so this reply has no message, whereas an
  // empty message with its prefix would be valid.
  PeerReply nothing = PeerReply::Message("");
  nothing.data.clear();
  // In the first reply the byte 0x0a opens field 1 and 0x05 promises five bytes, but only two
  // follow. In the second the byte 0xff can never occur in UTF-8.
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
    // The second call checks that the error names the type expected by that method, NotModified
    // here and Fields2Add above.
    Status status =
        updater::NewSorrelinClient(*connection).Modify(sorrelin::Fields2Add(), &modified);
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
  // The unknown part is 7 bytes: a varint field of two, then a tag, a length of 3 and "xyz". It
  // sits between two encoded entries, so "b" is found only if the skipping stops at exactly the
  // right byte.
  peer.answer = [&bytes](const PeerRequest&) { return PeerReply::Message(bytes); };
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  sorrelin::Fields2Add catalogue;
  ASSERT_EQ(GetFieldsText(*connection, &catalogue), "OK");
  EXPECT_EQ(catalogue.fields().size(), 2u);
  EXPECT_EQ(catalogue.fields().at("b"), "Int");
}

TEST(AnsweringCollector, RequestOverTheSendLimitIsNotSent) {
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  // The value is 2^31 bytes, one more than the limit of 2147483647 even before the key is counted.
  // The shift is done in size_t because the result does not fit in an int.
  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["huge"] = std::string(size_t{1} << 31, 't');
  size_t size = additions.ByteSizeLong();
  sorrelin::NotModified reply;
  Status status = updater::NewSorrelinClient(*connection).Modify(additions, &reply);
  EXPECT_EQ(updater::RpcErrorText(status),
            "rpc error: code = ResourceExhausted desc = trying to send message larger than max (" +
                std::to_string(size) + " vs. 2147483647)");
  // The size is checked before the request starts, so the peer sees no trace of the call.
  EXPECT_TRUE(peer.Requests().empty());
}

TEST(Goaway, ModifyAfterGoawayGoesOnANewConnection) {
  H2Peer peer;
  // The peer announces after the GetFields reply that the connection takes no new calls.
  peer.answer = PeerReply::GoawayAfterGetFields;
  ASSERT_TRUE(peer.Start());
  auto connection = Open(peer.Address());
  ASSERT_EQ(GetFieldsText(*connection), "OK");
  // The GOAWAY does not show as a failure in the state, as the call before it ended well.
  EXPECT_EQ(StateOf(*connection), "READY");
  sorrelin::NotModified reply;
  Status status = updater::NewSorrelinClient(*connection).Modify(sorrelin::Fields2Add(), &reply);
  EXPECT_TRUE(status.Ok()) << updater::RpcErrorText(status);
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  // The caller does nothing to reconnect: the same connection object moves the second call to a
  // new socket, the peer's second.
  EXPECT_EQ(requests[1].connection, 2);
}

TEST(Goaway, CallTurnedAwayUnprocessedIsMadeOnceMore) {
  // The first connection's GOAWAY says that the call was not worked on.
  for (int refusals : {1, 2}) {
    H2Peer peer;
    std::atomic<int> left{refusals};
    peer.answer = [&left](const PeerRequest&) {
      PeerReply reply = PeerReply::Message("");
      // The counter is compared before it drops. With one refusal the first call sees 1 and is
      // turned away, and the repeat sees 0 and is answered; with two, both are turned away.
      reply.refuse = left-- > 0;
      return reply;
    };
    ASSERT_TRUE(peer.Start());
    auto connection = Open(peer.Address());
    EXPECT_EQ(
        GetFieldsText(*connection),
        refusals == 1 ? "OK" : "rpc error: code = Unavailable desc = the connection is draining")
        << refusals;
    // Two connections in both cases: the call is repeated once, and a second refusal goes to the
    // caller instead of leading to a third try.
    EXPECT_EQ(peer.Connections(), 2);
  }
}

}  // namespace
