// The page's HTTP server: the page's own files, the kept records (a page of
// them, and the live ones as Server-Sent Events) and the catalogue view, on
// an address of its own. It only reads: the history, the use counts and the
// catalogue; nothing it is asked changes anything. Connections are taken,
// and their requests' heads read, by page_connections.h; each whole head is
// answered by the HTTP library (cpp-httplib) on one of kPageThreads, never
// by the thread that serves the Sorrelin calls, and a live stream reads the
// history every kLiveTick, so a page never holds a record back. Answers are
// written as they are made, a record at a time, and capped in bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collector/access.h"
#include "collector/listen_address.h"
#include "collector/page_connections.h"
#include "collector/record_history.h"
#include "collector/record_log.h"
#include "collector/service.h"

namespace devcollector {

// Requests answered at once; more wait for a thread (page_connections.h
// caps how many). A connection kept alive between requests holds none.
constexpr int kPageThreads = 16;

// Live streams open at once, in all and from one address: each holds a
// thread for as long as it lasts, and the rest of the threads stay for
// the other requests. One open page holds one.
constexpr int kMaxLiveStreams = 8;
constexpr int kMaxLiveStreamsPerPeer = 6;

// Pages of history looked for at once; more are answered 503. Each waits
// for its share of the budget of records looked at (page_server.cc) on a
// thread, and a loop of them held every thread that the live streams left.
constexpr int kMaxHistoryPages = 4;

// The most bytes of one page of history or of one live event: a record
// that would take it past this waits for the next page or tick. With
// kShownTextBytes a record takes at most some hundreds of kilobytes.
constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;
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

// Whether a request that a browser says came from another site (its
// Sec-Fetch-Site, "cross-site" or "same-site": another port is another
// site's page too) or whose Origin is not the page's own (`host`, its Host
// header) must be refused.
bool ForeignRequest(std::string_view sec_fetch_site, std::string_view origin,
                    std::string_view host);

// Writes each '?' of the request target at the start of `head` after the
// first one as "%3F". A browser sends a '?' typed into a query value as it
// is ("/?q=why?"), and the HTTP library refuses a target with two with 400;
// the value meant is the one with the '?'. A head without a whole request
// line is left as it is.
void EncodeInnerQuestionMarks(std::string* head);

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
             AccessRules access, PageLimits limits = PageLimits());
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

  class Http;  // the library's server, answering one request at a time

 private:
  void Route();
  // Counts a live stream from `peer`; false when there are as many as may
  // be (`*status`: 503 in all, 429 from the peer).
  bool OpenLive(const std::string& peer, int* status);
  void CloseLive(const std::string& peer);

  RecordHistory* history_;
  RecordLog* records_;
  SorrelinService* service_;
  AccessRules access_;
  std::string host_;
  std::string run_;  // the first part of each event's id: RUN.SEQ
  std::unique_ptr<Http> http_;
  std::unique_ptr<PageConnections> connections_;
  std::vector<int> listeners_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> live_streams_{0};   // open, not yet ended
  std::atomic<int> history_pages_{0};  // being looked for or written
  std::mutex live_mu_;
  std::map<std::string, int> live_by_peer_;  // under live_mu_
};

}  // namespace devcollector
