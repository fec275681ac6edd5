// What only the tool's process shows of a run: the bytes of standard error
// when it stops (the failure, a blank line, the trace, and nothing else),
// text from outside in them escaped, and standard streams that were closed
// when it started.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"
#include "tests/support/texts.h"

namespace e2e {
namespace {

using testsupport::PeerReply;
using testsupport::PeerRequest;

class StandardStreams : public ToolTest {
 protected:
  // Starts the collector, which answers GetFields with `catalogue`.
  void Serve(const std::string& catalogue = "") {
    collector_.answer = [catalogue](const PeerRequest&) { return PeerReply::Message(catalogue); };
    ASSERT_TRUE(collector_.Start());
    host_ = collector_.Address();
  }

  testsupport::Result Scan(const std::vector<std::string>& paths) {
    std::vector<std::string> args{"-host", host_};
    args.insert(args.end(), paths.begin(), paths.end());
    return Tool(args);
  }

  // The lines up to the second state line of a run whose GetFields answered.
  std::string Answered() const { return Header(host_) + "<opened>\nREADY\n"; }

  testsupport::H2Peer collector_;
  std::string host_;
};

TEST_F(StandardStreams, MissingFileAmongSeveralStopsAfterTheEarlierOnesAndSendsNothing) {
  Serve();
  Write("a.go", "package a\n");
  Write("b.go", "package b\n");
  Write("c.go", "package c\n");
  testsupport::Result r = Scan({"a.go", "b.go", "sub/../missing.go", "c.go"});
  EXPECT_EQ(Settled(r.out), Answered() +
                                "TEST package a\n\nmap[]\n"
                                "TEST package b\n\nmap[]\n");
  EXPECT_EQ(r.err,
            "panic: open sub/../missing.go: no such file or directory\n"
            "\n"
            "field-updater stopped in opening the file\n"
            "\tfile 3 of 4: sub/../missing.go\n"
            "\tcollector: " +
                host_ + "\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(CallsTo(collector_), std::vector<std::string>{kGetFields});
}

TEST_F(StandardStreams, ReplyThatCannotBeDecodedLeavesOnlyTheFailureOnStandardError) {
  Serve(testsupport::EncodeCatalogue({{"ctx\xff", "String"}}));
  testsupport::Result r = Scan({"missing.go"});
  EXPECT_EQ(Settled(r.out), Answered());
  EXPECT_EQ(r.err,
            "panic: rpc error: code = Internal desc = grpc: the reply is not a valid "
            "sorrelin.Fields2Add message\n"
            "\n"
            "field-updater stopped in the GetFields call\n"
            "\tcollector: " +
                host_ + "\n");
  EXPECT_EQ(r.status, 2);
}

// A line of its own for a CI runner, a terminal title and its bell.
const char kHostile[] = "\n::error file=main.go,line=1::forged\n\x1b]0;owned\x07";
const char kHostileShown[] = "\\n::error file=main.go,line=1::forged\\n\\x1b]0;owned\\a";

TEST_F(StandardStreams, CollectorMessageIsShownEscaped) {
  // Percent-encoded on the wire, as gRPC sends it; a C1 control and a byte
  // that is not UTF-8 besides.
  collector_.answer = [](const PeerRequest&) {
    return PeerReply::Failure(2, std::string("no") + kHostile +
                                     "\xc2\x9b"
                                     "31m\xff");
  };
  ASSERT_TRUE(collector_.Start());
  host_ = collector_.Address();
  testsupport::Result r = Scan({"a.go"});
  EXPECT_EQ(Settled(r.out), Answered());
  EXPECT_EQ(r.err, "panic: rpc error: code = Unknown desc = no" + std::string(kHostileShown) +
                       "\\u009b31m\\xff\n"
                       "\n"
                       "field-updater stopped in the GetFields call\n"
                       "\tcollector: " +
                       host_ + "\n");
  EXPECT_EQ(testsupport::ForgedLines(r.err), "");
  EXPECT_EQ(r.status, 2);
}

TEST_F(StandardStreams, PathIsShownEscapedInTheFailureAndTheTrace) {
  Serve();
  std::string path = std::string("a") + kHostile + ".go";
  std::string shown = std::string("a") + kHostileShown + ".go";
  testsupport::Result r = Scan({path});
  EXPECT_EQ(Settled(r.out), Answered());
  EXPECT_EQ(r.err, "panic: open " + shown +
                       ": no such file or directory\n"
                       "\n"
                       "field-updater stopped in opening the file\n"
                       "\tfile 1 of 1: " +
                       shown +
                       "\n"
                       "\tcollector: " +
                       host_ + "\n");
  EXPECT_EQ(testsupport::ForgedLines(r.err), "");
  EXPECT_EQ(r.status, 2);
}

TEST_F(StandardStreams, CollectorAddressIsShownEscapedInTheTrace) {
  std::string host = std::string("a") + kHostile + ":1";
  testsupport::Result r = Tool({"-host", host, "a.go"});
  EXPECT_EQ(r.err, "panic: invalid collector address \"a" + std::string(kHostileShown) +
                       ":1\": control character 0x0A at byte offset 1\n"
                       "\n"
                       "field-updater stopped in opening the connection\n"
                       "\tcollector: a" +
                       kHostileShown + ":1\n");
  EXPECT_EQ(testsupport::ForgedLines(r.err), "");
  EXPECT_EQ(r.status, 2);
}

TEST_F(StandardStreams, ClosedStandardOutputIsKeptOnDevNull) {
  // Were descriptor 1 left free, the RPC layer's first descriptor would take
  // it and the diagnostic lines would go there. The FIFO holds the run in
  // its open, after GetFields, so that its descriptors can be looked at.
  Serve();
  ASSERT_EQ(mkfifo(Path("wait.go").c_str(), 0600), 0);
  testsupport::Child child =
      testsupport::Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&- <&-",
                          testsupport::Binary("field-updater"), "-host", host_, "wait.go"},
                         dir_);
  for (int i = 0; i < 3000 && collector_.Requests().empty(); ++i) usleep(10000);
  ASSERT_EQ(CallsTo(collector_), std::vector<std::string>{kGetFields});
  for (int fd : {0, 1}) {
    std::string link = "/proc/" + std::to_string(child.pid) + "/fd/" + std::to_string(fd);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
    EXPECT_STREQ(target, "/dev/null") << link;
  }
  // A writer that closes at once: the file reads as empty.
  close(open(Path("wait.go").c_str(), O_WRONLY | O_CLOEXEC));
  testsupport::Result r = testsupport::Finish(child, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(PanicText(r.err), "wait.go:1:1: expected 'package', found 'EOF'");
  EXPECT_EQ(r.status, 2);
}

TEST_F(StandardStreams, ClosedStandardErrorDoesNotChangeTheRun) {
  Serve();
  Write("a.go", "package a\n");
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                "exec \"$0\" \"$@\" 2>&-",
                                testsupport::Binary("field-updater"),
                                "-host",
                                host_,
                                "a.go",
                                "missing.go"};
  testsupport::Result r = testsupport::Run(argv, "", 60, dir_);
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\nmap[]\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(CallsTo(collector_), std::vector<std::string>{kGetFields});
}

}  // namespace
}  // namespace e2e
