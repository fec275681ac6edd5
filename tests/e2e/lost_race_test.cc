// Two runs against one development collector that disagree on a field's
// type: the one that registers it first wins, and the other fails, whether
// it came after (the catalogue has the field when it fetches it) or between
// its GetFields and its Modify (the collector keeps the first type and its
// reply says so).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/peers/collector_process.h"
#include "tests/support/subprocess.h"

namespace e2e {
namespace {

const char kDepthInt[] = "package a\n\ntype InfoJob struct {\n\tQueueDepth int\n}\n";
const char kDepthString[] = "package b\n\ntype InfoJob struct {\n\tQueueDepth string\n}\n";

class LostRace : public ToolTest {
 protected:
  // Starts the development collector on an empty catalogue of its own.
  void Serve(const std::string& catalogue) {
    Write(catalogue, "{}");
    std::string problem = peers::StartCollector(
        peers::CollectorKind::kDev,
        {"--listen", "127.0.0.1:0", "--ui", "off", "--catalogue", Path(catalogue)},
        Path(catalogue + ".log"), collector_);
    ASSERT_EQ(problem, "");
  }

  std::string Text(const std::string& name) {
    std::ifstream file(Path(name), std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
  }

  // Starts the tool over `file` with its standard output to `out` and its
  // standard error to the file `err_name`.
  pid_t StartTool(const std::string& file, int out, const std::string& err_name) {
    int err = open(Path(err_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(err, 0);
    pid_t pid =
        testsupport::Spawn({program_, "-host", collector_.address, file}, dir_, -1, out, err);
    close(err);
    return pid;
  }

  peers::CollectorProcess collector_;
};

// The largest pipe buffer that the tool can raise its standard output to.
size_t PipeMaxSize() {
  std::ifstream limit("/proc/sys/fs/pipe-max-size");
  size_t size = 1 << 20;
  limit >> size;
  return size;
}

// The loser is held between its GetFields and its Modify: its standard
// output is a pipe that the test reads only once the winner has ended, and
// its file's text line is larger than any pipe buffer, so it waits on the
// pipe after GetFields and before Modify (the lines go out before Modify).
TEST_F(LostRace, RunThatLosesBetweenGetFieldsAndModifyFails) {
  Serve("catalogue.json");
  std::string padding = "// " + std::string(2 * PipeMaxSize() + 65536, 'x') + "\n";
  Write("int.go", kDepthInt + padding);
  Write("string.go", kDepthString);

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t loser = StartTool("int.go", out[1], "loser.err");
  close(out[1]);
  ASSERT_TRUE(peers::WaitForCall(collector_, "GetFields", 60));

  testsupport::Result winner = Tool({"-host", collector_.address, "string.go"});
  EXPECT_EQ(winner.status, 0) << winner.err;

  // Now the loser goes on to its Modify.
  char buffer[65536];
  size_t lines = 0;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ASSERT_EQ(errno, EINTR);
      continue;
    }
    lines += static_cast<size_t>(n);
  }
  close(out[0]);
  int status = testsupport::WaitFor(loser, 60);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_GT(lines, padding.size());
  std::string err = Text("loser.err");
  EXPECT_EQ(PanicText(err),
            "the collector kept another type for CtxQueueDepth: ctxqueuedepth is String there, "
            "declared int at int.go:4:2");
  EXPECT_NE(err.find("field-updater stopped in the Modify reply\n"), std::string::npos) << err;
  EXPECT_NE(err.find("; stopped after Modify: the other 0 fields sent are registered\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(Text("catalogue.json"), "{\n  \"ctxqueuedepth\": \"String\"\n}\n");
}

// Started together, in whichever order the collector takes them: exactly
// one ends with status 0, and the other names the field and the type that
// the collector kept, which is the winner's.
TEST_F(LostRace, OfTwoRunsStartedTogetherExactlyOnePasses) {
  Write("int.go", kDepthInt);
  Write("string.go", kDepthString);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string catalogue = "catalogue" + std::to_string(round) + ".json";
    Serve(catalogue);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    pid_t with_int = StartTool("int.go", null, "int.err");
    pid_t with_string = StartTool("string.go", null, "string.err");
    close(null);
    int int_status = testsupport::WaitFor(with_int, 60);
    int string_status = testsupport::WaitFor(with_string, 60);
    ASSERT_TRUE(WIFEXITED(int_status) && WIFEXITED(string_status));
    int_status = WEXITSTATUS(int_status);
    string_status = WEXITSTATUS(string_status);
    ASSERT_EQ((int_status == 0) + (string_status == 0), 1) << int_status << " " << string_status;
    bool int_won = int_status == 0;
    EXPECT_EQ(int_won ? string_status : int_status, 2);
    std::string kept = int_won ? "Int" : "String";
    std::string err = Text(int_won ? "string.err" : "int.err");
    EXPECT_NE(err.find("CtxQueueDepth"), std::string::npos) << err;
    EXPECT_NE(err.find(kept), std::string::npos) << err;
    EXPECT_EQ(Text(int_won ? "int.err" : "string.err"), "");
    EXPECT_EQ(Text(catalogue), "{\n  \"ctxqueuedepth\": \"" + kept + "\"\n}\n");
    peers::StopCollector(collector_);
  }
}

}  // namespace
}  // namespace e2e
