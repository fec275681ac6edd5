// sorrelin-devcollector: a development collector that serves the Sorrelin
// service over plaintext gRPC from a JSON catalogue file.
//
//   sorrelin-devcollector [--listen HOST:PORT] [--ui HOST:PORT|off]
//                         [--history-records N] [--history-mib N]
//                         [--log-format human|json] [--check]
//                         [--check-interval SECONDS] [--writers USER,...]
//                         [--writer-group GROUP,...] [--others records|none]
//                         --catalogue FILE | --from HOST:PORT
//
// With --from it starts from the catalogue of the collector at HOST:PORT,
// fetched once with GetFields and kept in a private folder of its own,
// which goes when it stops: runs against it change nothing there, as a
// pull request's check wants.
//
// It listens on 127.0.0.1:7113 unless --listen names another address; any
// host is accepted, and listening beyond loopback exposes the catalogue to
// the network without any security, so that is the user's choice to make.
// With port 0 the system picks a free port. The first line on standard
// output is the address it listens on, and each log record that TgLog and
// Valve bring is a line after it; GetFields, Modify and each Valve stream
// are logged on standard error, and with --check a summary of the fields
// that the catalogue lacks or that disagree with it every few seconds and at
// the end. The page (--ui) shows the records and the catalogue in a browser;
// its address is said on standard error. SIGTERM or SIGINT stops it
// cleanly.
//
// Exit status: 0 after a stop by signal or -h; 2 for a bad command line,
// including a catalogue path that ends at something other than a regular
// file; 1 when the catalogue cannot be read or is too large to serve, or an
// address cannot be listened on; 3 when the --from collector cannot be
// reached or does not give its catalogue.
//
// Its threads, and what each of them touches, are listed in
// docs/collector.md, with the page's HTTP interface.
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/number.h"
#include "base/quote.h"
#include "collector/acceptor.h"
#include "collector/access.h"
#include "collector/catalogue.h"
#include "collector/catalogue_source.h"
#include "collector/catalogue_writer.h"
#include "collector/error_log.h"
#include "collector/line_writer.h"
#include "collector/listener.h"
#include "collector/page_server.h"
#include "collector/record_history.h"
#include "collector/record_log.h"
#include "collector/service.h"
#include "collector/serving.h"
#include "proto/limits.h"

namespace {

const char kUsage[] =
    "usage: %s [--listen HOST:PORT] [--ui HOST:PORT|off] [--history-records N]\n"
    "       [--history-mib N] [--log-format human|json] [--check]\n"
    "       [--check-interval SECONDS] [--writers USER,...] [--writer-group GROUP,...]\n"
    "       [--others records|none] --catalogue FILE | --from HOST:PORT\n"
    "  --listen HOST:PORT        address to serve on (default 127.0.0.1:7113; port 0 picks one)\n"
    "  --ui HOST:PORT|off        the page's address (default: loopback, the --listen port + 1,\n"
    "                            or a port the system picks when that is 0)\n"
    "  --history-records N       records the page keeps (default 100000)\n"
    "  --history-mib N           memory they may take, in MiB (default 256)\n"
    "  --catalogue FILE          JSON object of field names to type names (created when missing)\n"
    "  --from HOST:PORT          start from that collector's catalogue, fetched once, kept in\n"
    "                            a private folder of its own and never written back\n"
    "  --log-format human|json   how log records are shown on standard output (default human)\n"
    "  --check                   sum up on standard error the fields that the catalogue lacks\n"
    "                            or that disagree with it, every few seconds and at the end\n"
    "  --check-interval SECONDS  how often (default 10)\n"
    "  --writers USER,...        users who may change the catalogue and read the page, besides\n"
    "                            the one who started the collector and root\n"
    "  --writer-group GROUP,...  the members of these groups may too\n"
    "  --others records|none     what other local users may do: send records and read the\n"
    "                            catalogue (records, the default), or nothing (none)\n";

// How long a new connection has to send the start of HTTP/2 before it is
// closed; a client sends it at once.
constexpr int kHandshakeTimeoutMillis = 5000;

// The streams one gRPC connection may have open at once: HTTP/2's usual
// figure, far more than a service's client opens.
constexpr int kMaxStreamsPerConnection = 100;

// The longest time between two check summaries: a day.
constexpr int kMaxCheckInterval = 86400;

// The page's history: a working day of a developer's service (one that
// logs a few records a second, with bursts), and a bound on the memory
// that a service sending large records can make it take: 100,000 records
// of 2.6 KB, the size of a record with a query or a stack trace in it.
constexpr long kDefaultHistoryRecords = 100000;
constexpr long kDefaultHistoryMib = 256;
constexpr long kMaxHistoryRecords = 100000000;
constexpr long kMaxHistoryMib = 1 << 20;

// How long the records still waiting are given to reach standard output at
// the end, when its reader has stopped taking them.
constexpr std::chrono::seconds kOutputPatience{5};

struct Options {
  std::string listen = "127.0.0.1:7113";
  std::string catalogue;
  std::string from;  // the collector whose catalogue this one starts from
  std::string log_format = "human";
  bool check = false;
  std::string check_interval = "10";
  std::string ui;  // empty: the default
  std::string history_records = std::to_string(kDefaultHistoryRecords);
  std::string history_mib = std::to_string(kDefaultHistoryMib);
  std::string writers;
  std::string writer_groups;
  std::string others = "records";
};

// A whole number from `low` to `high`, decimal digits only.
bool ParseNumber(const std::string& text, long low, long high, long* number) {
  uint64_t value = 0;
  if (!base::ParseDecimal(text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), &value))
    return false;
  *number = static_cast<long>(value);
  return true;
}

// "1" to kMaxCheckInterval, decimal digits only.
bool ParseInterval(const std::string& text, int* seconds) {
  uint64_t value = 0;
  if (!base::ParseDecimal(text, 1, kMaxCheckInterval, &value)) return false;
  *seconds = static_cast<int>(value);
  return true;
}

int UsageError(const char* program, const std::string& message) {
  devcollector::Log("sorrelin-devcollector: " + message);
  std::string name = base::EscapeControls(program);
  std::vector<char> usage(sizeof kUsage + 4 * name.size());
  std::snprintf(usage.data(), usage.size(), kUsage, name.c_str());
  devcollector::LogLines(usage.data());
  return 2;
}

// A failure at start: its line on standard error, and `status`.
int StartFailure(const std::string& message, int status) {
  devcollector::Log("sorrelin-devcollector: " + message);
  return status;
}

// The copy of another collector's catalogue (--from): its folder, removed
// with everything in it when the collector ends, however it ends its start.
struct CopyFolder {
  std::string folder;  // empty: there is none
  ~CopyFolder() {
    std::string error;
    if (!folder.empty() && !devcollector::RemoveCopy(folder, &error))
      devcollector::Log("sorrelin-devcollector: " + error);
  }
};

// 0 when `catalogue`, from `origin`, fits a GetFields reply; else the exit
// status, the failure reported.
int CheckReplySize(const std::string& origin, const devcollector::FieldTypes& catalogue) {
  size_t size = devcollector::ReplySize(catalogue);
  if (size <= sorrelin::kMaxReplyBytes) return 0;
  return StartFailure(origin + ": the catalogue takes " + sorrelin::ReplyTooLargeText(size), 1);
}

// Accepts "--name value" and "--name=value" (one or two dashes). Returns 0 to
// go on, or the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg, value;
    bool has_value = false;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "-h" || name == "--help" || name == "-help") {
      std::fprintf(stdout, kUsage, argv[0]);
      return -1;
    }
    if (name == "--check" || name == "-check") {
      if (has_value) return UsageError(argv[0], name + " takes no value");
      options->check = true;
      continue;
    }
    std::string* target = nullptr;
    if (name == "--listen" || name == "-listen") target = &options->listen;
    if (name == "--catalogue" || name == "-catalogue") target = &options->catalogue;
    if (name == "--from" || name == "-from") target = &options->from;
    if (name == "--log-format" || name == "-log-format") target = &options->log_format;
    if (name == "--check-interval" || name == "-check-interval") target = &options->check_interval;
    if (name == "--ui" || name == "-ui") target = &options->ui;
    if (name == "--history-records" || name == "-history-records")
      target = &options->history_records;
    if (name == "--history-mib" || name == "-history-mib") target = &options->history_mib;
    if (name == "--writers" || name == "-writers") target = &options->writers;
    if (name == "--writer-group" || name == "-writer-group") target = &options->writer_groups;
    if (name == "--others" || name == "-others") target = &options->others;
    if (target == nullptr) return UsageError(argv[0], "unknown argument " + arg);
    if (!has_value) {
      if (i + 1 >= argc) return UsageError(argv[0], name + " needs a value");
      value = argv[++i];
    }
    *target = value;
  }
  if (!options->from.empty() && !options->catalogue.empty()) {
    return UsageError(argv[0],
                      "--from and --catalogue exclude each other: a copy is kept in a folder of "
                      "its own");
  }
  if (options->catalogue.empty() && options->from.empty())
    return UsageError(argv[0], "--catalogue FILE is required");
  return 0;
}

// "127.0.0.1:0" with port 43117 -> "127.0.0.1:43117"; "[::1]:0" -> "[::1]:43117".
std::string BoundAddress(const std::string& listen, int port) {
  size_t colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
  return host + ":" + std::to_string(port);
}

// The page's address when --ui does not give one: on loopback (the --listen
// host when that is a loopback name, else 127.0.0.1), at the port after the
// --listen port, or at one that the system picks when that is 0 (as in
// tests, which run many collectors at once).
devcollector::ListenAddress DefaultPageAddress(const devcollector::ListenAddress& listen) {
  devcollector::ListenAddress page;
  page.host = devcollector::IsLoopbackName(listen.host) ? listen.host : "127.0.0.1";
  page.port = listen.port == 0 || listen.port == 65535 ? 0 : static_cast<uint16_t>(listen.port + 1);
  return page;
}

std::string PageUrl(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// Idle connections each hold a descriptor; take all that the hard limit
// allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// What the command line asks for, its values read and checked.
struct Settings {
  devcollector::ListenAddress listen;
  devcollector::LogFormat format = devcollector::LogFormat::kHuman;
  int check_interval = 0;
  bool page_on = true;
  devcollector::ListenAddress page_address;
  long history_records = 0;
  long history_mib = 0;
  devcollector::AccessRules access = devcollector::OwnerOnly();
};

// The values of `options` in `*settings`. Returns 0, or the exit status of
// a value that cannot be used, which it has reported.
int ReadSettings(const char* program, const Options& options, Settings* settings) {
  std::string error;
  if (!devcollector::ParseListenAddress(options.listen, &settings->listen, &error))
    return UsageError(program, "--listen " + error);
  if (options.log_format == "human") {
    settings->format = devcollector::LogFormat::kHuman;
  } else if (options.log_format == "json") {
    settings->format = devcollector::LogFormat::kJson;
  } else {
    return UsageError(program, "--log-format must be human or json");
  }
  if (!ParseInterval(options.check_interval, &settings->check_interval)) {
    return UsageError(program, "--check-interval must be a number of seconds from 1 to " +
                                   std::to_string(kMaxCheckInterval));
  }
  settings->page_on = options.ui != "off";
  settings->page_address = DefaultPageAddress(settings->listen);
  if (settings->page_on && !options.ui.empty() &&
      !devcollector::ParseListenAddress(options.ui, &settings->page_address, &error))
    return UsageError(program, "--ui " + error + ", nor off");
  if (!ParseNumber(options.history_records, 1, kMaxHistoryRecords, &settings->history_records)) {
    return UsageError(program, "--history-records must be a number of records from 1 to " +
                                   std::to_string(kMaxHistoryRecords));
  }
  if (!ParseNumber(options.history_mib, 1, kMaxHistoryMib, &settings->history_mib)) {
    return UsageError(program, "--history-mib must be a number of MiB from 1 to " +
                                   std::to_string(kMaxHistoryMib));
  }
  if (!options.writers.empty() &&
      !devcollector::ParseWriters(options.writers, &settings->access.writers, &error))
    return UsageError(program, "--writers " + error);
  if (!options.writer_groups.empty() &&
      !devcollector::ParseWriterGroups(options.writer_groups, &settings->access.writer_groups,
                                       &error))
    return UsageError(program, "--writer-group " + error);
  if (options.others != "records" && options.others != "none")
    return UsageError(program, "--others must be records or none");
  settings->access.others_send = options.others == "records";
  return 0;
}

// The empty catalogue that the start made, removed again unless kept: a
// start that fails leaves the folder as it found it.
class MadeCatalogue {
 public:
  MadeCatalogue(std::string path, bool made) : path_(std::move(path)) {
    std::string error;
    if (made && devcollector::CurrentIdentity(path_, &made_, &error) && made_.exists) armed_ = true;
  }
  ~MadeCatalogue() {
    devcollector::FileIdentity now;
    std::string error;
    if (armed_ && devcollector::CurrentIdentity(path_, &now, &error) && now == made_)
      unlink(path_.c_str());
  }
  MadeCatalogue(const MadeCatalogue&) = delete;
  MadeCatalogue& operator=(const MadeCatalogue&) = delete;

  void Keep() { armed_ = false; }

 private:
  std::string path_;
  devcollector::FileIdentity made_;
  bool armed_ = false;
};

// The catalogue as the file holds it now, for the check summary; `last`
// when the file cannot be read, so that a passing fault does not make the
// summary fall back to the catalogues the records met.
std::shared_ptr<const devcollector::CatalogueState> CurrentOrLast(
    devcollector::SorrelinService& service,
    const std::shared_ptr<const devcollector::CatalogueState>& last) {
  std::shared_ptr<const devcollector::CatalogueState> now;
  std::string error;
  if (!service.CurrentCatalogue(&now, &error)) return last;
  return now;
}

}  // namespace

int main(int argc, char** argv) {
  devcollector::TakeLibraryLines();
  Options options;
  int status = ParseOptions(argc, argv, &options);
  if (status != 0) return status < 0 ? 0 : status;
  Settings settings;
  status = ReadSettings(argv[0], options, &settings);
  if (status != 0) return status;
  const devcollector::ListenAddress& listen = settings.listen;
  const devcollector::ListenAddress& page_address = settings.page_address;
  bool page_on = settings.page_on;
  std::string error;

  // Resolved once: every later read and rewrite goes to this file, also
  // when the catalogue path is a link to it. A missing file is made now,
  // so that nobody can plant a link there later, and removed again if the
  // start fails. With --from, the file of the copy, in a folder that goes
  // when this function returns.
  std::string path;
  CopyFolder copy;
  bool created = false;
  if (options.from.empty() &&
      !devcollector::ClaimCataloguePath(options.catalogue, &path, &created, &error))
    return StartFailure(error, 2);
  MadeCatalogue made(path, created);
  devcollector::FieldTypes catalogue;
  if (options.from.empty()) {
    if (!devcollector::LoadCatalogue(path, &catalogue, &error)) return StartFailure(error, 1);
    if (int status = CheckReplySize(options.catalogue, catalogue); status != 0) return status;
    std::string problems;
    int removed = devcollector::RemoveStaleTemporaryFiles(path, &problems);
    devcollector::LogLines(problems);
    if (removed > 0) {
      devcollector::Log("removed " + std::to_string(removed) + " stale temporary file" +
                        (removed == 1 ? "" : "s") + " beside " + path);
    }
  } else if (!devcollector::MakeCopyFolder(&copy.folder, &path, &error)) {
    return StartFailure(error, 1);
  }
  RaiseDescriptorLimit();
  // A reader of standard output that goes away does not end the collector:
  // the record lines are dropped from then on, which the writer says once,
  // and the catalogue is served as before.
  signal(SIGPIPE, SIG_IGN);

  // The stop signals are taken by waiting for them below, so every thread,
  // the library's included, must have them blocked from the start.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The other collector is read once, here, and never written to: its
  // catalogue is this one's from now on.
  if (!options.from.empty()) {
    if (!devcollector::FetchCatalogue(options.from, &catalogue, &error))
      return StartFailure("cannot fetch the catalogue from " + options.from + ": " + error, 3);
    if (int status = CheckReplySize(options.from, catalogue); status != 0) return status;
    if (!devcollector::SaveCatalogue(path, catalogue, &error)) return StartFailure(error, 1);
  }

  std::vector<int> listeners;
  int port = 0;
  if (!devcollector::OpenListeners(listen, &listeners, &port, &error))
    return StartFailure("cannot listen on " + options.listen + ": " + error, 1);

  // Records go to standard output after the address line, which is written
  // before the first connection is taken.
  devcollector::LineWriter out(STDOUT_FILENO, "standard output");
  std::unique_ptr<devcollector::RecordHistory> history;
  if (page_on) {
    history = std::make_unique<devcollector::RecordHistory>(
        static_cast<size_t>(settings.history_records), static_cast<size_t>(settings.history_mib)
                                                           << 20);
  }
  devcollector::RecordLog records(settings.format, &out, history.get());
  devcollector::SorrelinService service(path, &records);

  std::unique_ptr<devcollector::PageServer> page;
  int page_port = 0;
  if (page_on) {
    page = std::make_unique<devcollector::PageServer>(history.get(), &records, &service,
                                                      settings.access);
    if (!page->Listen(page_address, &page_port, &error)) {
      return StartFailure("cannot listen on " + page_address.host + ":" +
                              std::to_string(page_address.port) + " for the page (--ui): " + error +
                              "; --ui HOST:PORT takes another address, --ui off none",
                          1);
    }
  }

  grpc::ServerBuilder builder;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> connections =
      builder.experimental().AddExternalConnectionAcceptor(
          grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
          grpc::InsecureServerCredentials());
  builder.SetMaxReceiveMessageSize(devcollector::kMaxRequestBytes);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, kHandshakeTimeoutMillis);
  // The library keeps HTTP/2's default, no limit, on the streams of one
  // connection; each stream that waits for a call takes memory.
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxStreamsPerConnection);
  // Made before the server, so that it outlives every call that tells it of
  // itself.
  devcollector::ConnectionTable grpc_connections(devcollector::ConnectionCapNow(),
                                                 devcollector::kFirstCallWithin,
                                                 devcollector::BytesReceived);
  // Runs until the serving thread has answered the last Modify.
  devcollector::CatalogueWriter writer;
  devcollector::Serving serving(&service, &builder, &writer, &grpc_connections);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return StartFailure("cannot start the server", 1);
  devcollector::CallAccess access;
  access.rules = settings.access;
  access.local = devcollector::ListenerEnd(listen.host, static_cast<uint16_t>(port),
                                           &access.local_address_known);
  serving.Start(std::move(access));
  made.Keep();
  std::printf("%s\n", BoundAddress(options.listen, port).c_str());
  std::fflush(stdout);
  if (options.from.empty()) {
    devcollector::Log("serving " + std::to_string(catalogue.size()) + " fields from " +
                      options.catalogue + " on " + BoundAddress(options.listen, port));
  } else {
    devcollector::Log("serving " + std::to_string(catalogue.size()) + " fields copied from " +
                      options.from + " (kept in " + path + " until it stops) on " +
                      BoundAddress(options.listen, port));
  }
  if (page) {
    page->Start();
    std::string url = PageUrl(page_address.host, page_port);
    devcollector::Log("page on " + url);
    if (!devcollector::IsLoopbackName(page_address.host)) {
      devcollector::Log("warning: the page at " + url +
                        " is not on loopback: anyone who reaches that address reads every "
                        "record and the catalogue");
    }
  }
  devcollector::Acceptor acceptor(std::move(listeners), connections.get(), &grpc_connections);

  // With --check, the wait for a stop signal ends every interval for the
  // summary, when records have come since the last one or the catalogue has
  // changed (a Modify, an edit of the file), which can take fields off it.
  int stop_signal = 0;
  std::shared_ptr<const devcollector::CatalogueState> summed_against;
  for (;;) {
    timespec interval{settings.check_interval, 0};
    stop_signal = options.check ? sigtimedwait(&stop_signals, nullptr, &interval)
                                : sigwaitinfo(&stop_signals, nullptr);
    if (stop_signal > 0) break;
    if (!options.check) continue;
    std::shared_ptr<const devcollector::CatalogueState> now =
        CurrentOrLast(service, summed_against);
    bool changed = now != summed_against && summed_against != nullptr;
    if (records.NewSinceSummary() || changed) {
      std::string summary = records.Summary(now ? &now->fields : nullptr);
      devcollector::Log(summary.substr(0, summary.size() - 1));
    }
    summed_against = std::move(now);
  }
  devcollector::Log(std::string("stopping on ") + strsignal(stop_signal));
  acceptor.Stop();
  // The page's streams end within a tick of theirs; nothing waits on them.
  if (page) page->Stop();
  // No more records are taken: each stream ends after the one it holds.
  serving.Drain();
  // A call held by a reader of standard output that has stopped reading
  // would hold the stop up too.
  out.StopWaiting();
  // Calls in flight are cancelled rather than waited for: a client that keeps
  // its connection open would otherwise hold the stop up. A rewrite of the
  // catalogue is atomic, so a cancelled Modify leaves the old file or the new.
  server->Shutdown(std::chrono::system_clock::now());
  serving.Stop();
  server->Wait();
  if (!out.Close(kOutputPatience)) {
    devcollector::Log("standard output did not take the last record lines within " +
                      std::to_string(kOutputPatience.count()) + " seconds; they are lost");
  }
  if (options.check) {
    std::shared_ptr<const devcollector::CatalogueState> now =
        CurrentOrLast(service, summed_against);
    std::string summary = records.Summary(now ? &now->fields : nullptr);
    devcollector::Log(summary.substr(0, summary.size() - 1));
  }
  return 0;
}
