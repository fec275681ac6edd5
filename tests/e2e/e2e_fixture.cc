#include "tests/e2e/e2e_fixture.h"

namespace e2e {

const char kLogin[] =
    "package login\n"
    "\n"
    "type InfoLogin struct {\n"
    "\tUser string\n"
    "\tAge  int\n"
    "}\n";

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -host string\n"
         "    \tspecify host:port of sorrelin to update\n";
}

std::string Header(const std::string& host) {
  return "hhhh1 \nhhhh2 " + host + "\n";
}

std::string Settled(const std::string& out) {
  size_t first = out.find('\n');
  size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
  if (second == std::string::npos) return out;
  size_t end = out.find('\n', second + 1);
  if (end == std::string::npos) return out;
  std::string state = out.substr(second + 1, end - second - 1);
  if (state != "IDLE" && state != "CONNECTING") return out;
  return out.substr(0, second + 1) + "<opened>" + out.substr(end);
}

std::string PanicText(const std::string& err) {
  const std::string prefix = "panic: ";
  EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << err;
  size_t end = err.find('\n');
  EXPECT_NE(end, std::string::npos) << err;
  if (end == std::string::npos) return err;
  EXPECT_EQ(err.compare(end, 2, "\n\n"), 0) << "no blank line after the failure: " << err;
  EXPECT_GT(err.size(), end + 2) << "no trace: " << err;
  return err.substr(prefix.size(), end - prefix.size());
}

std::vector<std::string> CallsTo(const testsupport::H2Peer& collector) {
  std::vector<std::string> paths;
  for (const testsupport::PeerRequest& request : collector.Requests())
    paths.push_back(request.path);
  return paths;
}

testsupport::Result ToolTest::Tool(const std::vector<std::string>& args, int timeout_seconds) {
  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, "", timeout_seconds, dir_);
}

}  // namespace e2e
