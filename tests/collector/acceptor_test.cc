// The acceptor: how many connections it holds, and taking and stopping on a
// real listener.

#include "collector/acceptor.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "collector/connection_table.h"
#include "collector/listener.h"
#include "sorrelin.grpc.pb.h"

namespace {

TEST(ConnectionCap, LeavesTheDescriptorsOfThePageTheSpareAndTheClosingWithinBounds) {
  struct Case {
    int limit, in_use;
    size_t cap;
  };
  const Case cases[] = {
      {1024, 8, 1024 - 8 - 64 - 16 - 64},  // ulimit -n 1024
      {1024, 900, 16},                     // taken by others: still a few
      {64, 20, 16},
      {0, 0, 16},
      {20000, 10, 4096},  // a high limit: no more than the library's memory allows
      {1 << 30, 10, 4096},
  };
  for (const Case& c : cases)
    EXPECT_EQ(devcollector::ConnectionCap(c.limit, c.in_use), c.cap) << c.limit << " " << c.in_use;
}

// A service whose GetFields answers an empty catalogue: what the acceptor
// hands over is served by the library, whatever the service.
struct EmptyCatalogue : sorrelin::Sorrelin::Service {
  grpc::Status GetFields(grpc::ServerContext*, const sorrelin::Dummy*,
                         sorrelin::Fields2Add*) override {
    return grpc::Status::OK;
  }
};

// A server fed by an Acceptor on a loopback listener, holding at most `cap`
// connections.
struct Accepting {
  EmptyCatalogue service;
  devcollector::ConnectionTable table;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> handed;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<devcollector::Acceptor> acceptor;
  std::string address;

  explicit Accepting(size_t cap) : table(cap, devcollector::kFirstCallWithin) {
    grpc::ServerBuilder builder;
    handed = builder.experimental().AddExternalConnectionAcceptor(
        grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
        grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    std::vector<int> listeners;
    int port = 0;
    std::string error;
    if (!server || !devcollector::OpenListeners({"127.0.0.1", 0}, &listeners, &port, &error))
      std::abort();
    address = "127.0.0.1:" + std::to_string(port);
    acceptor = std::make_unique<devcollector::Acceptor>(std::move(listeners), handed.get(), &table);
  }
  ~Accepting() {
    acceptor.reset();
    server->Shutdown(std::chrono::system_clock::now());
  }

  // A stub on a connection of its own.
  std::unique_ptr<sorrelin::Sorrelin::Stub> NewClient() {
    grpc::ChannelArguments own;
    own.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return sorrelin::Sorrelin::NewStub(
        grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), own));
  }
};

grpc::Status GetFields(sorrelin::Sorrelin::Stub& stub) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  sorrelin::Fields2Add reply;
  return stub.GetFields(&ctx, sorrelin::Dummy(), &reply);
}

TEST(Acceptor, HandsEachConnectionToTheServerAndLeavesItThereWhenStopped) {
  Accepting accepting(16);
  auto client = accepting.NewClient();
  ASSERT_TRUE(GetFields(*client).ok());
  EXPECT_EQ(accepting.table.Size(), 1u);
  accepting.acceptor->Stop();
  accepting.acceptor->Stop();  // a second time is nothing
  // The connection handed over is the server's: it is still served.
  EXPECT_TRUE(GetFields(*client).ok());
}

TEST(Acceptor, ANewClientGetsInAtTheCapAndTheLeastBusyMakesRoom) {
  testing::internal::CaptureStderr();
  {
    Accepting accepting(1);
    auto first = accepting.NewClient();
    ASSERT_TRUE(GetFields(*first).ok());
    auto second = accepting.NewClient();
    EXPECT_TRUE(GetFields(*second).ok());
    EXPECT_LE(accepting.table.Size(), 1u);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("closed 1 gRPC connection, the least busy, to hold no more than 1"),
            std::string::npos)
      << err;
}

}  // namespace
