// A collector that a test runs as a process of its own: the development
// collector (a gRPC C++ server) or go-collector (a grpc-go server). Both
// write the address they listen on as their first line on standard output
// and log each call that reaches them as one line on standard error, which
// goes to a file that the test reads while the collector runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace peers {

enum class CollectorKind { kDev, kGo };

struct CollectorProcess {
  CollectorProcess() = default;
  ~CollectorProcess();  // stops the collector
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  pid_t pid = -1;
  int out = -1;          // read end of its standard output, kept open while it runs
  std::string address;   // 127.0.0.1:PORT
  std::string log_path;  // its standard error
};

// Starts the collector of `kind` with `args` after the program's name, its
// log at `log_path`, and waits for its address. Returns "" when it serves,
// else what went wrong (a program that is missing or stopped at once).
std::string StartCollector(CollectorKind kind, const std::vector<std::string>& args,
                           const std::string& log_path, CollectorProcess& collector);

// Stops the collector with SIGTERM, or SIGKILL after 10 s, and reaps it.
// Nothing happens when it is not running.
void StopCollector(CollectorProcess& collector);

// The calls that reached the collector so far, in order, from its log:
// "N: GetFields" or "N: Modify M", where N numbers the client connections
// in the order they first made a call and M is the number of fields the
// Modify asked for; a call the collector failed while reading its request
// is "N: GetFields failed" or "N: Modify failed".
std::vector<std::string> ServedCalls(const CollectorProcess& collector);

// Waits up to `timeout_seconds` until a call to `method` has reached the
// collector; whether one did.
bool WaitForCall(const CollectorProcess& collector, const std::string& method, int timeout_seconds);

}  // namespace peers
