// The page's HTTP server: the page's own files, the kept records (a page of
// them, and the live ones as Server-Sent Events) and the catalogue view, on
// an address of its own. It only reads: the history, the use counts and the
// catalogue; nothing it is asked changes anything. Requests are taken by
// the library's threads (cpp-httplib: one thread a connection, from a pool
// of kPageThreads), never by the thread that serves the Sorrelin calls, and
// a live stream reads the history every kLiveTick, so a page never holds a
// record back.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "collector/access.h"
#include "collector/listener.h"
#include "collector/record_history.h"
#include "collector/record_log.h"
#include "collector/service.h"

namespace httplib {
class Server;
}

namespace devcollector {

// Connections served at once; one more waits for a thread. Each open page
// holds one for its live stream, and a browser opens at most six to one
// address, each holding a thread while it is kept alive.
constexpr int kPageThreads = 16;

// How often a live stream looks for new records: often enough that a
// person sees them come, seldom enough to cost the collector nothing.
constexpr std::chrono::milliseconds kLiveTick{100};

// The most records a live stream looks at in a tick (and so, with
// kLiveTick, 20,000 a second, far more than a person reads), and the most a
// page of history holds. The page keeps fewer rows than that; a stream that
// falls further behind than the history keeps is told how many it missed.
constexpr size_t kMaxRecordsSent = 2000;

// Whether `host` (a name or an address, without brackets) is a loopback
// name: localhost and the names under it, 127.0.0.0/8, ::1.
bool IsLoopbackName(std::string_view host);

// Whether a request whose Host header is `host` may be answered by the page
// at `page_host` (a name or an address, without brackets): the page's own
// host, or a loopback name (localhost and names under it, 127.0.0.0/8,
// ::1), whatever the port. Anything else is another name that resolved to
// this address, as DNS rebinding makes a browser do, and is refused.
bool AllowedHost(std::string_view host, std::string_view page_host);

class PageServer {
 public:
  // Answers the writers of `access` only: the page shows every record.
  PageServer(RecordHistory* history, RecordLog* records, SorrelinService* service,
             AccessRules access);
  ~PageServer();  // Stop()
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listens on `address` (port 0: one the system picks) and sets `*port`.
  // Returns false and sets `*error` when it cannot.
  bool Listen(const ListenAddress& address, int* port, std::string* error);

  // Serves, on threads of its own, until Stop().
  void Start();

  // Ends the live streams (each within a tick; a browser takes that end for
  // a stream to open again later), closes the connections and waits for
  // the threads.
  void Stop();

 private:
  void Route();

  RecordHistory* history_;
  RecordLog* records_;
  SorrelinService* service_;
  AccessRules access_;
  std::string host_;
  std::string run_;  // the first part of each event's id: RUN.SEQ
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> live_streams_{0};  // open, not yet ended
  std::thread thread_;
};

}  // namespace devcollector
