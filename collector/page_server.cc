#include "collector/page_server.h"
#include "base/text_case.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <httplib.h>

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

// How long an idle connection is kept for the browser's next request: a
// connection holds one of the kPageThreads while it waits.
constexpr time_t kKeepAliveSeconds = 2;

// The most kept records one request for history decodes, so that a long
// history answers at once; the page asks again from where it stopped.
constexpr size_t kMaxRecordsScanned = 50000;

// How long a browser waits before it opens a live stream again.
constexpr int kRetryMillis = 1000;

std::string JsonText(const PageJson& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SetJson(httplib::Response& res, const PageJson& json) {
  res.set_content(JsonText(json), "application/json; charset=utf-8");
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
  if (text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *seq = value;
  return true;
}

std::string Param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : "";
}

// What one live stream has sent so far; counted in `*open` while it lasts.
struct LiveStream {
  explicit LiveStream(std::atomic<int>* open) : open(open) { ++*open; }
  ~LiveStream() { --*open; }
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  std::atomic<int>* open;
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

bool AllowedHost(std::string_view host, std::string_view page_host) {
  // "name:port", "[v6]:port", or either without the port.
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    name = name.substr(1, close - 1);
  } else {
    size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) name = name.substr(0, colon);
  }
  std::string lower = base::LowerAscii(name);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower.empty()) return false;
  return lower == base::LowerAscii(page_host) || IsLoopbackName(lower);
}

PageServer::PageServer(RecordHistory* history, RecordLog* records, SorrelinService* service,
                       AccessRules access)
    : history_(history),
      records_(records),
      service_(service),
      access_(std::move(access)),
      run_(RunName()),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kPageThreads); };
  // The page sends no body: a request that does is cut off at once.
  server_->set_payload_max_length(4096);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  Route();
}

PageServer::~PageServer() {
  Stop();
}

bool PageServer::Listen(const ListenAddress& address, int* port, std::string* error) {
  host_ = address.host;
  errno = 0;
  int bound = address.port == 0
                  ? server_->bind_to_any_port(address.host)
                  : (server_->bind_to_port(address.host, address.port) ? address.port : -1);
  if (bound <= 0) {
    *error = errno != 0 ? std::strerror(errno) : "the address cannot be bound";
    return false;
  }
  *port = bound;
  return true;
}

void PageServer::Start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the server runs would be lost, and the thread never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PageServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (!thread_.joinable()) return;
  // Streams that end by themselves end whole; the rest are cut.
  for (int i = 0; i < 50 && live_streams_.load() > 0; ++i)
    std::this_thread::sleep_for(kLiveTick / 10);
  server_->stop();
  thread_.join();
}

void PageServer::Route() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    std::string host = req.get_header_value("Host");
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
    server_->Get(std::string(file.path), [&file](const httplib::Request&, httplib::Response& res) {
      res.set_content(file.body.data(), file.body.size(), std::string(file.type).c_str());
    });
  }

  // A page of kept records, newest first, from before `before` (the newest
  // when not given).
  server_->Get("/api/records", [this](const httplib::Request& req, httplib::Response& res) {
    RecordFilter filter;
    std::string error;
    RecordHistory::Extent extent = history_->Now();
    uint64_t before = 0, limit = 0;
    if (!ParseFilter(req.params, &filter, &error)) return Refuse(res, 400, error);
    if (!ParseSeq(Param(req, "before"), extent.last + 1, &before))
      return Refuse(res, 400, "before must be a record's number");
    if (!ParseSeq(Param(req, "limit"), 200, &limit) || limit == 0)
      return Refuse(res, 400, "limit must be a number of records");
    limit = std::min<uint64_t>(limit, kMaxRecordsSent);
    PageJson records = PageJson::array();
    uint64_t next = before;  // where an older page begins
    size_t scanned = 0;
    while (records.size() < limit && scanned < kMaxRecordsScanned) {
      std::vector<KeptRecord> batch = history_->Before(next, 1000);
      if (batch.empty()) break;
      for (const KeptRecord& kept : batch) {
        next = kept->Seq();
        ++scanned;
        PageJson json;
        if (RecordForPage(*kept, filter, &json)) records.push_back(std::move(json));
        if (records.size() >= limit || scanned >= kMaxRecordsScanned) break;
      }
    }
    extent = history_->Now();
    SetJson(res, {{"records", std::move(records)},
                  {"run", run_},
                  {"next", next},
                  {"more", next > extent.first},
                  {"first", extent.first},
                  {"last", extent.last}});
  });

  // The records that come after `after` (or the Last-Event-ID of a browser
  // that opens the stream again), as they come.
  server_->Get("/api/live", [this](const httplib::Request& req, httplib::Response& res) {
    auto stream = std::make_shared<LiveStream>(&live_streams_);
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
          PageJson records = PageJson::array();
          for (const KeptRecord& kept : batch) {
            PageJson json;
            if (RecordForPage(*kept, stream->filter, &json)) records.push_back(std::move(json));
          }
          stream->after = batch.back()->Seq();
          RecordHistory::Extent extent = history_->Now();
          std::string event = "id: " + run_ + "." + std::to_string(stream->after) +
                              "\nevent: records\ndata: " +
                              JsonText({{"records", std::move(records)},
                                        {"missed", missed},
                                        {"first", extent.first},
                                        {"last", extent.last}}) +
                              "\n\n";
          if (!sink.write(event.data(), event.size())) return false;
          // At most one batch a tick, whatever comes: a stream that falls
          // further behind than the history keeps is told what it missed.
          std::this_thread::sleep_for(kLiveTick);
          return true;
        });
  });

  server_->Get("/api/catalogue", [this](const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<const CatalogueState> catalogue;
    std::string error;
    bool read = service_->CurrentCatalogue(&catalogue, &error);
    FieldUses uses = records_->Uses();
    SetJson(res, CatalogueForPage(read ? &catalogue->fields : nullptr, service_->CataloguePath(),
                                  error, uses));
  });

  // How many records came and how many are kept.
  server_->Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    RecordHistory::Extent extent = history_->Now();
    SetJson(res, {{"first", extent.first}, {"last", extent.last}, {"bytes", extent.bytes}});
  });
}

}  // namespace devcollector
