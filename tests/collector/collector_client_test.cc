// The collector client over real loopback sockets: opening, states, the two
// calls against answering and silent collectors, and the error texts.
#include "updater/collector_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

#include <grpcpp/generic/async_generic_service.h>
#include <gtest/gtest.h>

#include "tests/support/fake_collector.h"

namespace {

using testsupport::FakeCollector;

// The client picks the library's name resolver before the library first
// starts up; servers in this process would start it earlier, so a connection
// is opened before any test runs, as the tool opens one before anything else.
struct ClientFirst : testing::Environment {
  void SetUp() override {
    std::string error;
    updater::openConnection("127.0.0.1:1", &error);
  }
};
testing::Environment* const clientFirst = testing::AddGlobalTestEnvironment(new ClientFirst);

// A TCP socket listening on loopback; `accept` decides whether it takes
// connections (and then holds them without a word) or leaves them waiting.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::vector<int> held;

  explicit LoopbackListener(int family = AF_INET) {
    fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) return;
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
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }

  // Takes every connection and never writes to it.
  void acceptSilently() {
    acceptor = std::thread([this] {
      while (!stop) {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) held.push_back(c);
      }
    });
  }

  ~LoopbackListener() {
    stop = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    for (int c : held) close(c);
    if (fd >= 0) close(fd);
  }
};

// A loopback port on which nothing listens: bound once, then released.
int closedPort(int family = AF_INET) {
  LoopbackListener l(family);
  return l.port;
}

std::shared_ptr<grpc::Channel> open(const std::string& target) {
  std::string error;
  auto channel = updater::openConnection(target, &error);
  EXPECT_NE(channel, nullptr) << error;
  EXPECT_EQ(error, "");
  return channel;
}

TEST(OpenConnection, RefusesControlCharactersAndEmptyTarget) {
  struct Case {
    std::string target, error;
  };
  const Case cases[] = {
      {"host\n:1",
       R"(invalid collector address "host\n:1": control character 0x0A at byte offset 4)"},
      {"\x7f:7113",
       R"(invalid collector address "\x7f:7113": control character 0x7F at byte offset 0)"},
      {"a\tb:1", R"(invalid collector address "a\tb:1": control character 0x09 at byte offset 1)"},
      {std::string("x:1\0", 4),
       R"(invalid collector address "x:1\x00": control character 0x00 at byte offset 3)"},
      {"", R"(invalid collector address "": empty)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(updater::openConnection(c.target, &error), nullptr) << c.target;
    EXPECT_EQ(error, c.error);
  }
}

TEST(OpenConnection, RefusesTargetsThatNameNoPort) {
  // Each would otherwise be dialled on a port that the target does not name.
  struct Case {
    std::string target, error;
  };
  const Case cases[] = {
      {"localhost", R"(invalid collector address "localhost": missing port)"},
      {"127.0.0.1:", R"(invalid collector address "127.0.0.1:": missing port)"},
      {"[::1]", R"(invalid collector address "[::1]": missing port)"},
      {"[::1]:", R"(invalid collector address "[::1]:": missing port)"},
      {"::1", R"(invalid collector address "::1": missing port)"},
      {"127.0.0.1:65536", R"(invalid collector address "127.0.0.1:65536": port out of range)"},
      {"127.0.0.1:99999", R"(invalid collector address "127.0.0.1:99999": port out of range)"},
      {"[::1]:+4294967297", R"(invalid collector address "[::1]:+4294967297": port out of range)"},
      {"host:000000000000000000070000",
       R"(invalid collector address "host:000000000000000000070000": port out of range)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(updater::openConnection(c.target, &error), nullptr) << c.target;
    EXPECT_EQ(error, c.error);
  }
  // Ports that name a port, and texts whose fault the library reports.
  for (std::string target : {"127.0.0.1:65535", "127.0.0.1:0", "[::1]:7113", "host:0007113",
                             "host:http", "127.0.0.1:7113?x", "[::1", "[::1]x"}) {
    open(target);
  }
}

TEST(OpenConnection, DoesNotWaitOrLookUp) {
  // Opening contacts nothing: neither a closed port nor a name that no
  // resolver knows makes it fail, and the state has not moved on to a
  // failure yet.
  for (std::string target :
       {"127.0.0.1:" + std::to_string(closedPort()), std::string("nonexistent.invalid:7113"),
        std::string("caf\xc3\xa9:1")}) {
    auto channel = open(target);
    ASSERT_NE(channel, nullptr);
    std::string state = updater::connectionState(*channel);
    EXPECT_TRUE(state == "IDLE" || state == "CONNECTING") << target << " " << state;
  }
}

TEST(ConnectionStateName, FiveNamesAndInvalid) {
  EXPECT_STREQ(updater::connectionStateName(GRPC_CHANNEL_IDLE), "IDLE");
  EXPECT_STREQ(updater::connectionStateName(GRPC_CHANNEL_CONNECTING), "CONNECTING");
  EXPECT_STREQ(updater::connectionStateName(GRPC_CHANNEL_READY), "READY");
  EXPECT_STREQ(updater::connectionStateName(GRPC_CHANNEL_TRANSIENT_FAILURE), "TRANSIENT_FAILURE");
  EXPECT_STREQ(updater::connectionStateName(GRPC_CHANNEL_SHUTDOWN), "SHUTDOWN");
  for (int other : {-1, 5, 99}) EXPECT_STREQ(updater::connectionStateName(other), "INVALID_STATE");
}

TEST(UnreachableCollector, RefusedConnectionGivesTheDialError) {
  std::string address = "127.0.0.1:" + std::to_string(closedPort());
  auto channel = open(address);
  std::string before = updater::connectionState(*channel);
  EXPECT_TRUE(before == "IDLE" || before == "CONNECTING") << before;

  sorrelin::Fields2Add reply;
  (*reply.mutable_fields())["kept"] = "String";
  grpc::Status status = updater::NewSorrelinClient(channel).GetFields(sorrelin::Dummy(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(updater::rpcErrorText(status),
            "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error "
            "while dialing dial tcp " +
                address + ": connect: connection refused\"");
  EXPECT_EQ(updater::connectionState(*channel), "TRANSIENT_FAILURE");
  // A failed call leaves the caller's reply alone.
  EXPECT_EQ(reply.fields().size(), 1u);
}

TEST(UnreachableCollector, Ipv6AddressIsBracketed) {
  int port = closedPort(AF_INET6);
  if (port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  auto channel = open("[::1]:" + std::to_string(port));
  sorrelin::NotModified reply;
  grpc::Status status = updater::NewSorrelinClient(channel).Modify(sorrelin::Fields2Add(), &reply);
  EXPECT_EQ(updater::rpcErrorText(status),
            "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error "
            "while dialing dial tcp [::1]:" +
                std::to_string(port) + ": connect: connection refused\"");
}

TEST(UnreachableCollector, TargetsThatCannotBeLookedUp) {
  // Each fails in the system resolver without asking a name server: the host
  // is an address, and the port no service name, or the text does not split
  // into host and port at all.
  struct Case {
    std::string target, networkError;
  };
  const Case cases[] = {
      {"127.0.0.1:nosuchservice",
       "dial tcp: lookup tcp/nosuchservice: servname not supported for ai_socktype"},
      // "?" and "%" are part of the port, not URI syntax.
      {"127.0.0.1:7113?x", "dial tcp: lookup tcp/7113?x: servname not supported for ai_socktype"},
      {"127.0.0.1:%37", "dial tcp: lookup tcp/%37: servname not supported for ai_socktype"},
      {"[::1", "dial tcp: address [::1: unparseable host:port"},
  };
  for (const Case& c : cases) {
    auto channel = open(c.target);
    sorrelin::Fields2Add reply;
    grpc::Status status = updater::NewSorrelinClient(channel).GetFields(sorrelin::Dummy(), &reply);
    EXPECT_EQ(updater::rpcErrorText(status),
              "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error "
              "while dialing " +
                  c.networkError + "\"")
        << c.target;
    EXPECT_EQ(updater::connectionState(*channel), "TRANSIENT_FAILURE") << c.target;
  }
}

TEST(UnreachableCollector, SilentServerFailsWhenTheAttemptRunsOut) {
  // The server takes the TCP connection but never speaks HTTP/2, so the
  // call fails once the attempt's 20 seconds are over.
  LoopbackListener listener;
  ASSERT_GT(listener.port, 0);
  listener.acceptSilently();
  std::string address = "127.0.0.1:" + std::to_string(listener.port);
  auto channel = open(address);
  auto start = std::chrono::steady_clock::now();
  sorrelin::Fields2Add reply;
  grpc::Status status = updater::NewSorrelinClient(channel).GetFields(sorrelin::Dummy(), &reply);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(updater::rpcErrorText(status),
            "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error "
            "while dialing dial tcp " +
                address + ": connection attempt timed out before receiving SETTINGS frame\"");
  // Not cut short by a smaller library default.
  EXPECT_GE(waited, std::chrono::seconds(19));
}

TEST(AnsweringCollector, GetFieldsAndModify) {
  FakeCollector fake;
  fake.getFieldsReply = FakeCollector::encodeCatalogue({{"keyuser", "String"}, {"ctxage", "Int"}});
  fake.Start();
  auto channel = open(fake.address());
  updater::SorrelinClient client = updater::NewSorrelinClient(channel);

  sorrelin::Fields2Add catalogue;
  (*catalogue.mutable_fields())["stale"] = "Bool";  // a fresh reply replaces this
  ASSERT_TRUE(client.GetFields(sorrelin::Dummy(), &catalogue).ok());
  EXPECT_EQ(catalogue.fields().size(), 2u);
  EXPECT_EQ(catalogue.fields().at("keyuser"), "String");
  EXPECT_EQ(catalogue.fields().at("ctxage"), "Int");
  EXPECT_EQ(updater::connectionState(*channel), "READY");

  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["ctxname"] = "String";
  sorrelin::NotModified reply;
  ASSERT_TRUE(client.Modify(additions, &reply).ok());
  ASSERT_TRUE(client.Modify(sorrelin::Fields2Add(), &reply).ok());

  std::vector<std::string> sent = fake.modifyRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], additions.SerializeAsString());
  EXPECT_EQ(sent[1], "");  // empty additions still go out, as zero bytes
  EXPECT_EQ(fake.methodsCalled(),
            (std::vector<std::string>{"/sorrelin.Sorrelin/GetFields", "/sorrelin.Sorrelin/Modify",
                                      "/sorrelin.Sorrelin/Modify"}));
}

TEST(AnsweringCollector, ReplyThatCannotBeDecodedFailsAsInternal) {
  // A length that runs past the end of the reply, and a name that is not
  // UTF-8; NotModified has the same shape as Fields2Add.
  const std::string replies[] = {std::string{'\x0a', '\x05', 'a', 'b'},
                                 FakeCollector::encodeCatalogue({{"ctx\xff", "String"}})};
  for (const std::string& bytes : replies) {
    FakeCollector fake;
    fake.getFieldsReply = bytes;
    fake.modifyReply = bytes;
    fake.Start();
    updater::SorrelinClient client = updater::NewSorrelinClient(open(fake.address()));
    sorrelin::Fields2Add catalogue;
    EXPECT_EQ(updater::rpcErrorText(client.GetFields(sorrelin::Dummy(), &catalogue)),
              "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.Fields2Add message");
    sorrelin::NotModified reply;
    EXPECT_EQ(updater::rpcErrorText(client.Modify(sorrelin::Fields2Add(), &reply)),
              "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.NotModified message");
  }
}

TEST(AnsweringCollector, UnknownFieldsInTheReplyAreSkipped) {
  FakeCollector fake;
  // Field 15 (varint) and field 2 (bytes) are not in the schema.
  fake.getFieldsReply = FakeCollector::encodeCatalogue({{"a", "String"}}) +
                        std::string("\x78\x01\x12\x03xyz", 7) +
                        FakeCollector::encodeCatalogue({{"b", "Int"}});
  fake.Start();
  sorrelin::Fields2Add catalogue;
  ASSERT_TRUE(updater::NewSorrelinClient(open(fake.address()))
                  .GetFields(sorrelin::Dummy(), &catalogue)
                  .ok());
  EXPECT_EQ(catalogue.fields().size(), 2u);
  EXPECT_EQ(catalogue.fields().at("b"), "Int");
}

// A catalogue reply of exactly `size` bytes.
std::string replyOfSize(size_t size) {
  size_t valueSize = size - 16;
  std::string reply;
  for (int i = 0; i < 4; ++i) {
    reply = FakeCollector::encodeCatalogue({{"big", std::string(valueSize, 'x')}});
    valueSize += size - reply.size();
  }
  return reply;
}

TEST(AnsweringCollector, ReplyLimitIsFourMebibytes) {
  for (size_t size : {size_t{4194304}, size_t{4194305}}) {
    FakeCollector fake;
    fake.getFieldsReply = replyOfSize(size);
    ASSERT_EQ(fake.getFieldsReply.size(), size);
    fake.Start();
    sorrelin::Fields2Add catalogue;
    grpc::Status status =
        updater::NewSorrelinClient(open(fake.address())).GetFields(sorrelin::Dummy(), &catalogue);
    if (size == 4194304) {
      EXPECT_TRUE(status.ok()) << updater::rpcErrorText(status);
    } else {
      EXPECT_EQ(updater::rpcErrorText(status),
                "rpc error: code = ResourceExhausted desc = grpc: received message larger than max "
                "(4194305 vs. 4194304)");
      EXPECT_TRUE(catalogue.fields().empty());
    }
  }
}

TEST(AnsweringCollector, RequestOverTheSendLimitIsNotSent) {
  FakeCollector fake;
  fake.Start();
  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["huge"] = std::string(size_t{1} << 31, 't');
  size_t size = additions.ByteSizeLong();
  ASSERT_GT(size, size_t{INT_MAX});
  sorrelin::NotModified reply;
  grpc::Status status = updater::NewSorrelinClient(open(fake.address())).Modify(additions, &reply);
  EXPECT_EQ(updater::rpcErrorText(status),
            "rpc error: code = ResourceExhausted desc = trying to send message larger than max (" +
                std::to_string(size) + " vs. 2147483647)");
  EXPECT_TRUE(fake.modifyRequests().empty());
}

TEST(AnsweringCollector, CollectorErrorsKeepCodeAndText) {
  FakeCollector fake;
  fake.getFieldsStatus = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "catalogue \"locked\"");
  fake.modifyStatus = grpc::Status(static_cast<grpc::StatusCode>(15), "disk gone");
  fake.Start();
  updater::SorrelinClient client = updater::NewSorrelinClient(open(fake.address()));
  sorrelin::Fields2Add catalogue;
  EXPECT_EQ(updater::rpcErrorText(client.GetFields(sorrelin::Dummy(), &catalogue)),
            "rpc error: code = PermissionDenied desc = catalogue \"locked\"");
  sorrelin::NotModified reply;
  EXPECT_EQ(updater::rpcErrorText(client.Modify(sorrelin::Fields2Add(), &reply)),
            "rpc error: code = DataLoss desc = disk gone");
}

TEST(AnsweringCollector, ServerWithoutTheServiceIsUnimplemented) {
  // The library's generic service answers every method with Unimplemented,
  // as a server does for a method it does not know.
  grpc::CallbackGenericService unknownMethods;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&unknownMethods);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  sorrelin::Fields2Add catalogue;
  grpc::Status status = updater::NewSorrelinClient(open("127.0.0.1:" + std::to_string(port)))
                            .GetFields(sorrelin::Dummy(), &catalogue);
  EXPECT_EQ(updater::rpcErrorText(status), "rpc error: code = Unimplemented desc = ");
  server->Shutdown();
}

// Records what a call carried besides its message.
struct CallRecorder : grpc::CallbackGenericService {
  std::mutex mu;
  std::string authority;
  std::vector<std::string> metadataKeys;
  bool deadlineSet = true;

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      authority = ctx->host();
      for (const auto& [key, value] : ctx->client_metadata())
        metadataKeys.emplace_back(key.data(), key.size());
      deadlineSet = ctx->deadline() != std::chrono::system_clock::time_point::max();
    }
    struct Reply : grpc::ServerGenericBidiReactor {
      grpc::ByteBuffer request;
      grpc::Slice empty{std::string()};
      grpc::ByteBuffer reply{&empty, 1};
      Reply() { StartRead(&request); }
      void OnReadDone(bool) override { StartWriteAndFinish(&reply, {}, grpc::Status::OK); }
      void OnDone() override { delete this; }
    };
    return new Reply;
  }
};

TEST(AnsweringCollector, CallsCarryTheTargetAsAuthorityAndNothingElse) {
  CallRecorder recorder;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&recorder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  std::string target = "127.0.0.1:" + std::to_string(port);
  sorrelin::Fields2Add catalogue;
  ASSERT_TRUE(
      updater::NewSorrelinClient(open(target)).GetFields(sorrelin::Dummy(), &catalogue).ok());
  server->Shutdown();
  EXPECT_EQ(recorder.authority, target);
  EXPECT_FALSE(recorder.deadlineSet);
  // Only what the library itself sends on every call.
  for (const std::string& key : recorder.metadataKeys)
    EXPECT_TRUE(key == "user-agent" || key == "grpc-accept-encoding" || key == "te" ||
                key == "content-type")
        << key;
}

}  // namespace
