// The tool against the development collector, a separate process serving a
// catalogue file: the additions arrive in the file, a second run adds
// nothing, a run that stops leaves the file as it was, the records of the
// service are checked against what the tool registered, and a hostile type
// text that another client registered reaches neither program's standard
// error as it is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

// An HTTP/2 frame: its 9-byte head and `payload`.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string frame;
  for (int shift : {16, 8, 0}) frame.push_back(static_cast<char>(payload.size() >> shift));
  frame.push_back(static_cast<char>(type));
  frame.push_back(static_cast<char>(flags));
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>(stream >> shift));
  return frame + payload;
}

// A GetFields call on a connection of its own that carries the header
// `name: value` as it is, a value no gRPC client would send; waits up to 30 s
// for the reply's first headers, by which the collector has read the
// request's. Returns whether they came.
bool GetFieldsWithHeader(const std::string& address, const std::string& name,
                         const std::string& value) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  // Each header a literal without indexing, its name new: 0x00, then the
  // name and the value, each after its length (all below 127 here).
  std::string block;
  for (const auto& [n, v] :
       std::vector<std::pair<std::string, std::string>>{{":method", "POST"},
                                                        {":scheme", "http"},
                                                        {":path", kGetFields},
                                                        {":authority", address},
                                                        {"content-type", "application/grpc"},
                                                        {"te", "trailers"},
                                                        {name, value}}) {
    block += '\0';
    block += static_cast<char>(n.size());
    block += n;
    block += static_cast<char>(v.size());
    block += v;
  }
  const uint8_t kHeaders = 1, kSettings = 4, kData = 0;
  const uint8_t kEndStream = 1, kEndHeaders = 4;
  std::string sent = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + Frame(kSettings, 0, 0, "") +
                     Frame(kHeaders, kEndHeaders, 1, block) +
                     Frame(kData, kEndStream, 1, std::string(5, '\0'));  // an empty Dummy
  bool answered = write(fd, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool seen = false; answered && !seen;) {
    // The frames that have come whole: is one the reply's headers?
    for (size_t at = 0; at + 9 <= got.size();) {
      size_t length = (static_cast<uint8_t>(got[at]) << 16) |
                      (static_cast<uint8_t>(got[at + 1]) << 8) | static_cast<uint8_t>(got[at + 2]);
      if (at + 9 + length > got.size()) break;
      if (got[at + 3] == kHeaders && got[at + 8] == 1) seen = true;
      at += 9 + length;
    }
    if (seen) break;
    pollfd ready{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    char buffer[4096];
    ssize_t n = left > 0 && poll(&ready, 1, left) > 0 ? read(fd, buffer, sizeof buffer) : 0;
    if (n <= 0)
      answered = false;
    else
      got.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answered;
}

class DevCollector : public ToolTest {
 protected:
  void TearDown() override {
    if (collector_.pid > 0) testsupport::Finish(collector_, SIGTERM);
    ToolTest::TearDown();
  }

  // Starts the collector on the catalogue file `name` in the scratch folder.
  void Serve(const std::string& name) {
    collector_ = testsupport::Start({testsupport::Binary("sorrelin-devcollector"), "--listen",
                                     "127.0.0.1:0", "--catalogue", Path(name)},
                                    dir_);
    address_ = testsupport::ReadLine(collector_);
    ASSERT_EQ(address_.rfind("127.0.0.1:", 0), 0u) << "no address: " << address_;
  }

  nlohmann::json Catalogue(const std::string& name) {
    std::ifstream file(Path(name));
    return nlohmann::json::parse(file);
  }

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
  Write("catalogue.json", R"({"ctxuser": "String", "keytrace": "String"})");
  Write("login.go", kLogin);
  Serve("catalogue.json");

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

  std::string before = Text("catalogue.json");
  r = Tool({"-host", address_, "login.go"});
  EXPECT_EQ(Settled(r.out), Header(address_) + "<opened>\nREADY\n" + expected);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Catalogue("catalogue.json"), nlohmann::json::parse(before));
}

TEST_F(DevCollector, MissingCatalogueFileIsAnEmptyCatalogue) {
  Write("login.go", kLogin);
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
  testsupport::Result r = Tool({"-host", address_, "empty.go", "login.go", "empty.go"});
  EXPECT_EQ(PanicText(r.err),
            "filename: login.go, type Error: CtxAge on server has String type, redeclared int");
  EXPECT_EQ(r.status, 2);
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

// The gRPC library logs a malformed header with its value as it came; the
// collector's log shows that value escaped too.
TEST_F(DevCollector, HostileHeaderValueFromAClientIsLoggedEscaped) {
  Write("catalogue.json", "{}");
  Serve("catalogue.json");
  ASSERT_TRUE(GetFieldsWithHeader(address_, "grpc-timeout", "1\x1b]0;owned\x07\n::error::x"));
  testsupport::Result log = testsupport::Finish(collector_, SIGTERM);
  EXPECT_EQ(log.status, 0) << log.err;
  // The library's words are its own; the value ends the line.
  EXPECT_NE(log.err.find("1\\x1b]0;owned\\a\\n::error::x\n"), std::string::npos) << log.err;
  EXPECT_EQ(testsupport::ForgedLines(log.err), "");
}

TEST_F(DevCollector, NoPathsContactsNothing) {
  Write("catalogue.json", "{}");
  Serve("catalogue.json");
  testsupport::Result r = Tool({"-host", address_});
  EXPECT_EQ(r.out, Header(address_) + "No args\n");
  EXPECT_EQ(r.status, 0);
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
