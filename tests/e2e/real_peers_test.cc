// The built tool against servers that we did not write: the development
// collector (a gRPC C++ server), go-collector (grpc-go) with the options
// that deployments set, and nginx as a gRPC proxy and with fixed replies.
// Each row says what a Go client (grpc-go 1.33, as Debian packages it)
// makes of the same server when it makes the tool's two calls: the exit
// status, the state line after GetFields, the failure text, and which calls
// reached the collector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/peers/collector_process.h"
#include "tests/peers/nginx.h"
#include "tests/support/closed_address.h"
#include "tests/support/scratch_dir.h"

namespace e2e {
namespace {

using peers::CollectorKind;

enum class Server { kNone, kDev, kGo };

// How long a held run is kept between its calls: until the server's GOAWAY
// waits unread on the tool's connection, or until the server has closed it.
enum class Held { kNo, kGoawayUnread, kClosed };

enum class Catalogue {
  kUserAndTrace,  // ctxuser and keytrace, both String
  kAgeIsAString,  // ctxage String, where the sources declare an int
  kEmpty,
  kThreeMiB,  // 101,500 fields, a GetFields reply of 3,146,500 bytes
};

enum class Sources {
  kLogin,          // InfoLogin{User string; Age int}: ctxuser and ctxage
  kKeys20000,      // 20,000 logger keys, names of 15 bytes: a Modify of 540,000 bytes
  kKeys30000,      // 30,000 of them: 810,000 bytes
  kKeys70000Long,  // 70,000 keys, names of 64 bytes: 5,320,000 bytes
};

// What stands between the tool and the collector.
enum class Front {
  kNone,
  kGrpcPass,                 // nginx passes the calls on
  kOneRequestPerConnection,  // keepalive_requests 1: GOAWAY after the first call
  kBodyLimit,                // client_max_body_size 1k: a larger request gets 413
  kNoHttp2,                  // a listener without http2: it answers HTTP/1.1
  kUpstreamDown,             // nginx passes the calls to a port where nothing listens: 502
  kFixedEmptyReply,          // return 200 and grpc-status 0, without a message
  kFixedReply,               // an empty message from a file and grpc-status 0
  kMaintenance,              // return 200 with grpc-status 14 and a grpc-message
};

struct PeerCase {
  const char* name;
  Server server = Server::kNone;
  std::vector<std::string> go_options = {};  // go-collector's options
  Catalogue catalogue = Catalogue::kUserAndTrace;
  Front front = Front::kNone;
  Sources sources = Sources::kLogin;
  // Held: the tool is kept between its two calls until the collector's
  // connection has passed its maximum age (a first file whose TEST line is
  // larger than its output pipe, not read for a while).
  Held held = Held::kNo;

  int status = 0;
  const char* state_after = "READY";  // the state line after GetFields
  const char* panic = "";             // what follows "panic: "; "" for a run that goes through
  // The calls that reached the collector: "N: METHOD", with N numbering its
  // client connections (nginx's own, behind nginx) and, for Modify, the
  // number of fields asked for.
  std::vector<std::string> calls = {};
};

// A failing row is named by its case.
void PrintTo(const PeerCase& c, std::ostream* out) {
  *out << c.name;
}

const PeerCase kCases[] = {
    // The development collector.
    {.name = "DevCollectorNormalRun",
     .server = Server::kDev,
     .calls = {"1: GetFields", "1: Modify 1"}},
    // The tool's own failure, after GetFields has gone through.
    {.name = "DevCollectorTypeDisagreement",
     .server = Server::kDev,
     .catalogue = Catalogue::kAgeIsAString,
     .status = 2,
     .panic = "filename: login.go, type Error: CtxAge on server has String type, redeclared int",
     .calls = {"1: GetFields"}},
    // Its receive limit: a status in trailers, then RST_STREAM(NO_ERROR).
    {.name = "DevCollectorModifyOverItsReceiveLimit",
     .server = Server::kDev,
     .catalogue = Catalogue::kEmpty,
     .sources = Sources::kKeys70000Long,
     .status = 2,
     .panic = "rpc error: code = ResourceExhausted desc = Received message larger than max "
              "(5320000 vs. 4194304)",
     .calls = {"1: GetFields"}},
    {.name = "DevCollectorThreeMiBCatalogue",
     .server = Server::kDev,
     .catalogue = Catalogue::kThreeMiB,
     .calls = {"1: GetFields", "1: Modify 2"}},

    // go-collector.
    {.name = "GoNormalRun", .server = Server::kGo, .calls = {"1: GetFields", "1: Modify 1"}},
    {.name = "GoTypeDisagreement",
     .server = Server::kGo,
     .catalogue = Catalogue::kAgeIsAString,
     .status = 2,
     .panic = "filename: login.go, type Error: CtxAge on server has String type, redeclared int",
     .calls = {"1: GetFields"}},
    {.name = "GoModifyOverMaxRecvMsgSize",
     .server = Server::kGo,
     .go_options = {"-max-recv-msg-size", "1024"},
     .catalogue = Catalogue::kEmpty,
     .sources = Sources::kKeys20000,
     .status = 2,
     .panic = "rpc error: code = ResourceExhausted desc = grpc: received message larger than max "
              "(540000 vs. 1024)",
     .calls = {"1: GetFields"}},
    {.name = "GoThreeMiBCatalogue",
     .server = Server::kGo,
     .catalogue = Catalogue::kThreeMiB,
     .calls = {"1: GetFields", "1: Modify 2"}},
    {.name = "GoThirtyThousandFieldsThroughFixedWindows",
     .server = Server::kGo,
     .go_options = {"-window", "65536"},
     .catalogue = Catalogue::kEmpty,
     .sources = Sources::kKeys30000,
     .calls = {"1: GetFields", "1: Modify 30000"}},
    // GOAWAY between the calls: the connection is closed after the grace,
    // or stays open for it with the GOAWAY unread until Modify.
    {.name = "GoGoawayAtMaxConnectionAge",
     .server = Server::kGo,
     .go_options = {"-max-connection-age", "200ms", "-max-connection-age-grace", "100ms"},
     .catalogue = Catalogue::kEmpty,
     .sources = Sources::kKeys20000,
     .held = Held::kClosed,
     .calls = {"1: GetFields", "2: Modify 20000"}},
    {.name = "GoGoawayAtMaxConnectionAgeWithALongGrace",
     .server = Server::kGo,
     .go_options = {"-max-connection-age", "200ms", "-max-connection-age-grace", "1m"},
     .catalogue = Catalogue::kEmpty,
     .sources = Sources::kKeys20000,
     .held = Held::kGoawayUnread,
     .calls = {"1: GetFields", "2: Modify 20000"}},
    {.name = "GoOneStreamAtATime",
     .server = Server::kGo,
     .go_options = {"-max-concurrent-streams", "1"},
     .catalogue = Catalogue::kEmpty,
     .sources = Sources::kKeys20000,
     .calls = {"1: GetFields", "1: Modify 20000"}},
    // The server takes at most one ping an hour, and none between calls:
    // the tool sends none of its own.
    {.name = "GoKeepaliveEnforced",
     .server = Server::kGo,
     .go_options = {"-keepalive-min-time", "1h"},
     .catalogue = Catalogue::kThreeMiB,
     .sources = Sources::kKeys20000,
     .calls = {"1: GetFields", "1: Modify 20000"}},
    {.name = "GoNoServiceRegistered",
     .server = Server::kGo,
     .go_options = {"-no-service"},
     .status = 2,
     .panic = "rpc error: code = Unimplemented desc = unknown service sorrelin.Sorrelin"},
    // '%' and bytes outside printable ASCII go percent-encoded.
    {.name = "GoStatusMessageNeedingPercentEncoding",
     .server = Server::kGo,
     .go_options = {"-fail", "GetFields", "-code", "14", "-message",
                    "disk 100% full; caf\u00e9 closes at 18:00"},
     .status = 2,
     .panic = "rpc error: code = Unavailable desc = disk 100% full; caf\u00e9 closes at 18:00",
     .calls = {"1: GetFields"}},
    {.name = "GoModifyRefusedWithACodeBeyondTheList",
     .server = Server::kGo,
     .go_options = {"-fail", "Modify", "-code", "42", "-message", "quota 50%25 used"},
     .status = 2,
     .panic = "rpc error: code = Code(42) desc = quota 50%25 used",
     .calls = {"1: GetFields", "1: Modify 1"}},
    // Nothing is sent.
    {.name = "GoHeaderListLimit",
     .server = Server::kGo,
     .go_options = {"-max-header-list-size", "100"},
     .status = 2,
     .panic = "rpc error: code = Internal desc = header list size to send violates the maximum "
              "size (100 bytes) set by server"},

    // nginx.
    {.name = "NginxGrpcPassToTheDevCollector",
     .server = Server::kDev,
     .front = Front::kGrpcPass,
     .calls = {"1: GetFields", "2: Modify 1"}},
    {.name = "NginxOneRequestPerConnection",
     .server = Server::kGo,
     .front = Front::kOneRequestPerConnection,
     .calls = {"1: GetFields", "2: Modify 1"}},
    {.name = "NginxUpstreamDown",
     .front = Front::kUpstreamDown,
     .status = 2,
     .panic = "rpc error: code = Unavailable desc = Bad Gateway: HTTP status code 502; transport: "
              "received the unexpected content-type \"text/html\""},
    {.name = "NginxBodyLimit",
     .server = Server::kGo,
     .catalogue = Catalogue::kEmpty,
     .front = Front::kBodyLimit,
     .sources = Sources::kKeys20000,
     .status = 2,
     .panic = "rpc error: code = Unknown desc = Request Entity Too Large: HTTP status code 413; "
              "transport: received the unexpected content-type \"text/html\"",
     .calls = {"1: GetFields"}},
    {.name = "NginxWithoutHttp2",
     .server = Server::kGo,
     .front = Front::kNoHttp2,
     .status = 2,
     .state_after = "TRANSIENT_FAILURE",
     .panic = "rpc error: code = Unavailable desc = connection closed"},
    // Replies complete before the request is read, then RST_STREAM(NO_ERROR).
    {.name = "NginxFixedReply", .front = Front::kFixedReply, .sources = Sources::kKeys20000},
    // A status of OK with no message at all: no reply for a unary call. A
    // Go client fails it too, with a bare "EOF"; the tool says what is
    // missing.
    {.name = "NginxFixedReplyWithoutAMessage",
     .front = Front::kFixedEmptyReply,
     .status = 2,
     .panic = "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.Fields2Add message"},
    {.name = "NginxMaintenanceRefusal",
     .front = Front::kMaintenance,
     .status = 2,
     .panic = "rpc error: code = Unavailable desc = collector down for maintenance: 100% of the "
              "disk in use"},
};

// A logger call with `count` literal keys, each making a field name of
// `name_length` bytes: Keyfield0000001, then x up to the length.
std::string KeysFile(int count, size_t name_length) {
  std::string text = "package keys\n\nfunc f() {\n\tlog.With(map[string]int{\n";
  for (int i = 1; i <= count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "field%07d", i);
    std::string name = std::string(key) + std::string(name_length - 3 - 12, 'x');
    text += "\t\t\"" + name + "\": " + std::to_string(i) + ",\n";
  }
  return text + "\t})\n}\n";
}

// A file, almost all comment, whose TEST line is larger than any pipe may
// be made to hold (/proc/sys/fs/pipe-max-size, 1 MiB unless raised).
std::string HeldFile() {
  size_t pipe_max = 1 << 20;
  std::string setting = testsupport::ReadFile("/proc/sys/fs/pipe-max-size");
  if (!setting.empty()) pipe_max = std::max<size_t>(pipe_max, std::stoul(setting));
  std::string text = "package held\n\n";
  while (text.size() < pipe_max + (256 << 10)) text += "// " + std::string(77, 'x') + "\n";
  return text;
}

const int kThreeMiBFields = 101500;

// A TCP connection as the kernel's table shows it.
struct TcpState {
  int state = 0;      // TCP_ESTABLISHED (1), TCP_CLOSE_WAIT (8), ...
  size_t unread = 0;  // bytes received that the process has not read
};
constexpr int kCloseWait = 8;

// The TCP connections of process `pid`, from its descriptors and the
// kernel's tables (/proc/net/tcp, tcp6: "sl local remote st tx:rx ... inode").
std::vector<TcpState> TcpStatesOf(pid_t pid) {
  std::set<std::string> inodes;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:["))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<TcpState> states;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(testsupport::ReadFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (inodes.count(inode) == 0) continue;
      TcpState t;
      t.state = std::stoi(state, nullptr, 16);
      t.unread = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
      states.push_back(t);
    }
  }
  return states;
}

size_t Unread(const std::vector<TcpState>& states) {
  size_t unread = 0;
  for (TcpState t : states) unread += t.unread;
  return unread;
}

// Whether process `pid` waits in a write to its standard output: the first
// two fields of /proc/PID/syscall are the call's number and first argument.
bool WaitsWritingOutput(pid_t pid) {
  std::string call = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with(std::to_string(SYS_write) + " 0x1 ") ||
         call.starts_with(std::to_string(SYS_writev) + " 0x1 ");
}

std::string GeneratedName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "ctxgenerated%07d", i);
  return name;
}

std::string CatalogueJson(Catalogue catalogue) {
  switch (catalogue) {
    case Catalogue::kUserAndTrace:
      return R"({"ctxuser": "String", "keytrace": "String"})";
    case Catalogue::kAgeIsAString:
      return R"({"ctxage": "String"})";
    case Catalogue::kEmpty:
      return "{}";
    case Catalogue::kThreeMiB:
      break;
  }
  std::string json = "{";
  for (int i = 1; i <= kThreeMiBFields; ++i)
    json += (i > 1 ? ", \"" : "\"") + GeneratedName(i) + "\": \"String\"";
  return json + "}";
}

// The server block of each front, passing calls on to `upstream`.
peers::NginxSite SiteOf(Front front, const std::string& upstream) {
  const std::string pass = "location / { grpc_pass grpc://" + upstream + "; }";
  peers::NginxSite site;
  switch (front) {
    case Front::kNone:
    case Front::kGrpcPass:
    case Front::kUpstreamDown:
      site.directives = pass;
      break;
    case Front::kOneRequestPerConnection:
      site.directives = "keepalive_requests 1;\n" + pass;
      break;
    case Front::kBodyLimit:
      site.directives = "client_max_body_size 1k;\n" + pass;
      break;
    case Front::kNoHttp2:
      site.http2 = false;
      site.directives = pass;
      break;
    case Front::kFixedEmptyReply:
      site.directives =
          "location / { default_type application/grpc; add_trailer grpc-status 0; return 200; }";
      break;
    case Front::kFixedReply:
      // Configuration texts cannot hold the message's zero bytes, so the
      // reply comes from a file; the redirect makes the POST a GET, which
      // the static files' module serves.
      site.files = {{"reply.bin", std::string(5, '\0')}};
      site.directives =
          "location / { error_page 418 =200 /reply.bin; return 418; }\n"
          "location = /reply.bin {\n"
          "  internal;\n"
          "  default_type application/grpc;\n"
          "  add_trailer grpc-status 0 always;\n"
          "}";
      break;
    case Front::kMaintenance:
      site.directives =
          "location / {\n"
          "  default_type application/grpc;\n"
          "  add_trailer grpc-status 14;\n"
          "  add_trailer grpc-message \"collector down for maintenance: 100%25 of the disk in "
          "use\";\n"
          "  return 200;\n"
          "}";
      break;
  }
  return site;
}

// The lines of `text` before the first `count` line feeds.
std::vector<std::string> FirstLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (lines.size() < count) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class RealPeers : public ToolTest, public testing::WithParamInterface<PeerCase> {
 protected:
  // Writes the row's sources; their paths, in command-line order.
  std::vector<std::string> WriteSources(const PeerCase& c) {
    std::vector<std::string> paths;
    if (c.held != Held::kNo) paths.push_back(Write("held.go", HeldFile()));
    switch (c.sources) {
      case Sources::kLogin:
        paths.push_back(Write("login.go", kLogin));
        break;
      case Sources::kKeys20000:
        paths.push_back(Write("keys.go", KeysFile(20000, 15)));
        break;
      case Sources::kKeys30000:
        paths.push_back(Write("keys.go", KeysFile(30000, 15)));
        break;
      case Sources::kKeys70000Long:
        paths.push_back(Write("keys.go", KeysFile(70000, 64)));
        break;
    }
    return paths;
  }

  std::string StartServer(const PeerCase& c) {
    std::vector<std::string> args;
    if (c.server == Server::kGo && c.catalogue == Catalogue::kThreeMiB) {
      args = {"-generate", std::to_string(kThreeMiBFields)};
    } else {
      Write("catalogue.json", CatalogueJson(c.catalogue));
      args = {c.server == Server::kDev ? "--catalogue" : "-catalogue", Path("catalogue.json")};
    }
    if (c.server == Server::kDev) args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    // The collector sees the proxy as its client, and nginx started by root
    // connects as nobody, its worker's user.
    if (c.server == Server::kDev && c.front != Front::kNone)
      args.insert(args.begin(), {"--writers", "nobody"});
    args.insert(args.end(), c.go_options.begin(), c.go_options.end());
    CollectorKind kind = c.server == Server::kDev ? CollectorKind::kDev : CollectorKind::kGo;
    return peers::StartCollector(kind, args, Path("collector.log"), collector_);
  }

  // Runs the tool; a held run is left blocked on its output, after
  // GetFields, until its connection to the collector is as `held` says:
  // the server's timers, which a loaded machine delays, are waited for.
  testsupport::Result RunTool(const std::vector<std::string>& args, Held held) {
    if (held == Held::kNo) return Tool(args);
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Child tool = testsupport::Start(argv, dir_);
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto wait_until = [&](const char* what, auto ready) {
      while (!ready()) {
        if (std::chrono::steady_clock::now() > bound) {
          ADD_FAILURE() << "the held run never got to " << what;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    // Blocked on its output, the run has taken GetFields' reply, and
    // reads nothing more from the connection.
    wait_until("its output", [&] { return WaitsWritingOutput(tool.pid); });
    size_t before = Unread(TcpStatesOf(tool.pid));
    if (held == Held::kClosed) {
      wait_until("the server's close", [&] {
        std::vector<TcpState> states = TcpStatesOf(tool.pid);
        return !states.empty() && std::all_of(states.begin(), states.end(),
                                              [](TcpState t) { return t.state == kCloseWait; });
      });
    } else {
      // At the connection's age grpc-go sends a GOAWAY and a PING, 17 bytes
      // each.
      wait_until("the server's GOAWAY",
                 [&] { return Unread(TcpStatesOf(tool.pid)) >= before + 2 * 17; });
    }
    return testsupport::Finish(tool, 0, 60);
  }

  peers::CollectorProcess collector_;
  peers::Nginx nginx_;
};

TEST_P(RealPeers, BehavesAsAGoClient) {
  const PeerCase& c = GetParam();
  std::vector<std::string> sources = WriteSources(c);
  std::string address;
  if (c.server != Server::kNone) {
    ASSERT_EQ(StartServer(c), "");
    address = collector_.address;
  }
  if (c.front != Front::kNone) {
    std::string upstream = c.front == Front::kUpstreamDown ? testsupport::ClosedAddress() : address;
    ASSERT_EQ(peers::StartNginx(SiteOf(c.front, upstream), nginx_), "");
    address = nginx_.address;
  }
  std::vector<std::string> args{"-host", address};
  args.insert(args.end(), sources.begin(), sources.end());
  testsupport::Result r = RunTool(args, c.held);

  std::vector<std::string> lines = FirstLines(r.out, 4);
  ASSERT_EQ(lines.size(), 4u) << r.out.substr(0, 500) << "\n" << r.err.substr(0, 500);
  EXPECT_THAT(lines[2], testing::AnyOf("IDLE", "CONNECTING"));
  EXPECT_EQ(lines[3], c.state_after);
  if (*c.panic == '\0') {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  } else {
    EXPECT_EQ(PanicText(r.err), c.panic);
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(peers::ServedCalls(collector_), c.calls);
  if (HasFailure() && c.front != Front::kNone) ADD_FAILURE() << peers::NginxErrorLog(nginx_);
}

std::string CaseName(const testing::TestParamInfo<PeerCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, RealPeers, testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace e2e
