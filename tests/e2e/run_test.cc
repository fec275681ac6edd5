// The run sequence end to end against the fake collector: the lines of a
// run, how each kind of failure stops it, and what the collector received.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sorrelin.pb.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/closed_address.h"
#include "tests/support/fake_collector.h"
#include "tests/support/h2_peer.h"

namespace e2e {
namespace {

using testsupport::FakeCollector;

// Paths in gRPC's "/package.Service/Method" form, compared as whole strings with what the fake
// collector recorded, in the order of the calls.
const char kGetFields[] = "/sorrelin.Sorrelin/GetFields";
const char kModify[] = "/sorrelin.Sorrelin/Modify";

// Each test runs against a fake collector that is already listening. A test sets the collector's
// replies or statuses and writes its files first, then calls Scan, which returns when the tool has
// ended; only then are the output, the exit status and the recorded calls compared.
class RunTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    collector_.Start();
    // Read after Start, because the address is that of the running server.
    host_ = collector_.Address();
  }

  // Passes whatever host_ holds at the time of the call, so a test points the tool elsewhere by
  // assigning host_ beforehand.
  testsupport::Result Scan(const std::vector<std::string>& paths) {
    std::vector<std::string> args{"-host", host_};
    args.insert(args.end(), paths.begin(), paths.end());
    return Tool(args);
  }

  // The lines up to the second state line of a run whose GetFields answered.
  std::string Answered() const { return Header(host_) + "<opened>\nREADY\n"; }

  FakeCollector collector_;
  // Goes both into the command line and into the expected header and failure texts, so the two
  // agree after a test changes it.
  std::string host_;
};

TEST_F(RunTest, FilesWithoutFieldsStillSendEmptyAdditions) {
  Write("a.go", "package a\n");
  Write("b.go", "// Package b.\npackage b\n\nfunc f() {}\n");
  // a.go is named twice on purpose: its text and map appear twice in the output, as repeated paths
  // are not merged.
  testsupport::Result r = Scan({"a.go", "b.go", "a.go"});
  // The tool puts one line feed of its own after a file's text. "package a\n" already ends in one,
  // hence the blank line before "map[]".
  EXPECT_EQ(Settled(r.out), Answered() +
                                "TEST package a\n\n"
                                "map[]\n"
                                "TEST // Package b.\npackage b\n\nfunc f() {}\n\n"
                                "map[]\n"
                                "TEST package a\n\n"
                                "map[]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // One Modify for the three files together, sent even though there is nothing to add.
  EXPECT_EQ(collector_.MethodsCalled(), (std::vector<std::string>{kGetFields, kModify}));
  // An empty Fields2Add is zero bytes on the wire.
  EXPECT_EQ(collector_.ModifyRequests(), std::vector<std::string>{""});
}

TEST_F(RunTest, FileTextIsWrittenUnchanged) {
  // A CRLF, multi-byte UTF-8, a control byte, a tab and trailing blank lines: any cleaning or
  // re-encoding of the text would show in the comparison.
  std::string text = "package a\r\n\n// \xe2\x80\x9c\xc3\xa9\x01\t\n\n\n";
  Write("a.go", text);
  testsupport::Result r = Scan({"a.go"});
  EXPECT_EQ(Settled(r.out), Answered() + "TEST " + text + "\nmap[]\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RunTest, UnreachableCollectorStopsAfterBothStateLinesBeforeAnyFile) {
  // The collector from SetUp keeps running, but this run does not go to it.
  host_ = testsupport::ClosedAddress();
  // Had the file been opened, the failure would be about it.
  testsupport::Result r = Scan({"missing.go"});
  EXPECT_EQ(Settled(r.out), Header(host_) + "<opened>\nTRANSIENT_FAILURE\n");
  EXPECT_EQ(PanicText(r.err),
            "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error "
            "while dialing dial tcp " +
                host_ + ": connect: connection refused\"");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, AddressThatCannotBeUsedStopsBeforeTheStateLines) {
  // The hex escape ends at 'h', which is no hex digit, so the host holds a single byte 0x01
  // between "local" and "host".
  host_ = "local\x01host:7113";
  testsupport::Result r = Scan({"missing.go"});
  // Compared without Settled: the output ends with the header, before the first state line.
  EXPECT_EQ(r.out, Header(host_));
  // A search with rfind from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(PanicText(r.err).rfind("invalid collector address", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nfield-updater stopped in opening the connection\n"), std::string::npos);
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, MissingFileAmongSeveralStopsAfterTheEarlierOnesAndSendsNothing) {
  Write("a.go", "package a\n");
  Write("b.go", "package b\n");
  Write("c.go", "package c\n");
  // The failure text must show this path as it was given, not shortened to missing.go. It is the
  // third argument, and files are counted from 1, hence "file 3 of 4".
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
  // a.go and b.go were already handled, yet no Modify went out: the additions are sent once, after
  // the last file.
  EXPECT_EQ(collector_.MethodsCalled(), std::vector<std::string>{kGetFields});
}

TEST_F(RunTest, DirectoryFailsAtReadBeforeItsTextLine) {
  Write("a.go", "package a\n");
  ASSERT_EQ(mkdir(Path("pkg").c_str(), 0755), 0);
  // A directory can be opened for reading; it is the read that fails. So the message says "read",
  // not "open", and no TEST line appears for pkg.
  testsupport::Result r = Scan({"a.go", "pkg"});
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\nmap[]\n");
  EXPECT_EQ(PanicText(r.err), "read pkg: is a directory");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(collector_.ModifyRequests().empty());
}

TEST_F(RunTest, FifoIsStoppedByTheSizeCheck) {
  // A FIFO reports a size of 0 whatever is in it, so the 10 bytes that the writer puts in cannot
  // match.
  ASSERT_EQ(mkfifo(Path("pipe.go").c_str(), 0600), 0);
  // The writer keeps the pipe open until the run is over, so the tool must
  // not wait for its end.
  std::atomic<bool> over{false};
  std::thread writer([&] {
    int fd = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
      // Without O_NONBLOCK this open would block until a reader came, and a tool that failed
      // before opening the file would leave the join below hanging. With it the open fails while
      // there is no reader, and the loop tries again for up to 60 seconds.
      fd = open(Path("pipe.go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) usleep(1000);  // no reader yet
    }
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "package a\n", 10), 10);
    while (!over) usleep(1000);
    close(fd);
  });
  testsupport::Result r = Scan({"pipe.go"});
  // Must come before the join, since the writer holds the pipe open until it sees this.
  over = true;
  writer.join();
  // The TEST line is there but no map: the text is written out before its length is checked.
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\n");
  EXPECT_EQ(PanicText(r.err), "file size (0) does not match src len (10)");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(collector_.ModifyRequests().empty());
}

TEST_F(RunTest, ProcFileIsStoppedByTheSizeCheck) {
  // Files under /proc report a size of 0 but have text to read. Here it describes the tool's own
  // process, so it differs from run to run.
  testsupport::Result r = Scan({"/proc/self/stat"});
  EXPECT_EQ(Settled(r.out).rfind(Answered() + "TEST ", 0), 0u) << r.out;
  // The expected length is worked out from the output: what follows "TEST ", less the line feed
  // that the tool adds. If 301 bytes follow, the text had 300.
  size_t length = Settled(r.out).size() - (Answered() + "TEST ").size() - 1;
  EXPECT_EQ(PanicText(r.err),
            "file size (0) does not match src len (" + std::to_string(length) + ")");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, SyntaxErrorStopsTheRunWithTheParsersMessage) {
  Write("a.go", "package a\n");
  Write("bad.go", "package\n");
  testsupport::Result r = Scan({"a.go", "bad.go"});
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\nmap[]\nTEST package\n\n");
  // "package\n" is 8 bytes, and the end of the file is placed after them on the same line: column
  // 9.
  EXPECT_EQ(PanicText(r.err), "bad.go:1:9: expected 'IDENT', found 'EOF'");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(collector_.ModifyRequests().empty());
}

TEST_F(RunTest, GetFieldsErrorFromTheCollector) {
  // Set after the collector has started, which is early enough: it is asked for only when the tool
  // makes its call.
  collector_.get_fields_status =
      grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "catalogue locked");
  testsupport::Result r = Scan({"missing.go"});
  // The second state line is still READY, because the connection is good and only the call is
  // refused.
  EXPECT_EQ(Settled(r.out), Answered());
  EXPECT_EQ(PanicText(r.err), "rpc error: code = PermissionDenied desc = catalogue locked");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(collector_.MethodsCalled(), std::vector<std::string>{kGetFields});
}

TEST_F(RunTest, ReplyThatCannotBeDecodedLeavesOnlyTheFailureOnStandardError) {
  // The byte 0xff occurs in no valid UTF-8 text, so the key is not a valid protobuf string.
  collector_.get_fields_reply = testsupport::EncodeCatalogue({{"ctx\xff", "String"}});
  testsupport::Result r = Scan({"missing.go"});
  EXPECT_EQ(Settled(r.out), Answered());
  // Compared whole, not through PanicText, so that an extra line, such as a parser's own log
  // message, fails the test.
  EXPECT_EQ(r.err,
            "panic: rpc error: code = Internal desc = grpc: the reply is not a valid "
            "sorrelin.Fields2Add message\n"
            "\n"
            "field-updater stopped in the GetFields call\n"
            "\tcollector: " +
                host_ + "\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, ModifyErrorFromTheCollector) {
  collector_.modify_status = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "read-only");
  Write("a.go", "package a\n");
  testsupport::Result r = Scan({"a.go"});
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\nmap[]\n");
  // By now every file has been handled, so the context gives their number instead of one file's
  // position and path.
  EXPECT_EQ(r.err,
            "panic: rpc error: code = FailedPrecondition desc = read-only\n"
            "\n"
            "field-updater stopped in the Modify call\n"
            "\tafter all 1 files\n"
            "\tcollector: " +
                host_ + "\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, ClosedStandardOutputIsKeptOnDevNull) {
  // Were descriptor 1 left free, the RPC layer's first descriptor would take
  // it and the diagnostic lines would go there. The FIFO holds the run in
  // its open, after GetFields, so that its descriptors can be looked at.
  ASSERT_EQ(mkfifo(Path("wait.go").c_str(), 0600), 0);
  // With sh -c, the first argument after the script is $0, here the tool. The exec replaces the
  // shell, so child.pid is the tool's own process and its descriptors can be found under /proc.
  testsupport::Child child =
      testsupport::Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&- <&-",
                          testsupport::Binary("field-updater"), "-host", host_, "wait.go"},
                         dir_);
  // Waits up to 30 seconds (3000 times 10 ms) for the call that comes before the file is opened.
  for (int i = 0; i < 3000 && collector_.GetFieldsCalls() == 0; ++i) usleep(10000);
  ASSERT_EQ(collector_.GetFieldsCalls(), 1);
  for (int fd : {0, 1}) {
    std::string link = "/proc/" + std::to_string(child.pid) + "/fd/" + std::to_string(fd);
    // readlink adds no terminator; the zeroed array and the byte held back from its size provide
    // one.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
    EXPECT_STREQ(target, "/dev/null") << link;
  }
  // A writer that closes at once: the file reads as empty.
  close(open(Path("wait.go").c_str(), O_WRONLY | O_CLOEXEC));
  testsupport::Result r = testsupport::Finish(child, 0);
  EXPECT_EQ(r.out, "");
  // An empty text agrees with the FIFO's size of 0, so this run passes the size check and reaches
  // the parser.
  EXPECT_EQ(PanicText(r.err), "wait.go:1:1: expected 'package', found 'EOF'");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, ClosedStandardErrorDoesNotChangeTheRun) {
  Write("a.go", "package a\n");
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                "exec \"$0\" \"$@\" 2>&-",
                                testsupport::Binary("field-updater"),
                                "-host",
                                host_,
                                "a.go",
                                "missing.go"};
  // missing.go makes the run fail when there is nowhere to write the failure. What is left to
  // check is standard output and the exit status.
  testsupport::Result r = testsupport::Run(argv, "", 60, dir_);
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\nmap[]\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(collector_.ModifyRequests().empty());
}

// A catalogue of one entry whose encoding is exactly `size` bytes.
std::string CatalogueOfSize(size_t size) {
  // A first guess that is too long by the size of the tags and lengths around the value.
  size_t length = size;
  for (;;) {
    std::string reply = testsupport::EncodeCatalogue({{"k", std::string(length, 's')}});
    if (reply.size() == size) return reply;
    // Takes off the excess and encodes again, since the length prefixes may shrink too. For
    // 4194304 the first encoding is 4194317 bytes, 13 too many; a value of 4194291 bytes then
    // gives the size exactly.
    length -= reply.size() - size;
  }
}

TEST_F(RunTest, ReplyOfExactlyTheLimitIsTaken) {
  // 4 MiB, the largest reply accepted: the limit itself is included, and one byte more fails in
  // the next test.
  collector_.get_fields_reply = CatalogueOfSize(4194304);
  Write("a.go", "package a\n");
  testsupport::Result r = Scan({"a.go"});
  EXPECT_EQ(Settled(r.out), Answered() + "TEST package a\n\nmap[]\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RunTest, ReplyOverTheLimitFails) {
  collector_.get_fields_reply = CatalogueOfSize(4194305);
  testsupport::Result r = Scan({"missing.go"});
  EXPECT_EQ(Settled(r.out), Answered());
  EXPECT_EQ(PanicText(r.err),
            "rpc error: code = ResourceExhausted desc = grpc: received message larger than max "
            "(4194305 vs. 4194304)");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(collector_.ModifyRequests().empty());
}

// A Go file with one record type, so that the field table has entries.
const char kRecords[] =
    "package a\n"
    "\n"
    "type InfoLogin struct {\n"
    "\tUser  string\n"
    "\tAge   int\n"
    "\tError error\n"
    "}\n";

sorrelin::Fields2Add Decoded(const std::string& bytes) {
  sorrelin::Fields2Add message;
  // A failed parse is recorded but does not end the test; the caller goes on with whatever was
  // decoded.
  EXPECT_TRUE(message.ParseFromString(bytes));
  return message;
}

// A length-delimited field of a message: tag, one-byte length, bytes.
std::string BytesField(int number, const std::string& bytes) {
  // Wire type 2 in the low three bits: field 1 gives 0x0a, field 9 gives 0x4a. Tag and length are
  // single bytes, so the number may be at most 15 and the bytes at most 127.
  return std::string(1, static_cast<char>(number << 3 | 2)) +
         std::string(1, static_cast<char>(bytes.size())) + bytes;
}

TEST_F(RunTest, FieldsTheSchemaLacksAreSkipped) {
  // Unknown fields of every wire type around the entries, and one inside an
  // entry (field 7 of ctxage).
  std::string ctxage = BytesField(1, "ctxage") + "\x38\x01" + BytesField(2, "Int");
  // 0x10 0x05 is field 2 as a varint, and 0x1d is field 3 as a fixed 32-bit value, its four bytes
  // following. The two real entries stand on either side, so a decoder that stopped at an unknown
  // field would lose ctxuser.
  collector_.get_fields_reply = "\x10\x05" + BytesField(1, ctxage) + BytesField(9, "xyz") +
                                std::string("\x1d\x01\x02\x03\x04", 5) +
                                testsupport::EncodeCatalogue({{"ctxuser", "String"}});
  Write("a.go", kRecords);
  testsupport::Result r = Scan({"a.go"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Must end the test on failure, because the first request is indexed next.
  ASSERT_EQ(collector_.ModifyRequests().size(), 1u);
  auto sent = Decoded(collector_.ModifyRequests()[0]).fields();
  // Only the field that neither catalogue entry covers.
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.count("ctxerror"), 1u);
  EXPECT_EQ(sent.count("ctxuser"), 0u);
  EXPECT_EQ(sent.count("ctxage"), 0u);
}

TEST_F(RunTest, CatalogueEntryOrderDoesNotMatter) {
  // keyid and other match nothing in a.go and must not turn up in the request. "INT" for an int
  // field is no disagreement, as the run has to succeed.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"ctxuser", "String"}, {"keyid", "String"}, {"ctxage", "INT"}, {"other", "Bool"}};
  Write("a.go", kRecords);
  std::vector<std::string> outs;
  std::vector<std::string> sent;
  for (int order = 0; order < 2; ++order) {
    // A new collector for each order, so that each has one Modify to look at; its reply is set
    // before it starts.
    FakeCollector collector;
    collector.get_fields_reply = testsupport::EncodeCatalogue(entries);
    collector.Start();
    host_ = collector.Address();
    testsupport::Result r = Scan({"a.go"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The header holds the address, which may differ between the two collectors, so it is cut off
    // before the outputs are compared.
    outs.push_back(Settled(r.out).substr(Header(host_).size()));
    ASSERT_EQ(collector.ModifyRequests().size(), 1u);
    auto fields = Decoded(collector.ModifyRequests()[0]).fields();
    EXPECT_EQ(fields.size(), 1u);
    // The Go type error is sent as String. A missing key would be inserted here with an empty
    // value and fail the comparison.
    EXPECT_EQ(fields["ctxerror"], "String");
    // The second pass gets the same entries from last to first.
    std::reverse(entries.begin(), entries.end());
  }
  // Both outputs exist here, since a failed ASSERT in the loop leaves the test.
  EXPECT_EQ(outs[0], outs[1]);
}

}  // namespace
}  // namespace e2e
