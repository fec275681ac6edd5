// The tool against a collector that misbehaves, and in a hostile
// environment: what reaches standard error and the exit status.
#include <gtest/gtest.h>

#include "base/sanitizers.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/h2_peer.h"

namespace e2e {
namespace {

using testsupport::H2Peer;
using testsupport::PeerReply;
using testsupport::PeerRequest;

class TransportTest : public ToolTest {
 protected:
  // Runs `prefix` (a command that ends by running the tool, such as env or
  // sh -c) with the tool's arguments against the peer.
  testsupport::Result RunWith(const std::vector<std::string>& prefix, H2Peer& peer) {
    std::vector<std::string> argv = prefix;
    for (const std::string& arg :
         {program_, std::string("-host"), peer.Address(), std::string("a.go")})
      argv.push_back(arg);
    return testsupport::Run(argv, "", 60, dir_);
  }

  const std::string kFile = "package a\n\ntype InfoA struct{ N int }\n";
};

TEST_F(TransportTest, ACollectorThatIsNotGrpcGivesOnlyThePanicOnStandardError) {
  Write("a.go", kFile);
  H2Peer peer;
  peer.answer = [](const PeerRequest&) {
    PeerReply reply;
    reply.headers = {{":status", "500"}, {"content-type", "text/html"}};
    reply.data = "<html><body>Internal Server Error</body></html>";
    reply.end_with_data = true;
    return reply;
  };
  ASSERT_TRUE(peer.Start());
  testsupport::Result r = Tool({"-host", peer.Address(), "a.go"});
  EXPECT_EQ(Settled(r.out), Header(peer.Address()) + "<opened>\nREADY\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "panic: rpc error: code = Unknown desc = Internal Server Error: HTTP status code 500; "
            "transport: received the unexpected content-type \"text/html\"");
  EXPECT_EQ(PanicText(r.err).size() + 7, r.err.find('\n'));
  EXPECT_EQ(r.status, 2);
}

TEST_F(TransportTest, LibraryVariablesInTheEnvironmentChangeNothing) {
  Write("a.go", kFile);
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  testsupport::Result r = RunWith(
      {"/usr/bin/env", "GRPC_TRACE=all", "GRPC_VERBOSITY=DEBUG", "http_proxy=http://127.0.0.1:9",
       "https_proxy=http://127.0.0.1:9", "GRPC_DNS_RESOLVER=ares"},
      peer);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(peer.Requests().size(), 2u);
}

TEST_F(TransportTest, FewDescriptorsGiveAFailureNotAnAbort) {
  if (base::kAddressSanitizer) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // Standard input, output and error take three, the socket and the file
  // one each; the loader needs one for a moment before the tool starts.
  Write("a.go", kFile);
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  struct Case {
    int limit;
    std::string failure;  // what follows "panic: ", or "" for a run that goes through
  };
  const Case cases[] = {
      {4, "open a.go: too many open files"},
      {5, ""},
  };
  for (const Case& c : cases) {
    // Descriptors that the test runner left open are closed first.
    std::string script = "for n in 3 4 5 6 7 8 9; do eval \"exec $n>&-\"; done; ulimit -n " +
                         std::to_string(c.limit) + " && exec \"$@\"";
    testsupport::Result r = RunWith({"/bin/sh", "-c", script, "sh"}, peer);
    if (c.failure.empty()) {
      EXPECT_EQ(r.err, "") << c.limit;
      EXPECT_EQ(r.status, 0) << c.limit;
    } else {
      EXPECT_EQ(PanicText(r.err), c.failure) << c.limit;
      EXPECT_EQ(r.status, 2) << c.limit;
    }
  }
}

}  // namespace
}  // namespace e2e
