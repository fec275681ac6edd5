// The tool against the development collector, a separate process serving a
// catalogue file: the additions arrive in the file, a second run adds
// nothing, a run that stops leaves the file as it was, the records of the
// service are checked against what the tool registered, and a hostile type
// text that another client registered reaches neither program's standard
// error as it is.
#include <signal.h>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sorrelin.grpc.pb.h"

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/subprocess.h"
#include "tests/support/texts.h"

namespace e2e {
namespace {

class DevCollector : public ToolTest {
 protected:
  void TearDown() override {
    // The pid stays unset in a test that never reaches Serve, and then there is no process to
    // stop.
    if (collector_.pid > 0) testsupport::Finish(collector_, SIGTERM);
    ToolTest::TearDown();
  }

  // Starts the collector on the catalogue file `name` in the scratch folder.
  void Serve(const std::string& name) {
    // Port 0 lets the system pick a free port, so the address is known only from the line the
    // collector writes. Reading that line also makes the test wait until the collector is up.
    collector_ = testsupport::Start({testsupport::Binary("sorrelin-devcollector"), "--listen",
                                     "127.0.0.1:0", "--catalogue", Path(name)},
                                    dir_);
    address_ = testsupport::ReadLine(collector_);
    ASSERT_EQ(address_.rfind("127.0.0.1:", 0), 0u) << "no address: " << address_;
  }

  // Parsed, so that key order and spacing do not matter in a comparison. A missing or malformed
  // file makes the parse throw, which fails the test.
  nlohmann::json Catalogue(const std::string& name) {
    std::ifstream file(Path(name));
    return nlohmann::json::parse(file);
  }

  // The raw bytes, for tests in which the file must not even be rewritten in another layout.
  std::string Text(const std::string& name) {
    std::ifstream file(Path(name), std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
  }

  testsupport::Child collector_;
  std::string address_;
};

TEST_F(DevCollector, AdditionsReachTheCatalogueAndASecondRunAddsNothing) {
  // ctxuser is already known, so only ctxage is left to add. No source mentions keytrace, which
  // shows that unrelated entries survive.
  Write("catalogue.json", R"({"ctxuser": "String", "keytrace": "String"})");
  Write("login.go", kLogin);
  Serve("catalogue.json");

  // The scan prints both fields whether or not the catalogue has them, so both runs share this
  // text.
  std::string expected = "TEST " + std::string(kLogin) +
                         "\n"
                         "AAA string <nil> [User]\n"
                         "AAA int <nil> [Age]\n"
                         "map[CtxAge:{CtxAge int} CtxUser:{CtxUser string}]\n";
  testsupport::Result r = Tool({"-host", address_, "login.go"});
  EXPECT_EQ(Settled(r.out), Header(address_) + "<opened>\nREADY\n" + expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      Catalogue("catalogue.json"),
      nlohmann::json::parse(R"({"ctxuser": "String", "keytrace": "String", "ctxage": "Int"})"));

  // Taken after the first run, so it includes ctxage; the second run must leave these entries as
  // they are.
  std::string before = Text("catalogue.json");
  r = Tool({"-host", address_, "login.go"});
  EXPECT_EQ(Settled(r.out), Header(address_) + "<opened>\nREADY\n" + expected);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Catalogue("catalogue.json"), nlohmann::json::parse(before));
}

TEST_F(DevCollector, MissingCatalogueFileIsAnEmptyCatalogue) {
  Write("login.go", kLogin);
  // new.json is never written by the test, so the file read below exists only because the
  // collector created it.
  Serve("new.json");
  testsupport::Result r = Tool({"-host", address_, "login.go"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Catalogue("new.json"),
            nlohmann::json::parse(R"({"ctxuser": "String", "ctxage": "Int"})"));
}

TEST_F(DevCollector, DisagreementStopsTheRunAndLeavesTheCatalogue) {
  Write("catalogue.json", R"({"ctxage": "String"})");
  std::string before = Text("catalogue.json");
  Write("empty.go", "package login\n");
  Write("login.go", kLogin);
  Serve("catalogue.json");
  // The good file on both sides shows that the failure names the file being scanned and that
  // nothing after it is read: the output has one `map[]` block, not two.
  testsupport::Result r = Tool({"-host", address_, "empty.go", "login.go", "empty.go"});
  EXPECT_EQ(PanicText(r.err),
            "filename: login.go, type Error: CtxAge on server has String type, redeclared int");
  EXPECT_EQ(r.status, 2);
  // The table line of login.go is there because the table is printed before it is compared with
  // the catalogue.
  EXPECT_EQ(Settled(r.out), Header(address_) + "<opened>\nREADY\n" +
                                "TEST package login\n\nmap[]\n"
                                "TEST " +
                                kLogin +
                                "\n"
                                "AAA string <nil> [User]\n"
                                "AAA int <nil> [Age]\n"
                                "map[CtxAge:{CtxAge int} CtxUser:{CtxUser string}]\n");
  EXPECT_EQ(Text("catalogue.json"), before);
}

// Another client registers a type text that would be a command on a line of
// its own for a CI runner, then a terminal title; the tool's run that stops
// on it, and the collector's log of a second client's disagreement, show it
// escaped, with their own words as they are.
TEST_F(DevCollector, HostileTypeTextFromAnotherClientIsShownEscaped) {
  Write("catalogue.json", "{}");
  Write("order.go", "package order\n\ntype InfoOrder struct {\n\tCustomer string\n}\n");
  Serve("catalogue.json");
  const std::string hostile = "Bool\n::error file=main.go,line=1::forged\n\x1b]0;owned\x07";
  const std::string shown = "Bool\\n::error file=main.go,line=1::forged\\n\\x1b]0;owned\\a";
  auto stub = sorrelin::Sorrelin::NewStub(
      grpc::CreateChannel(address_, grpc::InsecureChannelCredentials()));
  for (const std::string& type : {hostile, "Int\x1b[2J" + hostile}) {
    sorrelin::Fields2Add request;
    (*request.mutable_fields())["ctxcustomer"] = type;
    grpc::ClientContext context;
    sorrelin::NotModified reply;
    ASSERT_TRUE(stub->Modify(&context, request, &reply).ok());
  }

  testsupport::Result r = Tool({"-host", address_, "order.go"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "panic: filename: order.go, type Error: CtxCustomer on server has " + shown +
                       " type, redeclared string\n"
                       "\n"
                       "field-updater stopped in the reconciliation\n"
                       "\tfile 1 of 1: order.go\n"
                       "\tfield CtxCustomer: string at order.go:4:2, " +
                       shown +
                       " in the catalogue\n"
                       "\tcollector: " +
                       address_ + "\n");
  EXPECT_EQ(testsupport::ForgedLines(r.err), "");

  testsupport::Result log = testsupport::Finish(collector_, SIGTERM);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.err.find("; ctxcustomer kept as " + shown + "; the request said Int\\x1b[2J" +
                         shown + "\n"),
            std::string::npos)
      << log.err;
  EXPECT_EQ(testsupport::ForgedLines(log.err), "");
}

TEST_F(DevCollector, NoPathsContactsNothing) {
  Write("catalogue.json", "{}");
  Serve("catalogue.json");
  testsupport::Result r = Tool({"-host", address_});
  EXPECT_EQ(r.out, Header(address_) + "No args\n");
  EXPECT_EQ(r.status, 0);
  // The collector is ended first so that its whole log can be searched for the method name.
  testsupport::Result log = testsupport::Finish(collector_, SIGTERM);
  EXPECT_EQ(log.err.find("GetFields"), std::string::npos) << log.err;
}

TEST_F(DevCollector, RecordsAreCheckedAgainstTheFieldsTheToolRegistered) {
  Write("login.go", kLogin);
  Serve("catalogue.json");
  testsupport::Result r = Tool({"-host", address_, "login.go"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The service logs an InfoLogin as it is declared, then with a field the
  // code does not declare, then with a value of another kind.
  auto stub = sorrelin::Sorrelin::NewStub(
      grpc::CreateChannel(address_, grpc::InsecureChannelCredentials()));
  sorrelin::Record declared;
  declared.set_level("info");
  declared.set_message("login");
  (*declared.mutable_ctxfields())["User"].set_str("bob");
  (*declared.mutable_ctxfields())["Age"].set_num(42);
  sorrelin::Record extra = declared;
  (*extra.mutable_ctxfields())["Region"].set_str("eu");
  sorrelin::Record other_kind = declared;
  (*other_kind.mutable_ctxfields())["Age"].set_str("42");
  for (const sorrelin::Record* record : {&declared, &extra, &other_kind}) {
    grpc::ClientContext context;
    sorrelin::Dummy reply;
    ASSERT_TRUE(stub->TgLog(&context, *record, &reply).ok());
  }
  testsupport::Result log = testsupport::Finish(collector_, SIGTERM);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.out,
            "#1 0 info [] login ctxage=42 ctxuser=bob\n"
            "#1 0 info [] login ctxage=42 ctxregion=eu ctxuser=bob ! ctxregion: not in the "
            "catalogue\n"
            "#1 0 info [] login ctxage=42 ctxuser=bob ! ctxage: Str, the catalogue has Int\n");
}

}  // namespace
}  // namespace e2e
