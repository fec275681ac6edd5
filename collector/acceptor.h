// Taking the development collector's gRPC connections from its listeners.
//
// The collector accepts connections itself and hands each one to the gRPC
// server, rather than letting the library listen: the library's own accept
// loop gives up for good the first time the process runs out of descriptors,
// which a burst of idle connections can make happen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <grpcpp/server_builder.h>

#include "collector/connection_table.h"

namespace devcollector {

// How many descriptors the acceptor keeps free for the catalogue file and
// the library: a connection that would take one of them is closed at once.
constexpr int kSpareDescriptors = 16;

// How long the acceptor waits before it looks at the listeners again while
// descriptors are short or accept fails.
constexpr int kAcceptRetryMillis = 100;

// How long a gRPC connection may stand without beginning a call: a client
// begins its first call at once, and field-updater within milliseconds of
// connecting. The same as the time the library gives the start of HTTP/2.
constexpr std::chrono::seconds kFirstCallWithin{5};

// How often the acceptor looks for connections that have begun no call.
constexpr int kSweepMillis = 1000;

// The descriptors kept for the page's connections, beyond kSpareDescriptors:
// its 16 threads, and the connections waiting for them.
constexpr int kPageDescriptors = 64;

// How many gRPC connections may be shut down and not yet closed by the
// library before the acceptor waits for it: new connections wait in the
// listener's queue meanwhile, rather than take descriptors that the
// catalogue file needs. Under every abuse at once, with the serving thread
// busy with records of megabytes, the library closed them seconds late, and
// the descriptors ran out (Modify failed: "Too many open files").
constexpr size_t kMaxClosing = 64;

// The most gRPC connections held whatever the descriptor limit: each takes
// some 20 KB of the library's (870 that sent only the start of HTTP/2 took
// the collector from 16.5 to 33.2 MB), and a hard limit of a million would
// let a flood take 20 GB. As many as the record log remembers, far more
// than the services of a developer's machine or a CI runner.
constexpr size_t kMaxConnections = 4096;

// How many gRPC connections to hold with the descriptor limit `limit` when
// `in_use` descriptors are open already: what is left once the page, the
// spare ones and those being closed have theirs, at least 16 and at most
// kMaxConnections. With `ulimit -n 1024`, some 870.
size_t ConnectionCap(int limit, int in_use);
// The same for this process as it stands: its soft descriptor limit, and the
// descriptors open now.
size_t ConnectionCapNow();

// The bytes that the client of the TCP connection `fd` has sent, as the
// kernel counts them (ConnectionTable::Sent); 0 when it does not say.
uint64_t BytesReceived(int fd);

// Accepts the connections on `listeners` on a thread of its own and hands
// them to the server through `server`. When descriptors run short, the
// least busy gRPC connection is closed for each new one; when none is held,
// new connections are closed as they come, so the ones already held keep
// being served, and new ones are taken again as soon as descriptors are
// free.
// Each change between the two is logged on standard error. Each connection
// handed over is kept in `connections`, which says which to shut down (the
// library then closes them): those that begin no call within
// kFirstCallWithin, and the least busy once the cap is reached.
class Acceptor {
 public:
  Acceptor(std::vector<int> listeners, grpc::experimental::ExternalConnectionAcceptor* server,
           ConnectionTable* connections);
  ~Acceptor();  // stops, and closes the listeners
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Stops taking connections; those handed over stay with the server.
  void Stop();

 private:
  void Run();
  // Takes every waiting connection of `listener`. Returns 0, or the error
  // number of an accept that failed (for want of descriptors, mostly); it is
  // tried again after a pause.
  int AcceptAll(int listener);
  void Refuse(int fd);
  void Hand(int listener, int fd);
  // Shuts down the connections that began no call in time, every
  // kSweepMillis.
  void Sweep();
  // Logs how many connections the table had closed since the last time.
  void ReportClosed();

  std::vector<int> listeners_;
  grpc::experimental::ExternalConnectionAcceptor* server_;
  ConnectionTable* connections_;
  int wake_ = -1;         // an eventfd that Stop writes to
  int limit_ = 0;         // the descriptor limit
  bool short_ = false;    // refusing connections or failing to accept them
  bool behind_ = false;   // waiting for the library to close connections
  uint64_t refused_ = 0;  // connections closed since descriptors ran short
  ConnectionTable::Clock::time_point last_sweep_;
  uint64_t reported_idle_ = 0;      // of connections_->ClosedIdle()
  uint64_t reported_over_cap_ = 0;  // of connections_->ClosedOverCap()
  uint64_t reported_short_ = 0;     // of connections_->ClosedForDescriptors()
  std::thread thread_;
};

}  // namespace devcollector
