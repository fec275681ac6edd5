// The sorrelin-devcollector program as a process: its start, its signals, its
// output, its limits and what it keeps under load.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <google/protobuf/stubs/logging.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/catalogue.h"
#include "proto/limits.h"
#include "sorrelin.grpc.pb.h"
#include "tests/collector/sorrelin_calls.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace {

using testsupport::Fields;
using testsupport::FieldsOf;
using testsupport::RecordWith;
using testsupport::ScratchDir;
using testsupport::StubFor;
using testsupport::TgLogAt;

std::string DevcollectorBinary() {
  return testsupport::Binary("sorrelin-devcollector");
}

TEST(DevCollectorProgram, ServesOnAChosenPortLogsCallsAndStopsOnSignals) {
  for (int stop_signal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    dir.Write("c.json", R"({"keyuser": "String"})");
    testsupport::Child child = testsupport::Start(
        {DevcollectorBinary(), "--listen", "127.0.0.1:0", "--catalogue", dir.File("c.json")});
    std::string address = testsupport::ReadLine(child);
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    ASSERT_NE(address, "127.0.0.1:0");

    auto stub = StubFor(address);
    grpc::ClientContext c1, c2;
    sorrelin::Fields2Add catalogue, additions;
    ASSERT_TRUE(stub->GetFields(&c1, sorrelin::Dummy(), &catalogue).ok());
    EXPECT_EQ(FieldsOf(catalogue.fields()), (Fields{{"keyuser", "String"}}));
    (*additions.mutable_fields())["ctxage"] = "Int";
    sorrelin::NotModified reply;
    ASSERT_TRUE(stub->Modify(&c2, additions, &reply).ok());

    testsupport::Result r = testsupport::Finish(child, stop_signal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // nothing after the address line
    // One line per call, in order, after the start-up lines (the address
    // served, the page's) and before the stop line.
    std::vector<std::string> lines;
    std::stringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0], "serving 1 fields from " + dir.File("c.json") + " on " + address);
    EXPECT_EQ(lines[1].rfind("page on http://127.0.0.1:", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("GetFields: 1 fields"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("Modify: 1 added, 0 already present"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4],
              stop_signal == SIGTERM ? "stopping on Terminated" : "stopping on Interrupt");
    EXPECT_EQ(nlohmann::json::parse(dir.Read("c.json")),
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
  std::string taken_address = "127.0.0.1:" + std::to_string(taken.port);
  dir.Write("bad.json", "{\"a\": 1}");
  ASSERT_EQ(mkfifo(dir.File("fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo.json", dir.File("to-fifo.json").c_str()), 0);
  ASSERT_EQ(symlink("loop.json", dir.File("loop.json").c_str()), 0);
  // As a reply it would take more than 4 MiB: no client could read it.
  dir.Write("big.json", "{\"big\": \"" + std::string(sorrelin::kMaxReplyBytes, 'x') + "\"}");
  dir.Write("huge.json", "{}");
  ASSERT_EQ(truncate(dir.File("huge.json").c_str(), devcollector::kMaxCatalogueFileBytes + 1), 0);
  const std::string c = dir.File("c.json");
  const std::string must =
      "; the catalogue must be a regular file, or a path where one can be made\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{"--catalogue", dir.File("bad.json")},
       1,
       "sorrelin-devcollector: " + dir.File("bad.json") +
           ": the type of field \"a\" is not a string\n"},
      {{"--catalogue", dir.File("big.json")},
       1,
       "sorrelin-devcollector: " + dir.File("big.json") + ": the catalogue takes " +
           std::to_string(devcollector::ReplySize({{"big", std::string(4 << 20, 'x')}})) +
           " bytes as a GetFields reply, more than the 4194304 bytes (4 MiB) that a reply may "
           "take\n"},
      {{"--catalogue", dir.File("huge.json")},
       1,
       "sorrelin-devcollector: " + dir.File("huge.json") + ": larger than 67108864 bytes"},
      {{"--catalogue", dir.File("fifo.json")},
       2,
       "sorrelin-devcollector: " + dir.File("fifo.json") + " is a FIFO" + must},
      {{"--catalogue", dir.File("to-fifo.json")},
       2,
       "sorrelin-devcollector: " + dir.File("fifo.json") + " is a FIFO" + must},
      {{"--catalogue", "/dev/zero"},
       2,
       "sorrelin-devcollector: /dev/zero is a character device" + must},
      {{"--catalogue", dir.path.string()},
       2,
       "sorrelin-devcollector: " + dir.path.string() + " is a folder" + must},
      {{"--catalogue", dir.File("loop.json")},
       2,
       "sorrelin-devcollector: resolve " + dir.File("loop.json") +
           ": Too many levels of symbolic links\n"},
      {{"--catalogue", dir.File("no/c.json")},
       2,
       "sorrelin-devcollector: resolve " + dir.File("no") + ": No such file or directory\n"},
      {{"--listen", "127.0.0.1:0"}, 2, "sorrelin-devcollector: --catalogue FILE is required\n"},
      {{"--catalogue"}, 2, "sorrelin-devcollector: --catalogue needs a value\n"},
      {{"--port", "1"}, 2, "sorrelin-devcollector: unknown argument --port\n"},
      {{"--log-format", "xml", "--catalogue", c},
       2,
       "sorrelin-devcollector: --log-format must be human or json\nusage: "},
      {{"--check=yes", "--catalogue", c}, 2, "sorrelin-devcollector: --check takes no value\n"},
      {{"--check-interval", "0", "--catalogue", c},
       2,
       "sorrelin-devcollector: --check-interval must be a number of seconds from 1 to 86400\n"},
      {{"--check-interval", "1s", "--catalogue", c},
       2,
       "sorrelin-devcollector: --check-interval must be a number of seconds from 1 to 86400\n"},
      {{"--listen", "127.0.0.1:99999", "--catalogue", c},
       2,
       "sorrelin-devcollector: --listen \"127.0.0.1:99999\" is not HOST:PORT: the port must be a "
       "number from 0 to 65535\nusage: "},
      {{"--listen", "127.0.0.1", "--catalogue", c},
       2,
       "sorrelin-devcollector: --listen \"127.0.0.1\" is not HOST:PORT: the port is missing\n"},
      {{"--listen", taken_address, "--catalogue", c},
       1,
       "sorrelin-devcollector: cannot listen on " + taken_address + ": Address already in use\n"},
      {{"--listen", "no-such-host.invalid:0", "--catalogue", c},
       1,
       "sorrelin-devcollector: cannot listen on no-such-host.invalid:0: "},
      {{"--ui", "7114", "--catalogue", c},
       2,
       "sorrelin-devcollector: --ui \"7114\" is not HOST:PORT: the port is missing, nor off\n"},
      {{"--ui", "127.0.0.1:" + std::to_string(taken.port), "--listen", "127.0.0.1:0", "--catalogue",
        c},
       1,
       "sorrelin-devcollector: cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
           " for the page (--ui): Address already in use; --ui HOST:PORT takes another address, "
           "--ui off none\n"},
      {{"--history-records", "0", "--catalogue", c},
       2,
       "sorrelin-devcollector: --history-records must be a number of records from 1 to "
       "100000000\n"},
      {{"--history-mib", "lots", "--catalogue", c},
       2,
       "sorrelin-devcollector: --history-mib must be a number of MiB from 1 to 1048576\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{DevcollectorBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Result r = testsupport::Run(argv, "", 30);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // The library may write its own log lines before ours.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(c));
}

// The collector started on `catalogue` with `options`, and its address;
// `prefix` runs before it (prlimit).
struct RunningCollector {
  testsupport::Child child;
  std::string address;

  explicit RunningCollector(const std::string& catalogue, std::vector<std::string> prefix = {},
                            const std::vector<std::string>& options = {}) {
    prefix.insert(prefix.end(),
                  {DevcollectorBinary(), "--listen", "127.0.0.1:0", "--catalogue", catalogue});
    prefix.insert(prefix.end(), options.begin(), options.end());
    child = testsupport::Start(prefix);
    address = testsupport::ReadLine(child);
  }
  ~RunningCollector() {
    if (child.pid > 0) testsupport::Finish(child, SIGKILL);
  }
  int Port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }
  testsupport::Result Stop() {
    testsupport::Result r = testsupport::Finish(child, SIGTERM);
    child.pid = -1;
    return r;
  }
};

grpc::Status ModifyAt(const std::string& address, const Fields& additions) {
  grpc::ClientContext ctx;
  sorrelin::Fields2Add request;
  request.mutable_fields()->insert(additions.begin(), additions.end());
  sorrelin::NotModified reply;
  return StubFor(address)->Modify(&ctx, request, &reply);
}
TEST(DevCollectorProgram, CatalogueBehindALinkIsRewrittenAtItsTarget) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  dir.Write("data/target.json", R"({"keyuser": "String"})");
  ASSERT_EQ(symlink("data/target.json", dir.File("c.json").c_str()), 0);
  ASSERT_EQ(symlink("data/new.json", dir.File("dangling.json").c_str()), 0);
  for (const char* link : {"c.json", "dangling.json"}) {
    RunningCollector collector(dir.File(link));
    ASSERT_TRUE(ModifyAt(collector.address, {{"ctxage", "Int"}}).ok()) << link;
    testsupport::Result r = collector.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / link)) << link;
  }
  EXPECT_EQ(nlohmann::json::parse(dir.Read("data/target.json")),
            nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  EXPECT_EQ(nlohmann::json::parse(dir.Read("data/new.json")),
            nlohmann::json::parse(R"({"ctxage": "Int"})"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.json", "dangling.json", "data"}));
}

TEST(DevCollectorProgram, RemovesStaleTemporaryFilesBesideTheCatalogueAtStart) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  dir.Write("data/target.json", R"({"keyuser": "String"})");
  ASSERT_EQ(symlink("data/target.json", dir.File("c.json").c_str()), 0);
  // What a kill -9 in the middle of two rewrites leaves.
  dir.Write("data/.catalogue-Ab12Cd", "{\"keyuser\": \"String\", \"ct");
  dir.Write("data/.catalogue-000000", "");
  dir.Write(".catalogue-AAAAAA", "");  // beside the link, not the catalogue: not ours
  RunningCollector collector(dir.File("c.json"));
  ASSERT_NE(collector.address, "");
  testsupport::Result r = collector.Stop();
  std::string target = std::filesystem::canonical(dir.path / "data/target.json").string();
  EXPECT_EQ(
      r.err.rfind("removed 2 stale temporary files beside " + target + "\nserving 1 fields", 0), 0u)
      << r.err;
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path / "data")->path().filename(),
            "target.json");
  EXPECT_TRUE(std::filesystem::exists(dir.path / ".catalogue-AAAAAA"));
}

// The uid and gid of another local user, whom root's tests run clients as.
constexpr int kNobody = 65534;

// `argv` run as another user (nobody), with no group of root's.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  std::vector<std::string> prefix{"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                  "--regid=" + std::to_string(kNobody), "--clear-groups"};
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

// The page's address, from the collector's line on standard error.
std::string PageUrlOf(testsupport::Child& child) {
  std::string seen;
  for (int waits = 0; waits < 300; ++waits) {
    pollfd ready{child.err, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(child.err, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    size_t at = seen.find("page on ");
    size_t end = at == std::string::npos ? at : seen.find('\n', at);
    if (end != std::string::npos) return seen.substr(at + 8, end - at - 8);
  }
  return "";
}

// A folder that another user may read and pass through (a scratch folder is
// its owner's only).
void OpenToOthers(const ScratchDir& dir) {
  chmod(dir.path.c_str(), 0755);
}

const char kUserGo[] = "package p\n\ntype InfoUser struct {\n\tName string\n}\n";

TEST(DevCollectorProgram, AnotherUsersModifyIsRefusedAndTheOwnersRunPassesAfterwards) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another user";
  ScratchDir dir;
  OpenToOthers(dir);
  const std::string catalogue = R"({"keyuser": "String"})";
  dir.Write("c.json", catalogue);
  dir.Write("user.go", kUserGo);
  const std::vector<std::string> tool{testsupport::Binary("field-updater"), "-host"};
  {
    RunningCollector collector(dir.File("c.json"));
    std::vector<std::string> run = tool;
    run.insert(run.end(), {collector.address, dir.File("user.go")});
    testsupport::Result other = testsupport::Run(AsNobody(run));
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err.rfind("panic: rpc error: code = PermissionDenied desc = only root, who "
                              "started this collector, may change the catalogue, and the client "
                              "is nobody (uid 65534) (the collector's owner names more with "
                              "--writers USER,... or --writer-group GROUP)\n",
                              0),
              0u)
        << other.err;
    EXPECT_EQ(dir.Read("c.json"), catalogue);
    // Records come from anyone: a service under test runs as whoever runs it.
    testsupport::Result records = testsupport::Run(
        AsNobody({testsupport::Binary("sorrelin-send"), "--host", collector.address}),
        "{\"Level\": \"info\", \"Message\": \"from nobody\"}\n");
    EXPECT_EQ(records.status, 0) << records.err;
    testsupport::Result owner = testsupport::Run(run);
    EXPECT_EQ(owner.status, 0) << owner.err;
    testsupport::Result r = collector.Stop();
    EXPECT_NE(r.out.find("from nobody"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Modify refused: only root"), std::string::npos) << r.err;
    EXPECT_EQ(nlohmann::json::parse(dir.Read("c.json")),
              nlohmann::json::parse(R"({"keyuser": "String", "ctxname": "String"})"));
  }
  // Named a writer, the other user's run adds its field.
  dir.Write("c.json", catalogue);
  RunningCollector collector(dir.File("c.json"), {}, {"--writers", "nobody"});
  std::vector<std::string> run = tool;
  run.insert(run.end(), {collector.address, dir.File("user.go")});
  testsupport::Result other = testsupport::Run(AsNobody(run));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(nlohmann::json::parse(dir.Read("c.json")),
            nlohmann::json::parse(R"({"keyuser": "String", "ctxname": "String"})"));
}

// Whether this machine has IPv6 on loopback.
bool HasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  close(fd);
  return bound;
}

TEST(DevCollectorProgram, TellsTheCallersUserOnEveryKindOfListener) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another user";
  ScratchDir dir;
  OpenToOthers(dir);
  dir.Write("user.go", kUserGo);
  // A numeric address: both ends of a connection are known. A name or a
  // wildcard: the local address is not, and the kernel's table is walked.
  std::vector<std::string> listeners{"127.0.0.1:0", "localhost:0", "0.0.0.0:0"};
  if (HasIpv6Loopback()) listeners.push_back("[::1]:0");
  for (const std::string& listen : listeners) {
    dir.Write("c.json", "{}");
    RunningCollector collector(dir.File("c.json"), {}, {"--listen", listen});
    ASSERT_NE(collector.address, "") << listen;
    std::vector<std::string> run{testsupport::Binary("field-updater"), "-host", collector.address,
                                 dir.File("user.go")};
    testsupport::Result other = testsupport::Run(AsNobody(run));
    EXPECT_EQ(other.status, 2) << listen;
    EXPECT_NE(other.err.find("code = PermissionDenied desc = only root, who started this "
                             "collector, may change the catalogue, and the client is nobody"),
              std::string::npos)
        << listen << ": " << other.err;
    EXPECT_EQ(dir.Read("c.json"), "{}") << listen;
    testsupport::Result owner = testsupport::Run(run);
    EXPECT_EQ(owner.status, 0) << listen << ": " << owner.err;
    EXPECT_EQ(nlohmann::json::parse(dir.Read("c.json")),
              nlohmann::json::parse(R"({"ctxname": "String"})"))
        << listen;
  }
}

TEST(DevCollectorProgram, OthersNoneRefusesAnotherUsersRecordsAndCatalogueReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another user";
  ScratchDir dir;
  OpenToOthers(dir);
  dir.Write("c.json", R"({"keyuser": "String"})");
  dir.Write("user.go", kUserGo);
  RunningCollector collector(dir.File("c.json"), {}, {"--others", "none"});
  auto record = [](const char* from) {
    return std::string("{\"Level\": \"info\", \"Message\": \"") + from + "\"}\n";
  };
  for (bool valve : {false, true}) {
    std::vector<std::string> send{testsupport::Binary("sorrelin-send"), "--host",
                                  collector.address};
    if (valve) send.push_back("--valve");
    testsupport::Result other = testsupport::Run(AsNobody(send), record("from nobody"));
    EXPECT_NE(other.status, 0) << valve;
    EXPECT_NE(other.err.find("code 7: only root, who started this collector, may call this "
                             "collector (--others none), and the client is nobody (uid 65534)"),
              std::string::npos)
        << other.err;
    testsupport::Result owner = testsupport::Run(send, record("from the owner"));
    EXPECT_EQ(owner.status, 0) << owner.err;
  }
  testsupport::Result tool = testsupport::Run(AsNobody(
      {testsupport::Binary("field-updater"), "-host", collector.address, dir.File("user.go")}));
  EXPECT_EQ(tool.status, 2);
  EXPECT_NE(tool.err.find("code = PermissionDenied"), std::string::npos) << tool.err;
  testsupport::Result r = collector.Stop();
  EXPECT_EQ(r.out.find("from nobody"), r.out.rfind("from nobody"))
      << "one record each, the owner's";
  EXPECT_NE(r.err.find("GetFields refused"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Valve refused"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TgLog refused"), std::string::npos) << r.err;
}

// A GET of `url`, as a browser makes it: its status and body, "STATUS
// BODY".
std::vector<std::string> GetPage(const std::string& url) {
  return {"/usr/bin/python3", "-c",
          "import sys, urllib.request, urllib.error\n"
          "try:\n"
          "    r = urllib.request.urlopen(sys.argv[1], timeout=30)\n"
          "    print(r.status, r.read().decode())\n"
          "except urllib.error.HTTPError as e:\n"
          "    print(e.code, e.read().decode())\n",
          url};
}

TEST(DevCollectorProgram, ThePageIsItsOwnersAndRootsOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another user";
  ScratchDir dir;
  RunningCollector collector(dir.File("c.json"));
  std::string url = PageUrlOf(collector.child);
  ASSERT_NE(url, "");
  testsupport::Result owner = testsupport::Run(GetPage(url + "api/status"));
  EXPECT_EQ(owner.out.rfind("200 {", 0), 0u) << owner.out << owner.err;
  for (const char* path : {"", "api/status", "api/records", "api/catalogue", "page.js"}) {
    testsupport::Result other = testsupport::Run(AsNobody(GetPage(url + path)));
    EXPECT_EQ(other.out,
              "403 This page is not yours to read: only root, who started this collector, may "
              "read this page, and the client is nobody (uid 65534) (the collector's owner names "
              "more with --writers USER,... or --writer-group GROUP).\n\n")
        << path << other.err;
  }
}

TEST(DevCollectorProgram, MakesAMissingCatalogueAtStartAndRefusesAnotherUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  // A shared folder, as /tmp is.
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  dir.Write("secret.json", R"({"ctxsecret": "String"})");
  ASSERT_EQ(chmod(dir.File("secret.json").c_str(), 0600), 0);
  {
    RunningCollector collector(dir.File("c.json"));
    ASSERT_NE(collector.address, "");
    // Made before the first call: too late for a link in its place.
    EXPECT_EQ(dir.Read("c.json"), "{}\n");
    testsupport::Result plant =
        testsupport::Run(AsNobody({"/bin/ln", "-sf", dir.File("secret.json"), dir.File("c.json")}));
    EXPECT_NE(plant.status, 0);
    Fields fields{{"stale", "X"}};
    grpc::ClientContext ctx;
    sorrelin::Fields2Add reply;
    ASSERT_TRUE(StubFor(collector.address)->GetFields(&ctx, sorrelin::Dummy(), &reply).ok());
    EXPECT_TRUE(reply.fields().empty());
  }
  // Another user's link, planted before the start, is refused.
  testsupport::Result plant = testsupport::Run(
      AsNobody({"/bin/ln", "-s", dir.File("secret.json"), dir.File("planted.json")}));
  ASSERT_EQ(plant.status, 0) << plant.err;
  testsupport::Result r = testsupport::Run(
      {DevcollectorBinary(), "--listen", "127.0.0.1:0", "--catalogue", dir.File("planted.json")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "sorrelin-devcollector: " + dir.File("planted.json") +
                       " is a symbolic link of uid 65534, neither this collector's user nor root: "
                       "another user's link may point at a file that is not theirs to read; give "
                       "the path of the file itself\n");
}

TEST(DevCollectorProgram, RaisesTheSoftDescriptorLimitToTheHardOne) {
  ScratchDir dir;
  RunningCollector collector(dir.File("c.json"), {"/usr/bin/prlimit", "--nofile=64:300", "--"});
  ASSERT_NE(collector.address, "");
  std::ifstream limits("/proc/" + std::to_string(collector.child.pid) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::stringstream words(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, "300") << line;
  EXPECT_EQ(hard, "300") << line;
}

// A TCP connection to the loopback `port` that sends nothing.
int IdleConnection(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Reads what the server sends until it closes the connection or
// `seconds` pass; true when it closed.
bool ClosedByServer(int fd, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;  // end, or reset
  }
  return false;
}

TEST(DevCollectorProgram, ClosesAConnectionThatSendsNothingAfterTheHandshakeTime) {
  ScratchDir dir;
  RunningCollector collector(dir.File("c.json"));
  ASSERT_NE(collector.address, "");
  // Taken before the connections exist, so that however long the test is
  // held up, the collector's time for them began after it.
  auto start = std::chrono::steady_clock::now();
  int silent = IdleConnection(collector.Port());
  int halfway = IdleConnection(collector.Port());
  ASSERT_EQ(write(halfway, "PRI * HTTP/2.0\r\n", 16), 16);  // the start of the preface
  EXPECT_TRUE(ClosedByServer(silent, 30));
  EXPECT_TRUE(ClosedByServer(halfway, 30));
  // Not at once: a client has a few seconds to begin.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  close(silent);
  close(halfway);
}

// A stub on a connection of its own: channels to one address otherwise share
// their connection.
std::unique_ptr<sorrelin::Sorrelin::Stub> StubOnNewConnection(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return sorrelin::Sorrelin::NewStub(
      grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args));
}

grpc::Status GetFieldsOver(sorrelin::Sorrelin::Stub& stub) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  sorrelin::Fields2Add reply;
  return stub.GetFields(&ctx, sorrelin::Dummy(), &reply);
}

TEST(DevCollectorProgram, HoldsIdleConnectionsWithinItsCapAndServesANewClientAtOnce) {
  // Idle connections come, twice as many as the collector has descriptors:
  // it holds no more than its cap (16 at this limit, once the page and the
  // spare descriptors have theirs), closing the least busy as each comes;
  // the connection that called keeps being served, and once they go, a new
  // client is served at once.
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  const int kLimit = 64;
  RunningCollector collector(dir.File("c.json"),
                             {"/usr/bin/prlimit", "--nofile=" + std::to_string(kLimit), "--"});
  ASSERT_NE(collector.address, "");
  auto before = StubOnNewConnection(collector.address);
  ASSERT_TRUE(GetFieldsOver(*before).ok());

  std::vector<int> flood;
  for (int i = 0; i < 2 * kLimit; ++i) flood.push_back(IdleConnection(collector.Port()));
  // Most of them are closed at once; the rest wait for their handshake.
  // Looked at every 10 ms, so that the loop leaves the collector the
  // processor.
  int closed = 0;
  auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (closed < kLimit && std::chrono::steady_clock::now() < bound) {
    closed = 0;
    for (int fd : flood) {
      pollfd ready{fd, POLLIN | POLLRDHUP, 0};
      poll(&ready, 1, 0);
      closed += (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) ? 1 : 0;
    }
    if (closed < kLimit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(closed, kLimit);
  // The connection it has keeps being served.
  EXPECT_TRUE(GetFieldsOver(*before).ok());

  for (int fd : flood) close(fd);
  auto freed = std::chrono::steady_clock::now();
  grpc::Status status;
  do {
    status = GetFieldsOver(*StubOnNewConnection(collector.address));
  } while (!status.ok() && std::chrono::steady_clock::now() - freed < std::chrono::seconds(10));
  auto waited = std::chrono::steady_clock::now() - freed;
  EXPECT_TRUE(status.ok()) << status.error_message();
  // The acceptor looks again every kAcceptRetryMillis (100 ms) while short;
  // the new client's handshake and call take a few milliseconds more, or
  // seconds on a loaded machine. 5 s still tells a look again from none.
  EXPECT_LT(waited, std::chrono::seconds(5));

  testsupport::Result r = collector.Stop();
  EXPECT_NE(r.err.find(" gRPC connections, the least busy, to hold no more than 16\n"),
            std::string::npos)
      << r.err;
}

// A connection to the loopback `port` that sends the start of HTTP/2, the
// preface and an empty SETTINGS frame, as a client does, and nothing more.
int PrefaceOnlyConnection(int port) {
  static const char kStart[] =
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
      "\x00\x00\x00\x04\x00\x00\x00\x00\x00";
  int fd = IdleConnection(port);
  if (write(fd, kStart, sizeof kStart - 1) != static_cast<ssize_t>(sizeof kStart - 1)) std::abort();
  return fd;
}

// The peers of the log lines of `err` that contain `what`, in order.
std::vector<std::string> PeersOf(const std::string& err, const std::string& what) {
  std::vector<std::string> peers;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.find(what) != std::string::npos) peers.push_back(line.substr(0, line.find(' ')));
  return peers;
}

TEST(DevCollectorProgram, ClosesAConnectionThatBeginsNoCallAndKeepsThoseThatDid) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  RunningCollector collector(dir.File("c.json"));
  ASSERT_NE(collector.address, "");
  // Those that call come first, so that they are past the bound by the time
  // the silent one is closed.
  auto unary = StubOnNewConnection(collector.address);
  ASSERT_TRUE(GetFieldsOver(*unary).ok());
  auto streaming = StubOnNewConnection(collector.address);
  grpc::ClientContext stream_context;
  sorrelin::Dummy stream_reply;
  auto stream = streaming->Valve(&stream_context, &stream_reply);
  sorrelin::Record record;
  record.set_message("first");
  ASSERT_TRUE(stream->Write(record));
  int silent = PrefaceOnlyConnection(collector.Port());
  auto start = std::chrono::steady_clock::now();

  EXPECT_TRUE(ClosedByServer(silent, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  close(silent);
  // The others are still there: the same connections serve.
  EXPECT_TRUE(GetFieldsOver(*unary).ok());
  record.set_message("second");
  EXPECT_TRUE(stream->Write(record));
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());

  testsupport::Result r = collector.Stop();
  std::vector<std::string> getfields = PeersOf(r.err, " GetFields: ");
  ASSERT_EQ(getfields.size(), 2u) << r.err;
  EXPECT_EQ(getfields[0], getfields[1]) << r.err;
  EXPECT_EQ(PeersOf(r.err, " Valve: 2 records").size(), 1u) << r.err;
  EXPECT_NE(r.err.find("\nclosed 1 gRPC connection that began no call within 5 s\n"),
            std::string::npos)
      << r.err;
}

TEST(DevCollectorProgram, FieldUpdaterGetsThroughAFloodOfConnectionsThatOnlyBeginHttp2) {
  // More connections than the collector has descriptors, each sending the
  // start of HTTP/2 and nothing more: a run of the tool still passes.
  const int kLimit = 1024, kFlood = 1100;
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < static_cast<rlim_t>(kFlood + 256))
    GTEST_SKIP() << "the test needs " << kFlood + 256 << " descriptors";
  own.rlim_cur = std::max<rlim_t>(own.rlim_cur, kFlood + 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ScratchDir dir;
  dir.Write("c.json", R"({"ctxuser": "String"})");
  dir.Write("main.go", "package main\n\ntype InfoUser struct {\n\tUser string\n}\n");
  RunningCollector collector(dir.File("c.json"),
                             {"/usr/bin/prlimit", "--nofile=" + std::to_string(kLimit), "--"});
  ASSERT_NE(collector.address, "");
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(PrefaceOnlyConnection(collector.Port()));

  testsupport::Result run = testsupport::Run(
      {testsupport::Binary("field-updater"), "-host", collector.address, dir.File("main.go")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nREADY\n"), std::string::npos) << run.out;
  for (int fd : flood) close(fd);
  testsupport::Result r = collector.Stop();
  EXPECT_EQ(PeersOf(r.err, " GetFields: 1 fields").size(), 1u) << r.err;
}

TEST(DevCollectorProgram, RequestLargerThan4MiBIsRefusedByTheReceiveLimit) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  RunningCollector collector(dir.File("c.json"));
  grpc::Status status =
      ModifyAt(collector.address, {{"big", std::string(sorrelin::kMaxReplyBytes, 'x')}});
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_NE(status.error_message().find("larger than max"), std::string::npos)
      << status.error_message();
  EXPECT_NE(status.error_message().find("vs. 4194304)"), std::string::npos)
      << status.error_message();
  EXPECT_EQ(dir.Read("c.json"), R"({"keyuser": "String"})");
  // And the catalogue is served as before.
  EXPECT_TRUE(GetFieldsOver(*StubFor(collector.address)).ok());
}

TEST(DevCollectorProgram, NoAcknowledgedFieldIsLostUnderLoadNorByKill9) {
  // Clients add fields of their own as fast as they can; the collector is
  // killed in the middle. The file then holds every field whose Modify was
  // answered, and no name that was never sent; a new start serves it.
  ScratchDir dir;
  RunningCollector collector(dir.File("c.json"));
  ASSERT_NE(collector.address, "");
  const int kClients = 8, kCalls = 25;
  std::mutex mu;
  std::set<std::string> acknowledged, sent;
  std::atomic<int> answers{0}, finished{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      struct Finish {
        std::atomic<int>& finished;
        ~Finish() { ++finished; }
      } finish{finished};
      auto stub = StubFor(collector.address);
      for (int i = 0; i < kCalls; ++i) {
        std::string name = std::to_string(c * 1000 + i);
        name.insert(0, "field");
        {
          std::lock_guard<std::mutex> lock(mu);
          sent.insert(name);
        }
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        sorrelin::Fields2Add request;
        (*request.mutable_fields())[name] = "String";
        sorrelin::NotModified reply;
        if (!stub->Modify(&ctx, request, &reply).ok()) return;
        ++answers;
        std::lock_guard<std::mutex> lock(mu);
        acknowledged.insert(name);
      }
    });
  }
  while (answers < kClients * kCalls / 2 && finished < kClients)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(collector.child.pid, SIGKILL);
  for (std::thread& client : clients) client.join();

  ASSERT_GE(acknowledged.size(), static_cast<size_t>(kClients * kCalls / 2));
  nlohmann::json file = nlohmann::json::parse(dir.Read("c.json"));
  ASSERT_TRUE(file.is_object());
  for (const std::string& name : acknowledged) EXPECT_TRUE(file.contains(name)) << name;
  for (const auto& [name, type] : file.items()) EXPECT_EQ(sent.count(name), 1u) << name;

  RunningCollector again(dir.File("c.json"));
  ASSERT_NE(again.address, "") << "no restart";
  Fields fields;
  grpc::ClientContext ctx;
  sorrelin::Fields2Add reply;
  ASSERT_TRUE(StubFor(again.address)->GetFields(&ctx, sorrelin::Dummy(), &reply).ok());
  EXPECT_EQ(reply.fields().size(), file.size());
  testsupport::Result r = again.Stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.json"});  // nothing left over
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream all(text);
  for (std::string line; std::getline(all, line);) lines.push_back(line);
  return lines;
}

// Reads the child's standard error until it holds `line` whole, or it ends,
// or `seconds` pass; what it read, which Finish() then no longer returns.
std::string ErrorsUntil(testsupport::Child& child, const std::string& line, int seconds) {
  std::string seen;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (("\n" + seen).find("\n" + line + "\n") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    pollfd ready{child.err, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(child.err, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

TEST(DevCollectorProgram, ShowsRecordsAfterItsAddressAndSumsUpTheCheckEveryIntervalAndAtTheEnd) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  RunningCollector collector(dir.File("c.json"), {}, {"--check", "--check-interval", "1"});
  ASSERT_NE(collector.address, "");
  auto stub = StubFor(collector.address);
  ASSERT_TRUE(TgLogAt(*stub, RecordWith("one", {{"user", "bob"}})).ok());
  ASSERT_TRUE(TgLogAt(*stub, RecordWith("two", {{"user", "bob"}, {"zone", "b"}})).ok());
  // The summary of the interval, then no other until records come again:
  // none in two intervals more.
  const std::string summary = "check: 2 records; not in the catalogue: keyzone (1)";
  std::string err_text = ErrorsUntil(collector.child, summary, 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  testsupport::Result r = collector.Stop();
  err_text += r.err;
  EXPECT_EQ(r.status, 0) << err_text;
  EXPECT_EQ(LinesOf(r.out), (std::vector<std::string>{
                                "#1 7 info [] one keyuser=bob",
                                "#1 7 info [] two keyuser=bob keyzone=b ! keyzone: not in the "
                                "catalogue",
                            }));
  std::vector<std::string> err = LinesOf(err_text);
  ASSERT_GE(err.size(), 4u) << err_text;
  EXPECT_EQ(std::count(err.begin(), err.end(), summary), 2) << err_text;
  EXPECT_EQ(err.back(), summary);
  EXPECT_EQ(err[err.size() - 2], "stopping on Terminated");
}

TEST(DevCollectorProgram, ShowsRecordsAsJsonLines) {
  ScratchDir dir;
  RunningCollector collector(dir.File("c.json"), {}, {"--log-format=json"});
  ASSERT_NE(collector.address, "");
  sorrelin::Record record = RecordWith("line\nbreak \x1b[31m", {{"user", "\xe2\x80\xae"}});
  record.mutable_svcfields()->set_commit("abc");
  ASSERT_TRUE(TgLogAt(*StubFor(collector.address), record).ok());
  testsupport::Result r = collector.Stop();
  std::vector<std::string> lines = LinesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  nlohmann::json service = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(service["SvcFields"]["Commit"], "abc");
  EXPECT_EQ(service["Connection"], 1);
  nlohmann::json shown = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(shown["Message"], "line\nbreak \x1b[31m");
  EXPECT_EQ(shown["KeyFields"], nlohmann::json::parse(R"({"user": "\u202e"})"));
  EXPECT_EQ(shown["Missing"], nlohmann::json::parse(R"(["keyuser"])"));
  EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
}

TEST(DevCollectorProgram, KeepsServingWhenTheReaderOfItsOutputGoes) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  RunningCollector collector(dir.File("c.json"));
  ASSERT_NE(collector.address, "");
  close(collector.child.out);
  collector.child.out = -1;
  auto stub = StubFor(collector.address);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(TgLogAt(*stub, RecordWith("x", {})).ok()) << i;
  EXPECT_TRUE(GetFieldsOver(*stub).ok());
  testsupport::Result r = collector.Stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("writing standard output: Broken pipe; the lines from now on are dropped\n"),
            std::string::npos)
      << r.err;
}

// ---- The check summary: it follows the catalogue, so that a field that a
// Modify or an edit of the file has added is no longer listed as lacking,
// also when no record has come since.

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

// ---- On a terminal ----

// A terminal whose reader is slow: the collector's standard output and
// standard error, both on the one pseudo-terminal, fill it and wait for it.
struct SlowTerminal {
  int master = -1, slave = -1;
  std::string seen;  // what the terminal showed
  std::mutex mu;
  std::atomic<bool> fast{false}, done{false};
  std::thread reader;

  SlowTerminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    reader = std::thread([this] {
      char buf[16384];
      for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the collector has ended
        {
          std::lock_guard<std::mutex> lock(mu);
          seen.append(buf, static_cast<size_t>(n));
        }
        if (!fast) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      done = true;
    });
  }
  ~SlowTerminal() {
    if (slave >= 0) close(slave);
    reader.join();
    close(master);
  }
  std::string Seen() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
  // The collector's address, once the terminal shows it.
  std::string Address() {
    for (int i = 0; i < 3000; ++i) {
      std::string text = Seen();
      size_t end = text.find("\r\n");
      if (end != std::string::npos) return text.substr(0, end);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DevCollectorProgram, StopsCleanlyOnATerminalInTheMiddleOfAStream) {
  for (int stop_signal : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    dir.Write("c.json", R"({"keyuser": "String"})");
    SlowTerminal terminal;
    pid_t pid = testsupport::Spawn(
        {DevcollectorBinary(), "--listen", "127.0.0.1:0", "--catalogue", dir.File("c.json")}, "",
        -1, terminal.slave, terminal.slave);
    close(terminal.slave);
    terminal.slave = -1;
    std::string address = terminal.Address();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << terminal.Seen();

    // One Valve stream that sends until the stop ends it, and TgLog calls
    // whose acknowledged records must all reach the terminal.
    std::atomic<bool> stop{false};
    std::atomic<int> acknowledged{0};
    std::thread valve([&] {
      auto stub = StubFor(address);
      grpc::ClientContext ctx;
      sorrelin::Dummy reply;
      auto stream = stub->Valve(&ctx, &reply);
      sorrelin::Record record = RecordWith("streamed", {{"user", "bob"}});
      while (!stop && stream->Write(record)) {
      }
      stream->WritesDone();
      stream->Finish();
    });
    std::thread tglog([&] {
      auto stub = StubFor(address);
      for (int i = 0; !stop; ++i) {
        if (!TgLogAt(*stub, RecordWith("acknowledged-" + std::to_string(i), {})).ok()) break;
        ++acknowledged;
      }
    });
    // The signal comes once both kinds of record are on the terminal and it
    // is behind: 256 KiB shown at 16 KiB a 10 ms take at least 160 ms, in
    // which the collector writes far more than the terminal holds.
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::string shown = terminal.Seen();
      if (shown.size() >= (256 << 10) && Count(shown, " streamed keyuser=bob") > 0 &&
          Count(shown, " acknowledged-") > 0)
        break;
      if (std::chrono::steady_clock::now() > bound) {
        ADD_FAILURE() << "the terminal did not fill with both kinds of record: "
                      << shown.substr(0, 2000);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(kill(pid, stop_signal), 0);
    // Full when the signal comes, the terminal then shows the rest quickly.
    terminal.fast = true;
    int wait_status = testsupport::WaitFor(pid, 120);
    stop = true;
    valve.join();
    tglog.join();
    for (int i = 0; i < 3000 && !terminal.done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string seen = terminal.Seen();
    ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status) << "\n"
                                        << seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0);
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
    EXPECT_EQ(
        Count(seen, stop_signal == SIGINT ? "stopping on Interrupt" : "stopping on Terminated"),
        1u);
    EXPECT_EQ(Count(seen, "assertion failed"), 0u);
    EXPECT_GT(Count(seen, " streamed keyuser=bob"), 0u);
    // Each acknowledged TgLog record is on the terminal (one more may have
    // been shown whose reply the stop cut off).
    EXPECT_GE(Count(seen, " acknowledged-"), static_cast<size_t>(acknowledged.load()));
  }
}
