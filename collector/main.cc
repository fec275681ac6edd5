// sorrelin-devcollector: a development collector that serves the Sorrelin
// service over plaintext gRPC from a JSON catalogue file.
//
//   sorrelin-devcollector [--listen HOST:PORT] [--log-format human|json]
//                         [--check] [--check-interval SECONDS] --catalogue FILE
//
// It listens on 127.0.0.1:7113 unless --listen names another address; any
// host is accepted, and listening beyond loopback exposes the catalogue to
// the network without any security, so that is the user's choice to make.
// With port 0 the system picks a free port. The first line on standard
// output is the address it listens on, and each log record that TgLog and
// Valve bring is a line after it; GetFields, Modify and each Valve stream
// are logged on standard error, and with --check a summary of the fields
// that the catalogue lacks or that disagree with it every few seconds and at
// the end. SIGTERM or SIGINT stops it cleanly.
//
// Exit status: 0 after a stop by signal or -h; 2 for a bad command line,
// including a catalogue path that ends at something other than a regular
// file; 1 when the catalogue cannot be read or served, or the address cannot
// be listened on.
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

#include "collector/catalogue.h"
#include "collector/line_writer.h"
#include "collector/listener.h"
#include "collector/record_log.h"
#include "collector/service.h"
#include "collector/serving.h"

namespace {

const char kUsage[] =
    "usage: %s [--listen HOST:PORT] [--log-format human|json] [--check]\n"
    "       [--check-interval SECONDS] --catalogue FILE\n"
    "  --listen HOST:PORT        address to serve on (default 127.0.0.1:7113; port 0 picks one)\n"
    "  --catalogue FILE          JSON object of field names to type names (created when missing)\n"
    "  --log-format human|json   how log records are shown on standard output (default human)\n"
    "  --check                   sum up on standard error the fields that the catalogue lacks\n"
    "                            or that disagree with it, every few seconds and at the end\n"
    "  --check-interval SECONDS  how often (default 10)\n";

// How long a new connection has to send the start of HTTP/2 before it is
// closed; a client sends it at once.
constexpr int kHandshakeTimeoutMillis = 5000;

// The longest time between two check summaries: a day.
constexpr int kMaxCheckInterval = 86400;

// How long the records still waiting are given to reach standard output at
// the end, when its reader has stopped taking them.
constexpr std::chrono::seconds kOutputPatience{5};

struct Options {
  std::string listen = "127.0.0.1:7113";
  std::string catalogue;
  std::string log_format = "human";
  bool check = false;
  std::string check_interval = "10";
};

// "1" to kMaxCheckInterval, decimal digits only.
bool ParseInterval(const std::string& text, int* seconds) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxCheckInterval) return false;
  *seconds = value;
  return true;
}

int UsageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "sorrelin-devcollector: %s\n", message.c_str());
  std::fprintf(stderr, kUsage, program);
  return 2;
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
    if (name == "--log-format" || name == "-log-format") target = &options->log_format;
    if (name == "--check-interval" || name == "-check-interval") target = &options->check_interval;
    if (target == nullptr) return UsageError(argv[0], "unknown argument " + arg);
    if (!has_value) {
      if (i + 1 >= argc) return UsageError(argv[0], name + " needs a value");
      value = argv[++i];
    }
    *target = value;
  }
  if (options->catalogue.empty()) return UsageError(argv[0], "--catalogue FILE is required");
  return 0;
}

// "127.0.0.1:0" with port 43117 -> "127.0.0.1:43117"; "[::1]:0" -> "[::1]:43117".
std::string BoundAddress(const std::string& listen, int port) {
  size_t colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
  return host + ":" + std::to_string(port);
}

// Idle connections each hold a descriptor; take all that the hard limit
// allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = ParseOptions(argc, argv, &options);
  if (status != 0) return status < 0 ? 0 : status;
  devcollector::ListenAddress listen;
  std::string error;
  if (!devcollector::ParseListenAddress(options.listen, &listen, &error))
    return UsageError(argv[0], "--listen " + error);
  devcollector::LogFormat format;
  if (options.log_format == "human") {
    format = devcollector::LogFormat::kHuman;
  } else if (options.log_format == "json") {
    format = devcollector::LogFormat::kJson;
  } else {
    return UsageError(argv[0], "--log-format must be human or json");
  }
  int check_interval = 0;
  if (!ParseInterval(options.check_interval, &check_interval)) {
    return UsageError(argv[0], "--check-interval must be a number of seconds from 1 to " +
                                   std::to_string(kMaxCheckInterval));
  }

  // Resolved once: every later read and rewrite goes to this file, also
  // when the catalogue path is a link to it.
  std::string path;
  if (!devcollector::ResolveCataloguePath(options.catalogue, &path, &error)) {
    std::fprintf(stderr, "sorrelin-devcollector: %s\n", error.c_str());
    return 2;
  }
  devcollector::Catalogue catalogue;
  if (!devcollector::LoadCatalogue(path, &catalogue, &error)) {
    std::fprintf(stderr, "sorrelin-devcollector: %s\n", error.c_str());
    return 1;
  }
  if (size_t size = devcollector::ReplySize(catalogue); size > devcollector::kMaxReplyBytes) {
    std::fprintf(stderr,
                 "sorrelin-devcollector: %s: the catalogue takes %zu bytes as a GetFields reply, "
                 "more than the %zu bytes (4 MiB) that a reply may take\n",
                 options.catalogue.c_str(), size, devcollector::kMaxReplyBytes);
    return 1;
  }
  std::string problems;
  int removed = devcollector::RemoveStaleTemporaryFiles(path, &problems);
  std::fputs(problems.c_str(), stderr);
  if (removed > 0) {
    std::fprintf(stderr, "removed %d stale temporary file%s beside %s\n", removed,
                 removed == 1 ? "" : "s", path.c_str());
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

  std::vector<int> listeners;
  int port = 0;
  if (!devcollector::OpenListeners(listen, &listeners, &port, &error)) {
    std::fprintf(stderr, "sorrelin-devcollector: cannot listen on %s: %s\n", options.listen.c_str(),
                 error.c_str());
    return 1;
  }

  // Records go to standard output after the address line, which is written
  // before the first connection is taken.
  devcollector::LineWriter out(STDOUT_FILENO, "standard output");
  devcollector::RecordLog records(format, &out);
  devcollector::SorrelinService service(path, &records);
  grpc::ServerBuilder builder;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> connections =
      builder.experimental().AddExternalConnectionAcceptor(
          grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
          grpc::InsecureServerCredentials());
  builder.SetMaxReceiveMessageSize(devcollector::kMaxRequestBytes);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, kHandshakeTimeoutMillis);
  devcollector::Serving serving(&service, &builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, "sorrelin-devcollector: cannot start the server\n");
    return 1;
  }
  serving.Start();
  std::printf("%s\n", BoundAddress(options.listen, port).c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "serving %zu fields from %s on %s\n", catalogue.size(),
               options.catalogue.c_str(), BoundAddress(options.listen, port).c_str());
  devcollector::Acceptor acceptor(std::move(listeners), connections.get());

  // With --check, the wait for a stop signal ends every interval for the
  // summary, when records have come since the last one.
  int stop_signal = 0;
  for (;;) {
    timespec interval{check_interval, 0};
    stop_signal = options.check ? sigtimedwait(&stop_signals, nullptr, &interval)
                                : sigwaitinfo(&stop_signals, nullptr);
    if (stop_signal > 0) break;
    if (options.check && records.NewSinceSummary()) std::fputs(records.Summary().c_str(), stderr);
  }
  std::fprintf(stderr, "stopping on %s\n", strsignal(stop_signal));
  acceptor.Stop();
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
    std::fprintf(stderr,
                 "standard output did not take the last record lines within %lld seconds; "
                 "they are lost\n",
                 static_cast<long long>(kOutputPatience.count()));
  }
  if (options.check) std::fputs(records.Summary().c_str(), stderr);
  return 0;
}
