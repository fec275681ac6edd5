// The development collector's service over a real socket with the generated
// stub, in process and as the sorrelin-devcollector program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/service.h"
#include "tests/collector/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace {

using collectortest::ScratchDir;
using Fields = std::map<std::string, std::string>;

Fields fieldsOf(const google::protobuf::Map<std::string, std::string>& map) {
  return Fields(map.begin(), map.end());
}

std::unique_ptr<sorrelin::Sorrelin::Stub> stubFor(const std::string& address) {
  return sorrelin::Sorrelin::NewStub(
      grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

// The service on an ephemeral loopback port.
struct ServedCatalogue {
  devcollector::CatalogueService service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<sorrelin::Sorrelin::Stub> stub;

  explicit ServedCatalogue(const std::string& path) : service(path) {
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    if (!server) std::abort();
    stub = stubFor("127.0.0.1:" + std::to_string(port));
  }
  ~ServedCatalogue() { server->Shutdown(); }

  grpc::Status getFields(Fields* fields) {
    grpc::ClientContext ctx;
    sorrelin::Fields2Add reply;
    grpc::Status status = stub->GetFields(&ctx, sorrelin::Dummy(), &reply);
    *fields = fieldsOf(reply.fields());
    return status;
  }

  grpc::Status modify(const Fields& additions, Fields* notModified) {
    grpc::ClientContext ctx;
    sorrelin::Fields2Add request;
    request.mutable_fields()->insert(additions.begin(), additions.end());
    sorrelin::NotModified reply;
    grpc::Status status = stub->Modify(&ctx, request, &reply);
    *notModified = fieldsOf(reply.columns());
    return status;
  }
};

TEST(CatalogueService, GetFieldsAnswersTheFileAsItIsNow) {
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  Fields fields{{"stale", "X"}};
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_TRUE(fields.empty());  // no file yet

  dir.write("c.json", R"({"keyuser": "String", "ctxage": "Int"})");
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_EQ(fields, (Fields{{"keyuser", "String"}, {"ctxage", "Int"}}));
}

TEST(CatalogueService, ModifyAddsWhatIsMissingAndKeepsWhatIsThere) {
  ScratchDir dir;
  dir.write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.file("c.json"));
  Fields notModified;
  ASSERT_TRUE(served.modify({{"ctxage", "Int"}, {"keyuser", "Bool"}}, &notModified).ok());
  EXPECT_EQ(notModified, (Fields{{"keyuser", "String"}}));
  EXPECT_EQ(nlohmann::json::parse(dir.read("c.json")),
            nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  Fields fields;
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_EQ(fields, (Fields{{"keyuser", "String"}, {"ctxage", "Int"}}));
}

TEST(CatalogueService, EmptyModifyChangesNothing) {
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  Fields notModified;
  ASSERT_TRUE(served.modify({}, &notModified).ok());
  EXPECT_TRUE(notModified.empty());
  EXPECT_TRUE(dir.names().empty());  // not even an empty file
}

TEST(CatalogueService, MalformedFileFailsTheCallAndIsLeftAlone) {
  ScratchDir dir;
  dir.write("c.json", "[1, 2]");
  ServedCatalogue served(dir.file("c.json"));
  Fields fields;
  grpc::Status status = served.getFields(&fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(),
            dir.file("c.json") + ": not a JSON object of field names to type names");
  status = served.modify({{"a", "B"}}, &fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(dir.read("c.json"), "[1, 2]");
}

TEST(CatalogueService, ValveAndTgLogAreUnimplemented) {
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  {
    grpc::ClientContext ctx;
    sorrelin::Dummy reply;
    std::unique_ptr<grpc::ClientWriter<sorrelin::Record>> writer = served.stub->Valve(&ctx, &reply);
    writer->Write(sorrelin::Record());
    writer->WritesDone();
    EXPECT_EQ(writer->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  EXPECT_EQ(served.stub->TgLog(&ctx, sorrelin::Record(), &reply).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

// ---- The program ----

std::string devcollector() {
  return testsupport::binary("sorrelin-devcollector");
}

TEST(DevCollectorProgram, ServesOnAChosenPortLogsCallsAndStopsOnSignals) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    dir.write("c.json", R"({"keyuser": "String"})");
    testsupport::Child child = testsupport::start(
        {devcollector(), "--listen", "127.0.0.1:0", "--catalogue", dir.file("c.json")});
    std::string address = testsupport::readLine(child);
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    ASSERT_NE(address, "127.0.0.1:0");

    auto stub = stubFor(address);
    grpc::ClientContext c1, c2;
    sorrelin::Fields2Add catalogue, additions;
    ASSERT_TRUE(stub->GetFields(&c1, sorrelin::Dummy(), &catalogue).ok());
    EXPECT_EQ(fieldsOf(catalogue.fields()), (Fields{{"keyuser", "String"}}));
    (*additions.mutable_fields())["ctxage"] = "Int";
    sorrelin::NotModified reply;
    ASSERT_TRUE(stub->Modify(&c2, additions, &reply).ok());

    testsupport::Result r = testsupport::finish(child, stopSignal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // nothing after the address line
    // One line per call, in order, after the start-up line and before the
    // stop line.
    std::vector<std::string> lines;
    std::stringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_NE(lines[1].find("GetFields: 1 fields"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Modify: 1 added, 0 already present"), std::string::npos) << lines[2];
    EXPECT_EQ(nlohmann::json::parse(dir.read("c.json")),
              nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  }
}

// A loopback port that a socket of this process holds.
struct TakenPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  TakenPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 1) != 0) std::abort();
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~TakenPort() { close(fd); }
};

TEST(DevCollectorProgram, RefusesBadStarts) {
  ScratchDir dir;
  TakenPort taken;
  std::string takenAddress = "127.0.0.1:" + std::to_string(taken.port);
  dir.write("bad.json", "{\"a\": 1}");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{"--catalogue", dir.file("bad.json")},
       1,
       "sorrelin-devcollector: " + dir.file("bad.json") +
           ": the type of field \"a\" is not a string\n"},
      {{"--listen", "127.0.0.1:0"}, 2, "sorrelin-devcollector: --catalogue FILE is required\n"},
      {{"--catalogue"}, 2, "sorrelin-devcollector: --catalogue needs a value\n"},
      {{"--port", "1"}, 2, "sorrelin-devcollector: unknown argument --port\n"},
      {{"--listen", takenAddress, "--catalogue", dir.file("c.json")},
       1,
       "sorrelin-devcollector: cannot listen on " + takenAddress + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{devcollector()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Result r = testsupport::run(argv, "", 30);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // The library may write its own log lines before ours.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

}  // namespace
