/*
 * Runs a collector as a child process, with its standard output on a pipe and its standard error
 * in a log file. StartCollector fills in the process and log path that the other functions work
 * from, and takes the first output line as the address. ServedCalls parses the whole log anew on
 * each call, and WaitForCall polls it. StopCollector resets the pid and the descriptor, so the
 * destructor does nothing after an explicit stop.
 */
#include "tests/peers/collector_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace peers {

namespace {

constexpr int kStartSeconds = 30;
constexpr int kStopSeconds = 10;

std::string ProgramOf(CollectorKind kind) {
  return testsupport::Binary(kind == CollectorKind::kDev ? "sorrelin-devcollector"
                                                         : "go-collector");
}

// What a log line after the client's address says, as ServedCalls writes
// it; "" for a line that is not about a call.
std::string CallOf(const std::string& what) {
  for (const char* method : {"GetFields", "Modify"}) {
    std::string name = method;
    if (what.rfind(name + " failed", 0) == 0) return name + " failed";
    if (what.rfind(name + ": ", 0) != 0) continue;
    if (name == "GetFields") return name;
    // "Modify: N fields" (go-collector) or "Modify: A added, B already
    // present" (the development collector): the fields asked for.
    std::istringstream numbers(what.substr(name.size() + 2));
    // "Modify: 3 fields" reads 3 and "fields", so present stays 0; "Modify: 2 added, 1 already
    // present" reads 2 and "added,", then 1. Both give "Modify 3".
    long added = 0, present = 0;
    std::string word;
    numbers >> added >> word;
    if (word == "added,") numbers >> present;
    return name + " " + std::to_string(added + present);
  }
  return "";
}

}  // namespace

CollectorProcess::~CollectorProcess() {
  StopCollector(*this);
}

std::string StartCollector(CollectorKind kind, const std::vector<std::string>& args,
                           const std::string& log_path, CollectorProcess& collector) {
  std::string program = ProgramOf(kind);
  if (access(program.c_str(), X_OK) != 0) {
    if (kind == CollectorKind::kGo) {
      return program +
             " is missing: it is built when Go (golang-go) and protoc-gen-go "
             "(protoc-gen-go-1-3) are installed; scripts/setup installs them, then build again";
    }
    return program + " is missing: build it first";
  }
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int out[2];
  if (log < 0 || pipe2(out, O_CLOEXEC) != 0) {
    if (log >= 0) close(log);
    return "cannot make the collector's log or output: " + log_path;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  collector.pid = testsupport::Spawn(argv, "", -1, out[1], log);
  // With the parent's copy of the write end gone, the collector's exit ends the pipe, so the read
  // below can see the end instead of waiting out its time.
  close(out[1]);
  close(log);
  collector.out = out[0];
  collector.log_path = log_path;

  testsupport::Child child;
  child.pid = collector.pid;
  child.out = collector.out;
  collector.address = testsupport::ReadLine(child, kStartSeconds);
  // ReadLine works on the copy in child, so the descriptor is taken back from there for
  // StopCollector to close.
  collector.out = child.out;
  if (collector.address.rfind("127.0.0.1:", 0) != 0) {
    StopCollector(collector);
    return program + " gave no address (\"" + collector.address +
           "\"); its standard error: " + testsupport::ReadFile(log_path);
  }
  return "";
}

void StopCollector(CollectorProcess& collector) {
  // A pid of -1 must not get to kill, which would then signal every process the user may signal.
  if (collector.pid > 0) {
    kill(collector.pid, SIGTERM);
    testsupport::WaitFor(collector.pid, kStopSeconds);
    collector.pid = -1;
  }
  if (collector.out >= 0) close(collector.out);
  collector.out = -1;
}

std::vector<std::string> ServedCalls(const CollectorProcess& collector) {
  std::vector<std::string> calls;
  std::map<std::string, int> connections;
  std::istringstream log(testsupport::ReadFile(collector.log_path));
  std::string line;
  while (std::getline(log, line)) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string call = CallOf(line.substr(blank + 1));
    if (call.empty()) continue;
    // The new number is computed before the insertion, so the first address gets 1 and the second
    // 2. For a known address emplace changes nothing and returns its entry: calls from A, B and A
    // again are numbered 1, 2, 1.
    auto [known, added] = connections.emplace(line.substr(0, blank), connections.size() + 1);
    calls.push_back(std::to_string(known->second) + ": " + call);
  }
  return calls;
}

bool WaitForCall(const CollectorProcess& collector, const std::string& method,
                 int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    for (const std::string& call : ServedCalls(collector)) {
      // A failed call counts too: "Modify" is found in "1: Modify failed" as well as in "1: Modify
      // 3".
      if (call.find(": " + method) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace peers
