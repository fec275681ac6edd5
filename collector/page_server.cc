#include "collector/page_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <httplib.h>

#include "base/host_port.h"
#include "base/number.h"
#include "base/text_case.h"
#include "collector/listener.h"
#include "collector/page_files.h"
#include "collector/page_view.h"

namespace devcollector {

namespace {

// What every answer carries: nothing but the page's own files may run or
// be loaded, a reply is never taken for another type than it says, no page
// of another site may frame this one, and no address is passed on.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What every answer carries, those of the library's own (400, 414) and of
// the connections' (408, 429, 431, 503) too.
const httplib::Headers kPageHeaders = {{"Content-Security-Policy", kContentSecurityPolicy},
                                       {"X-Content-Type-Options", "nosniff"},
                                       {"Referrer-Policy", "no-referrer"},
                                       {"Cache-Control", "no-store"}};

// How many bytes of an answer are gathered before they are sent: one
// write (and one chunk) a record would cost a system call each.
constexpr size_t kSendBytes = 64 * 1024;

// The most kept records one request for history decodes, so that a long
// history answers at once; the page asks again from where it stopped.
constexpr size_t kMaxRecordsScanned = 50000;

// How many kept records the pages of history look at in a second, in all:
// a page that asks for more waits its turn. Four clients looping on a page
// of 2,000 records that none matched looked at 160,000 a second and took
// TgLog on two cores from 28,700 records a second to 22,100, with the
// threads at the lowest priority; a person's page looks at 200 at a time.
constexpr double kScannedPerSecond = 40000;

// The time that looking at `count` records takes from the budget, which
// every page of history shares: returns once the budget allows it, or the
// page stops.
void WaitForBudget(size_t count, const std::atomic<bool>& stopping) {
  static std::mutex mu;
  static std::chrono::steady_clock::time_point free_at;  // when the budget is free
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto now = std::chrono::steady_clock::now();
    start = std::max(now, free_at);
    free_at =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(count) / kScannedPerSecond));
  }
  while (!stopping.load() && std::chrono::steady_clock::now() < start)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        start - std::chrono::steady_clock::now(), kLiveTick));
}

// How long a browser waits before it opens a live stream again.
constexpr int kRetryMillis = 1000;

std::string JsonText(const PageJson& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An answer's bytes on their way to the library's sink, gathered to
// kSendBytes; false once the peer is gone.
class AnswerWriter {
 public:
  explicit AnswerWriter(httplib::DataSink* sink) : sink_(sink) {}

  bool Write(std::string_view text) {
    buffer_.append(text);
    written_ += text.size();
    return buffer_.size() < kSendBytes || Flush();
  }
  bool Flush() {
    if (buffer_.empty()) return true;
    bool ok = sink_->write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  size_t Written() const { return written_; }

 private:
  httplib::DataSink* sink_;
  std::string buffer_;
  size_t written_ = 0;
};

// `json` as it is sent: an object or an array a member at a time, each
// member that is itself an object or array the same way, and the rest
// whole. The text is never built whole.
bool WriteJson(AnswerWriter& out, const PageJson& json, int depth = 0) {
  if (depth > 2 || !(json.is_object() || json.is_array())) return out.Write(JsonText(json));
  bool object = json.is_object();
  if (!out.Write(object ? "{" : "[")) return false;
  bool first = true;
  for (auto member = json.begin(); member != json.end(); ++member) {
    if (!first && !out.Write(",")) return false;
    first = false;
    if (object && !out.Write(JsonText(member.key()) + ":")) return false;
    if (!WriteJson(out, member.value(), depth + 1)) return false;
  }
  return out.Write(object ? "}" : "]");
}

// Answers `json`, written as it is sent.
void SetJson(httplib::Response& res, PageJson json) {
  auto shared = std::make_shared<PageJson>(std::move(json));
  res.set_chunked_content_provider("application/json; charset=utf-8",
                                   [shared](size_t, httplib::DataSink& sink) {
                                     AnswerWriter out(&sink);
                                     if (!WriteJson(out, *shared) || !out.Flush()) return false;
                                     sink.done();
                                     return true;
                                   });
}

void Refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A decimal sequence number, or `otherwise` when `text` is empty; false for
// anything else.
bool ParseSeq(const std::string& text, uint64_t otherwise, uint64_t* seq) {
  if (text.empty()) {
    *seq = otherwise;
    return true;
  }
  return base::ParseDecimal(text, 0, UINT64_MAX, seq);
}

std::string Param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : "";
}

// A connection as the library reads and writes it.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(PageConnection* connection) : connection_(connection) {}

  bool is_readable() const override { return connection_->Readable(); }
  bool is_writable() const override { return connection_->Writable(); }
  ssize_t read(char* ptr, size_t size) override { return connection_->Read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override {
    long n = connection_->Write(ptr, size);
    // The library takes 0 for a write to try again at once; a socket that
    // took nothing in io_time is a reader that stopped reading.
    return n == 0 ? -1 : n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(getpeername, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(getsockname, &ip, &port);
  }
  socket_t socket() const override { return connection_->Fd(); }

 private:
  void Address(int (*name)(int, sockaddr*, socklen_t*), std::string* ip, int* port) const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    *port = 0;
    if (name(connection_->Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
    if (address.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      *port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      *port = ntohs(v6->sin6_port);
    }
    *ip = text;
  }

  PageConnection* connection_;
};

// What one live stream has sent so far; `closed` runs once it has ended.
struct LiveStream {
  explicit LiveStream(std::function<void()> closed) : closed(std::move(closed)) {}
  ~LiveStream() { closed(); }
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  std::function<void()> closed;
  uint64_t after = 0;  // the last record it has considered
  RecordFilter filter;
  bool begun = false;
  bool other_run = false;  // opened again after a record of an earlier run
};

// "" when the client of `req` is a writer of `access`, else why not. Its
// user is that of the client's socket, which the kernel tells from the
// connection's two ends.
std::string ReaderRefusal(const httplib::Request& req, const AccessRules& access) {
  Endpoint peer, local;
  PeerOwner owner;
  if (!ParseEndpoint(req.remote_addr, req.remote_port, &peer) ||
      !ParseEndpoint(req.local_addr, req.local_port, &local)) {
    owner.why = "the connection's addresses are not known";
  } else {
    owner = OwnerOfPeer(peer, local, true);
  }
  return WriterRefusal(access, owner, "read this page");
}

// A name for this run of the collector, told apart from the runs before it
// on the same address.
std::string RunName() {
  std::random_device random;
  uint64_t value = (uint64_t{random()} << 32) | random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

bool IsLoopbackName(std::string_view host) {
  std::string lower = base::LowerAscii(host);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower == "localhost" ||
      (lower.size() > 10 && lower.compare(lower.size() - 10, 10, ".localhost") == 0))
    return true;
  in_addr v4;
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool ForeignRequest(std::string_view sec_fetch_site, std::string_view origin,
                    std::string_view host) {
  std::string site = base::LowerAscii(sec_fetch_site);
  if (site == "cross-site" || site == "same-site") return true;
  if (origin.empty()) return false;
  // The page's own origin is http:// and its Host; "null" and any other
  // are a page of somewhere else.
  return base::LowerAscii(origin) != "http://" + base::LowerAscii(host);
}

bool AllowedHost(std::string_view host, std::string_view page_host) {
  // "name:port", "[v6]:port", or either without the port.
  base::HostPort split;
  if (!base::SplitHostPort(host, &split)) return false;
  std::string_view name = split.host;
  std::string lower = base::LowerAscii(name);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower.empty()) return false;
  return lower == base::LowerAscii(page_host) || IsLoopbackName(lower);
}

void EncodeInnerQuestionMarks(std::string* head) {
  size_t line_end = head->find('\n');
  if (line_end == std::string::npos) return;
  // "METHOD target HTTP/1.1": the target is between the first blank and
  // the last one.
  std::string_view line = std::string_view(*head).substr(0, line_end);
  size_t target = line.find(' ');
  size_t version = line.rfind(' ');
  if (target == std::string_view::npos || version <= target) return;
  size_t query = line.substr(0, version).find('?', target);
  if (query == std::string_view::npos) return;
  size_t inner = line.substr(0, version).find('?', query + 1);
  if (inner == std::string_view::npos) return;
  std::string rewritten(line.substr(0, inner));
  for (char c : line.substr(inner, version - inner)) {
    if (c == '?') {
      rewritten += "%3F";
    } else {
      rewritten += c;
    }
  }
  head->replace(0, version, rewritten);
}

class PageServer::Http : public httplib::Server {
 public:
  // The library takes a server without a listening socket for one that is
  // stopping, and ends every answer written by a provider before its first
  // byte. The connections are page_connections.h's, and the library never
  // uses this value as a socket; Stopping() puts it back.
  Http() { svr_sock_ = 0; }
  void Stopping() { svr_sock_ = INVALID_SOCKET; }

  // Reads one request from `stream` and answers it. Returns false when
  // the connection is to close: it did, or the answer could not be sent,
  // or `*closed` says the request asked for it.
  bool AnswerOne(httplib::Stream& stream, bool close, bool* closed) {
    return process_request(stream, close, *closed, nullptr);
  }
};

PageServer::PageServer(RecordHistory* history, RecordLog* records, SorrelinService* service,
                       AccessRules access, PageLimits limits)
    : history_(history),
      records_(records),
      service_(service),
      access_(std::move(access)),
      run_(RunName()),
      http_(std::make_unique<Http>()) {
  // The page sends no body: a request that does is cut off at once.
  http_->set_payload_max_length(4096);
  http_->set_default_headers(kPageHeaders);
  http_->set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits.head_time).count());
  std::string headers;
  for (const auto& [name, value] : kPageHeaders) headers += name + ": " + value + "\r\n";
  connections_ = std::make_unique<PageConnections>(
      limits, std::move(headers), [this](PageConnection& connection) {
        EncodeInnerQuestionMarks(&connection.Buffer());
        ConnectionStream stream(&connection);
        bool closed = false;
        bool stopping = stopping_.load();
        return http_->AnswerOne(stream, stopping, &closed) && !closed && !stopping;
      });
  Route();
}

PageServer::~PageServer() {
  Stop();
  for (int fd : listeners_) close(fd);
}

bool PageServer::Listen(const ListenAddress& address, int* port, std::string* error) {
  host_ = address.host;
  return OpenListeners(address, &listeners_, port, error);
}

void PageServer::Start() {
  started_ = true;
  connections_->Start(std::move(listeners_));
  listeners_.clear();
}

void PageServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (!started_) return;
  // Streams that end by themselves end whole; the rest are cut.
  for (int i = 0; i < 50 && live_streams_.load() > 0; ++i)
    std::this_thread::sleep_for(kLiveTick / 10);
  http_->Stopping();
  connections_->Stop();
}

bool PageServer::OpenLive(const std::string& peer, int* status) {
  std::lock_guard<std::mutex> lock(live_mu_);
  int& from_peer = live_by_peer_[peer];
  if (live_streams_.load() >= kMaxLiveStreams || from_peer >= kMaxLiveStreamsPerPeer) {
    *status = live_streams_.load() >= kMaxLiveStreams ? 503 : 429;
    if (from_peer == 0) live_by_peer_.erase(peer);
    return false;
  }
  ++from_peer;
  ++live_streams_;
  return true;
}

void PageServer::CloseLive(const std::string& peer) {
  std::lock_guard<std::mutex> lock(live_mu_);
  --live_streams_;
  if (--live_by_peer_[peer] <= 0) live_by_peer_.erase(peer);
}

void PageServer::Route() {
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    // First, and before any work: a page of another site may make a
    // browser send requests here, and only reading the answers is kept
    // from it.
    if (ForeignRequest(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Origin"),
                       host)) {
      Refuse(res, 403, "This page answers its own pages only, not those of another site.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!AllowedHost(host, host_)) {
      Refuse(res, 403,
             "This page answers to its own address and to loopback names only, not to \"" + host +
                 "\".");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (std::string refusal = ReaderRefusal(req, access_); !refusal.empty()) {
      Refuse(res, 403, "This page is not yours to read: " + refusal + ".");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      Refuse(res, 405, "The page only reads: " + req.method + " is not taken.");
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  for (size_t i = 0; i < kPageFileCount; ++i) {
    const PageFile& file = kPageFiles[i];
    http_->Get(std::string(file.path), [&file](const httplib::Request&, httplib::Response& res) {
      res.set_content(file.body.data(), file.body.size(), std::string(file.type).c_str());
    });
  }

  // A page of kept records, newest first, from before `before` (the newest
  // when not given), written a record at a time as they are found.
  http_->Get("/api/records", [this](const httplib::Request& req, httplib::Response& res) {
    auto filter = std::make_shared<RecordFilter>();
    std::string error;
    RecordHistory::Extent extent = history_->Now();
    uint64_t before = 0, limit = 0;
    if (!ParseFilter(req.params, filter.get(), &error)) return Refuse(res, 400, error);
    if (!ParseSeq(Param(req, "before"), extent.last + 1, &before))
      return Refuse(res, 400, "before must be a record's number");
    if (!ParseSeq(Param(req, "limit"), 200, &limit) || limit == 0)
      return Refuse(res, 400, "limit must be a number of records");
    limit = std::min<uint64_t>(limit, kMaxRecordsSent);
    if (++history_pages_ > kMaxHistoryPages) {
      --history_pages_;
      return Refuse(res, 503, "The page is looking for as many records as it may; try again.");
    }
    // Counted until the answer has gone, or failed: the provider goes then.
    auto counted = std::shared_ptr<void>(nullptr, [this](void*) { --history_pages_; });
    res.set_chunked_content_provider(
        "application/json; charset=utf-8", [this, filter, before, limit, last = extent.last,
                                            counted](size_t, httplib::DataSink& sink) {
          AnswerWriter out(&sink);
          if (!out.Write("{\"records\":[")) return false;
          uint64_t sent = 0;
          uint64_t next = before;  // where an older page begins
          size_t scanned = 0;
          bool full = false;
          while (sent < limit && scanned < kMaxRecordsScanned && !full) {
            std::vector<KeptRecord> batch = history_->Before(next, 1000);
            if (batch.empty()) break;
            WaitForBudget(batch.size(), stopping_);
            for (const KeptRecord& kept : batch) {
              PageJson json;
              if (RecordForPage(*kept, *filter, &json)) {
                std::string text = JsonText(json);
                // The first record goes whatever its size; the one that
                // would pass the cap begins the next page.
                if (sent > 0 && out.Written() + text.size() > kMaxAnswerBytes) {
                  full = true;
                  break;
                }
                if (!out.Write(sent > 0 ? "," : "") || !out.Write(text)) return false;
                ++sent;
              }
              next = kept->Seq();
              ++scanned;
              if (sent >= limit || scanned >= kMaxRecordsScanned) break;
            }
          }
          // "last" as it was when `before` was taken from it: the page's
          // live view goes on after it, and a record that came while the
          // page was written, after `before`, is one it has not shown.
          RecordHistory::Extent now = history_->Now();
          if (!out.Write("],\"run\":" + JsonText(run_) + ",\"next\":" + std::to_string(next) +
                         ",\"more\":" + (next > now.first ? "true" : "false") + ",\"first\":" +
                         std::to_string(now.first) + ",\"last\":" + std::to_string(last) + "}") ||
              !out.Flush())
            return false;
          sink.done();
          return true;
        });
  });

  // One text of a kept record whole, as text: what a list gives of it
  // was cut.
  http_->Get("/api/value", [this](const httplib::Request& req, httplib::Response& res) {
    uint64_t seq = 0;
    if (!ParseSeq(Param(req, "seq"), 0, &seq) || seq == 0)
      return Refuse(res, 400, "seq must be a record's number");
    std::vector<KeptRecord> kept = history_->After(seq - 1, 1);
    if (kept.empty() || kept.front()->Seq() != seq)
      return Refuse(res, 404, "Record " + std::to_string(seq) + " is no longer kept.");
    auto text = std::make_shared<std::string>();
    if (!RecordPart(*kept.front(), Param(req, "part"), text.get()))
      return Refuse(res, 404, "Record " + std::to_string(seq) + " has no such part.");
    kept.clear();
    res.set_content_provider(text->size(), "text/plain; charset=utf-8",
                             [text](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(text->data() + offset,
                                                 std::min(length, kSendBytes));
                             });
  });

  // The records that come after `after` (or the Last-Event-ID of a browser
  // that opens the stream again), as they come.
  http_->Get("/api/live", [this](const httplib::Request& req, httplib::Response& res) {
    int status = 0;
    std::string peer = req.remote_addr;
    if (!OpenLive(peer, &status)) {
      return Refuse(res, status,
                    status == 503 ? "As many live views are open as the page keeps; try again."
                                  : "This address has as many live views open as it may.");
    }
    auto stream = std::make_shared<LiveStream>([this, peer] { CloseLive(peer); });
    std::string error;
    if (!ParseFilter(req.params, &stream->filter, &error)) return Refuse(res, 400, error);
    // A stream opened again says the last record it had as RUN.SEQ: a
    // page of a collector that ran before on the same address (another
    // run), whose numbers are not ours, starts again.
    std::string after = Param(req, "after");
    if (req.has_param("run") && Param(req, "run") != run_) {
      stream->other_run = true;  // the page's records came from another run
      after = "0";
    }
    if (req.has_header("Last-Event-ID")) {
      std::string last = req.get_header_value("Last-Event-ID");
      size_t dot = last.find('.');
      if (dot == std::string::npos || last.substr(0, dot) != run_) {
        stream->other_run = true;
        after = "0";
      } else {
        after = last.substr(dot + 1);
      }
    }
    if (!ParseSeq(after, history_->Now().last, &stream->after))
      return Refuse(res, 400, "after must be a record's number");
    if (stream->after > history_->Now().last) {
      stream->other_run = true;  // a page that had more records than this run
      stream->after = 0;
    }
    res.set_chunked_content_provider(
        "text/event-stream", [this, stream](size_t, httplib::DataSink& sink) {
          if (!stream->begun) {
            stream->begun = true;
            // The id at once, so that a stream cut before its first record
            // is opened again after the right one, of the right run.
            std::string retry = "retry: " + std::to_string(kRetryMillis) + "\nid: " + run_ + "." +
                                std::to_string(stream->after) + "\n\n";
            if (stream->other_run) retry += "event: restart\ndata: {}\n\n";
            if (!sink.write(retry.data(), retry.size())) return false;
            if (stream->other_run) {
              sink.done();  // the page shows the new run from its start
              return true;
            }
          }
          if (stopping_.load()) {
            sink.done();
            return true;
          }
          std::vector<KeptRecord> batch = history_->After(stream->after, kMaxRecordsSent);
          if (batch.empty()) {
            std::this_thread::sleep_for(kLiveTick);
            // A comment, which the page ignores: the write fails once the
            // page has gone (closed, or moved to other filters), and its
            // thread is free within two ticks rather than at the next record.
            return sink.write(":\n\n", 3);
          }
          uint64_t missed = batch.front()->Seq() - stream->after - 1;
          AnswerWriter out(&sink);
          if (!out.Write("event: records\ndata: {\"records\":[")) return false;
          size_t sent = 0;
          for (const KeptRecord& kept : batch) {
            PageJson json;
            if (RecordForPage(*kept, stream->filter, &json)) {
              std::string text = JsonText(json);
              // What would pass the cap comes at the next tick.
              if (sent > 0 && out.Written() + text.size() > kMaxAnswerBytes) break;
              if (!out.Write(sent > 0 ? "," : "") || !out.Write(text)) return false;
              ++sent;
            }
            stream->after = kept->Seq();
          }
          batch.clear();
          RecordHistory::Extent extent = history_->Now();
          // The id after the data: an event takes its fields in any order,
          // and it is known only now.
          if (!out.Write("],\"missed\":" + std::to_string(missed) + ",\"first\":" +
                         std::to_string(extent.first) + ",\"last\":" + std::to_string(extent.last) +
                         "}\nid: " + run_ + "." + std::to_string(stream->after) + "\n\n") ||
              !out.Flush())
            return false;
          // At most one batch a tick, whatever comes: a stream that falls
          // further behind than the history keeps is told what it missed.
          std::this_thread::sleep_for(kLiveTick);
          return true;
        });
  });

  http_->Get("/api/catalogue", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const CatalogueState> catalogue;
    std::string error;
    bool read = service_->CurrentCatalogue(&catalogue, &error);
    FieldUses uses = records_->Uses();
    SetJson(res, CatalogueForPage(read ? &catalogue->fields : nullptr, service_->CataloguePath(),
                                  error, uses, Param(req, "name")));
  });

  // How many records came and how many are kept.
  http_->Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    RecordHistory::Extent extent = history_->Now();
    SetJson(res, {{"first", extent.first}, {"last", extent.last}, {"bytes", extent.bytes}});
  });
}

}  // namespace devcollector
