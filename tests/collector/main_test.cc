// The collector's program: the check summary follows the catalogue, so that
// a field that a Modify or an edit of the file has added is no longer
// listed as lacking, also when no record has come since.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "sorrelin.grpc.pb.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the child's standard error, a line at a time, into `*seen`, until
// a line is `want` or `seconds` have passed; whether it came.
bool WaitForErrorLine(testsupport::Child& child, const std::string& want, std::string* seen,
                      int seconds = 30) {
  auto until = Clock::now() + std::chrono::seconds(seconds);
  size_t looked = 0;
  for (;;) {
    for (size_t end; (end = seen->find('\n', looked)) != std::string::npos; looked = end + 1) {
      if (seen->compare(looked, end - looked, want) == 0) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{child.err, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(child.err, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen->append(buffer, static_cast<size_t>(n));
  }
}

grpc::Status Send(sorrelin::Sorrelin::Stub& stub, const std::map<std::string, std::string>& keys) {
  sorrelin::Record record;
  record.set_level("info");
  record.set_message("placed");
  for (const auto& [name, text] : keys) (*record.mutable_keyfields())[name].set_str(text);
  grpc::ClientContext context;
  sorrelin::Dummy reply;
  return stub.TgLog(&context, record, &reply);
}

TEST(CheckSummary, FollowsAModifyAndAnEditOfTheCatalogue) {
  testsupport::ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  testsupport::Child child = testsupport::Start(
      {testsupport::Binary("sorrelin-devcollector"), "--listen", "127.0.0.1:0", "--ui", "off",
       "--catalogue", dir.File("c.json"), "--check", "--check-interval", "1"});
  std::string address = testsupport::ReadLine(child);
  ASSERT_NE(address, "");
  auto stub =
      sorrelin::Sorrelin::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  ASSERT_TRUE(Send(*stub, {{"user", "bob"}, {"zone", "b"}, {"id", "7"}}).ok());
  std::string err;
  ASSERT_TRUE(WaitForErrorLine(
      child, "check: 1 record; not in the catalogue: keyid (1), keyzone (1)", &err))
      << err;
  // As field-updater registers them: no record comes after.
  {
    grpc::ClientContext context;
    sorrelin::Fields2Add request;
    (*request.mutable_fields())["keyzone"] = "String";
    sorrelin::NotModified reply;
    ASSERT_TRUE(stub->Modify(&context, request, &reply).ok());
  }
  EXPECT_TRUE(WaitForErrorLine(child, "check: 1 record; not in the catalogue: keyid (1)", &err))
      << err;
  // An edit of the file, which gives a type that the value does not take.
  dir.Write("c.json", R"({"keyuser": "String", "keyzone": "String", "keyid": "Int"})");
  EXPECT_TRUE(
      WaitForErrorLine(child, "check: 1 record; kinds that disagree: keyid Str not Int (1)", &err))
      << err;
  testsupport::Result end = testsupport::Finish(child, SIGTERM);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_NE(end.err.find("check: 1 record; kinds that disagree: keyid Str not Int (1)\n"),
            std::string::npos)
      << end.err;
}

}  // namespace
