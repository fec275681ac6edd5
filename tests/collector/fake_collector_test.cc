// The fake collector answers with exactly the bytes and statuses a test
// configures, and records what it received.
#include "tests/support/fake_collector.h"
#include "tests/support/h2_peer.h"

#include <gtest/gtest.h>

#include "sorrelin.grpc.pb.h"

namespace {

// Drives the fake collector through a real gRPC stub and compares what comes back, and what the
// fake recorded, with what the test set up. Where a test sets a reply or status it does so before
// Start, and the stub is built after Start because it needs the fake's address. Catalogue replies
// are configured as serialized bytes from EncodeCatalogue, which the generated Fields2Add parses
// on the client side, so the first test checks that encoding with no server. Each call has its own
// ClientContext, since gRPC forbids using one for two calls.
std::unique_ptr<sorrelin::Sorrelin::Stub> StubFor(const testsupport::FakeCollector& fake) {
  return sorrelin::Sorrelin::NewStub(
      grpc::CreateChannel(fake.Address(), grpc::InsecureChannelCredentials()));
}

TEST(FakeCollector, EncodeCatalogueKeepsEntryOrderAndDecodes) {
  // "b" comes before "a" so that an encoder that sorted its entries would fail the byte
  // comparison.
  std::string bytes = testsupport::EncodeCatalogue({{"b", "Int"}, {"a", "String"}});
  // Entry 1: tag 0x0A, length 8, then key "b" (0A 01 62) and value "Int" (12 03 49 6E 74).
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x0A\x08\x0A\x01"
                                             "b"
                                             "\x12\x03"
                                             "Int",
                                             10));
  // Parsing fills an unordered map, so this half proves the contents only; the order rests on the
  // bytes above.
  sorrelin::Fields2Add decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes));
  EXPECT_EQ(decoded.fields().size(), 2u);
  EXPECT_EQ(decoded.fields().at("a"), "String");
  EXPECT_EQ(decoded.fields().at("b"), "Int");
  EXPECT_EQ(testsupport::EncodeCatalogue({}), "");
}

TEST(FakeCollector, AnswersConfiguredBytesAndRecordsCalls) {
  testsupport::FakeCollector fake;
  fake.get_fields_reply = testsupport::EncodeCatalogue({{"keyuser", "String"}});
  fake.Start();
  auto stub = StubFor(fake);

  grpc::ClientContext c1;
  sorrelin::Fields2Add catalogue;
  ASSERT_TRUE(stub->GetFields(&c1, sorrelin::Dummy(), &catalogue).ok());
  EXPECT_EQ(catalogue.fields().at("keyuser"), "String");

  grpc::ClientContext c2;
  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["ctxage"] = "Int";
  sorrelin::NotModified reply;
  ASSERT_TRUE(stub->Modify(&c2, additions, &reply).ok());

  grpc::ClientContext c3;
  sorrelin::Fields2Add empty;
  ASSERT_TRUE(stub->Modify(&c3, empty, &reply).ok());

  EXPECT_EQ(fake.GetFieldsCalls(), 1);
  // An ASSERT, because the next lines index both entries and would read past the end of a shorter
  // list.
  ASSERT_EQ(fake.ModifyRequests().size(), 2u);
  // Comparing bytes works because the map has one entry; protobuf promises no order for several.
  EXPECT_EQ(fake.ModifyRequests()[0], additions.SerializeAsString());
  EXPECT_EQ(fake.ModifyRequests()[1], "");
  EXPECT_EQ(fake.MethodsCalled(),
            (std::vector<std::string>{"/sorrelin.Sorrelin/GetFields", "/sorrelin.Sorrelin/Modify",
                                      "/sorrelin.Sorrelin/Modify"}));
}

TEST(FakeCollector, FailsWithConfiguredStatuses) {
  testsupport::FakeCollector fake;
  fake.get_fields_status =
      grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no catalogue for you");
  fake.modify_status = grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "have it");
  fake.Start();
  auto stub = StubFor(fake);

  grpc::ClientContext c1;
  sorrelin::Fields2Add catalogue;
  grpc::Status s = stub->GetFields(&c1, sorrelin::Dummy(), &catalogue);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(s.error_message(), "no catalogue for you");

  grpc::ClientContext c2;
  sorrelin::NotModified reply;
  s = stub->Modify(&c2, sorrelin::Fields2Add(), &reply);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::ALREADY_EXISTS);
  EXPECT_EQ(s.error_message(), "have it");
  // A request answered with an error is recorded all the same.
  EXPECT_EQ(fake.ModifyRequests().size(), 1u);
}

TEST(FakeCollector, OtherMethodsAreUnimplemented) {
  testsupport::FakeCollector fake;
  fake.Start();
  auto stub = StubFor(fake);
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  grpc::Status s = stub->TgLog(&ctx, sorrelin::Record(), &reply);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(fake.MethodsCalled(), std::vector<std::string>{"/sorrelin.Sorrelin/TgLog"});
}

TEST(FakeCollector, SendsRepliesOverFourMebibytes) {
  testsupport::FakeCollector fake;
  // The value alone is 5,242,880 bytes, above the 4,194,304 a gRPC client accepts by default.
  fake.get_fields_reply =
      testsupport::EncodeCatalogue({{"big", std::string(5 * 1024 * 1024, 'x')}});
  fake.Start();
  grpc::ChannelArguments args;
  // -1 lifts the client's receive limit; with the default the call would fail in the client,
  // whatever the fake sent.
  args.SetMaxReceiveMessageSize(-1);
  auto stub = sorrelin::Sorrelin::NewStub(
      grpc::CreateCustomChannel(fake.Address(), grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext ctx;
  sorrelin::Fields2Add catalogue;
  ASSERT_TRUE(stub->GetFields(&ctx, sorrelin::Dummy(), &catalogue).ok());
  EXPECT_EQ(catalogue.fields().at("big").size(), 5u * 1024 * 1024);
}

}  // namespace
