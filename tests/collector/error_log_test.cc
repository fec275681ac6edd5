// The collector's log on standard error: each line whole, and text from
// outside in it (a client's names and types, its peer address, a path, a
// header value in a line of the gRPC library) with what does not show
// escaped, the collector's own words as they are.
#include "collector/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <grpc/grpc.h>
#include <grpc/support/log.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/texts.h"

namespace devcollector {
namespace {

// What `write` puts on standard error, which goes to a file meanwhile.
std::string Logged(const std::function<void()>& write) {
  testsupport::ScratchDir dir("fu-error-log");
  std::string path = dir.Write("err.txt", "");
  int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  int saved = dup(STDERR_FILENO);
  EXPECT_GE(file, 0);
  EXPECT_GE(saved, 0);
  dup2(file, STDERR_FILENO);
  write();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  return testsupport::ReadFile(path);
}

// A line of its own for a CI runner, a terminal title and its bell.
const char kHostile[] = "Bool\n::error file=main.go,line=1::forged\n\x1b]0;owned\x07";
const char kShown[] = "Bool\\n::error file=main.go,line=1::forged\\n\\x1b]0;owned\\a";

TEST(ErrorLog, TextFromOutsideIsEscapedAndTheCollectorsOwnStays) {
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string logged;
  } cases[] = {
      {"plain line", [] { Log("serving 2 fields from /tmp/c.json on 127.0.0.1:7113"); },
       "serving 2 fields from /tmp/c.json on 127.0.0.1:7113\n"},
      {"a client's type in a call's line",
       [] {
         LogFrom("ipv4:127.0.0.1:5000",
                 std::string("Modify: 0 added, 1 already present; ctxa kept as String; the "
                             "request said ") +
                     kHostile);
       },
       std::string("ipv4:127.0.0.1:5000 Modify: 0 added, 1 already present; ctxa kept as "
                   "String; the request said ") +
           kShown + "\n"},
      // A Unix socket's client names its own address.
      {"a peer address",
       [] { LogFrom(std::string("unix:/tmp/") + kHostile, "GetFields: 0 fields"); },
       std::string("unix:/tmp/") + kShown + " GetFields: 0 fields\n"},
      {"a path that is not UTF-8", [] { Log("serving 0 fields from /tmp/caf\xe9.json"); },
       "serving 0 fields from /tmp/caf\\xe9.json\n"},
      {"printable text beyond ASCII",
       [] { Log("serving 0 fields from /tmp/caf\xc3\xa9 \"x\"\\y"); },
       "serving 0 fields from /tmp/caf\xc3\xa9 \"x\"\\y\n"},
      {"the collector's lines",
       [] { LogLines(std::string("usage: ") + kShown + " --catalogue FILE\n  --check  sum up\n"); },
       std::string("usage: ") + kShown + " --catalogue FILE\n  --check  sum up\n"},
      {"lines whose last has no line break", [] { LogLines("remove a: x\nremove \x1b[2Jb: y"); },
       "remove a: x\nremove \\x1b[2Jb: y\n"},
      {"no lines", [] { LogLines(""); }, ""},
  };
  for (const Case& c : cases) {
    std::string logged = Logged(c.write);
    EXPECT_EQ(logged, c.logged) << c.what;
    EXPECT_EQ(testsupport::ForgedLines(logged), "") << c.what;
  }
}

TEST(ErrorLog, TheLibrarysLinesGoOutAsTheCollectorsDo) {
  TakeLibraryLines();
  // As in the collector, where the server starts the library after.
  grpc_init();
  const int line = __LINE__ + 1;
  std::string logged = Logged([] { gpr_log(GPR_ERROR, "value=%s", kHostile); });
  EXPECT_EQ(logged,
            "grpc E error_log_test.cc:" + std::to_string(line) + ": value=" + kShown + "\n");
}

}  // namespace
}  // namespace devcollector
