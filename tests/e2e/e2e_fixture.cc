/*
 * Builds the texts that the end-to-end tests expect and brings the tool's real output into a
 * comparable form. A test runs the tool through the fixture, passes standard output through
 * Settled to hide the one line that depends on timing, and compares it with a text that begins
 * with Header. Standard error of a stopped run goes through PanicText, which checks its form and
 * returns the message.
 */
#include "tests/e2e/e2e_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  // The guard matters because adding 1 to npos would wrap to 0 and search from the start again.
  size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
  if (second == std::string::npos) return out;
  size_t end = out.find('\n', second + 1);
  if (end == std::string::npos) return out;
  std::string state = out.substr(second + 1, end - second - 1);
  // Other text is left alone, so output such as `No args` on the third line still compares
  // exactly.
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
  // For `panic: boom` the newline is at 11 and the prefix is 7 long, which leaves the 4 characters
  // of `boom`.
  return err.substr(prefix.size(), end - prefix.size());
}

std::string ClosedAddress() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound but never listening: connections to it are refused.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The port was bound as 0, so the number the system chose has to be read back.
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string text = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The socket stays open for the rest of the test program, so that the
  // port is not handed to anyone else meanwhile.
  return text;
}

testsupport::Result ToolTest::Tool(const std::vector<std::string>& args, int timeout_seconds) {
  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, "", timeout_seconds, dir_);
}

}  // namespace e2e
