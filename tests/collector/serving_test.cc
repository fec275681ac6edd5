// The serving loop's stop: Drain ends the open streams after the record each
// is taking, and Stop lets what is still open end and returns, whether or
// not the loop ever started.
#include "collector/serving.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "collector/catalogue_writer.h"
#include "collector/line_writer.h"
#include "collector/peer_owner.h"
#include "collector/record_log.h"
#include "collector/service.h"
#include "sorrelin.grpc.pb.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::ScratchDir;

// The longest any test waits for what it expects to happen.
constexpr auto kPatience = std::chrono::seconds(60);

// The service behind a Serving on an ephemeral loopback port, the server
// built; Start() is left to the test.
struct Served {
  ScratchDir dir{"fu-serving"};
  int lines_fd = open(dir.File("lines").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  devcollector::LineWriter out{lines_fd, "the record lines"};
  devcollector::RecordLog records{devcollector::LogFormat::kHuman, &out};
  devcollector::SorrelinService service{dir.File("c.json"), &records};
  devcollector::CatalogueWriter writer;
  std::unique_ptr<devcollector::Serving> serving;
  int port = 0;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<sorrelin::Sorrelin::Stub> stub;

  Served() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    serving = std::make_unique<devcollector::Serving>(&service, &builder, &writer);
    server = builder.BuildAndStart();
    if (!server) std::abort();
    stub = sorrelin::Sorrelin::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                                           grpc::InsecureChannelCredentials()));
  }
  ~Served() {
    server->Shutdown(std::chrono::system_clock::now());
    serving->Stop();
    out.Close();
    close(lines_fd);
  }

  // Starts the loop, taking the calls of this process's user.
  void Start() {
    devcollector::CallAccess access;
    access.local = devcollector::ListenerEnd("127.0.0.1", static_cast<uint16_t>(port),
                                             &access.local_address_known);
    serving->Start(std::move(access));
  }

  // Whether the record lines come to hold `text` within kPatience.
  bool LinesReach(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (dir.Read("lines").find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

sorrelin::Record RecordWith(const std::string& message) {
  sorrelin::Record record;
  record.set_ts(7);
  record.set_level("info");
  record.set_message(message);
  return record;
}

TEST(Serving, DrainEndsAnOpenStreamAfterTheRecordItTakesAndKeepsTheRecordsBefore) {
  Served served;
  served.Start();
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  auto stream = served.stub->Valve(&ctx, &reply);
  ASSERT_TRUE(stream->Write(RecordWith("before-the-stop")));
  ASSERT_TRUE(served.LinesReach("before-the-stop"));
  served.serving->Drain();
  // The next record is the last the stream takes; what the client sends
  // after it is refused.
  stream->Write(RecordWith("taken-at-the-stop"));
  while (stream->Write(RecordWith("after-the-stop"))) {
  }
  grpc::Status status = stream->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(), "the collector is stopping");
  served.server->Shutdown(std::chrono::system_clock::now());
  served.serving->Stop();
  served.out.Close();
  std::string lines = served.dir.Read("lines");
  EXPECT_NE(lines.find("before-the-stop"), std::string::npos) << lines;
  EXPECT_NE(lines.find("taken-at-the-stop"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("after-the-stop"), std::string::npos) << lines;
}

TEST(Serving, StopEndsAStreamStillOpenOnceTheServerIsShutDown) {
  Served served;
  served.Start();
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  auto stream = served.stub->Valve(&ctx, &reply);
  ASSERT_TRUE(stream->Write(RecordWith("open")));
  ASSERT_TRUE(served.LinesReach("open"));
  served.server->Shutdown(std::chrono::system_clock::now());
  served.serving->Stop();  // returns: the test would hang otherwise
  while (stream->Write(RecordWith("after"))) {
  }
  EXPECT_FALSE(stream->Finish().ok());
}

TEST(Serving, StopReturnsWhenNoCallIsOpenAndWhenTheLoopNeverStarted) {
  for (bool start : {true, false}) {
    Served served;
    if (start) served.Start();
    served.server->Shutdown(std::chrono::system_clock::now());
    served.serving->Stop();
    served.serving->Stop();  // a second time is nothing
  }
}

}  // namespace
