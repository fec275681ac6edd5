// sorrelin-devcollector: a development collector that serves the Sorrelin
// service over plaintext gRPC from a JSON catalogue file.
//
//   sorrelin-devcollector [--listen HOST:PORT] --catalogue FILE
//
// It listens on 127.0.0.1:7113 unless --listen names another address; any
// host is accepted, and listening beyond loopback exposes the catalogue to
// the network without any security, so that is the user's choice to make.
// With port 0 the system picks a free port. The first line on standard
// output is the address it listens on; each call is logged on standard
// error. SIGTERM or SIGINT stops it cleanly.
//
// Exit status: 0 after a stop by signal or -h; 2 for a bad command line,
// including a catalogue path that ends at something other than a regular
// file; 1 when the catalogue cannot be read or served, or the address cannot
// be listened on.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "collector/catalogue.h"
#include "collector/listener.h"
#include "collector/service.h"

namespace {

const char kUsage[] =
    "usage: %s [--listen HOST:PORT] --catalogue FILE\n"
    "  --listen HOST:PORT  address to serve on (default 127.0.0.1:7113; port 0 picks one)\n"
    "  --catalogue FILE    JSON object of field names to type names (created when missing)\n";

// How long a new connection has to send the start of HTTP/2 before it is
// closed; a client sends it at once.
constexpr int kHandshakeTimeoutMillis = 5000;

struct Options {
  std::string listen = "127.0.0.1:7113";
  std::string catalogue;
};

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
    std::string* target = nullptr;
    if (name == "--listen" || name == "-listen") target = &options->listen;
    if (name == "--catalogue" || name == "-catalogue") target = &options->catalogue;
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

  // The stop signals are taken by sigwait below, so every thread, the
  // library's included, must have them blocked from the start.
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

  devcollector::CatalogueService service(path);
  grpc::ServerBuilder builder;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> connections =
      builder.experimental().AddExternalConnectionAcceptor(
          grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
          grpc::InsecureServerCredentials());
  builder.SetMaxReceiveMessageSize(devcollector::kMaxRequestBytes);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, kHandshakeTimeoutMillis);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, "sorrelin-devcollector: cannot start the server\n");
    return 1;
  }
  devcollector::Acceptor acceptor(std::move(listeners), connections.get());
  std::printf("%s\n", BoundAddress(options.listen, port).c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "serving %zu fields from %s on %s\n", catalogue.size(),
               options.catalogue.c_str(), BoundAddress(options.listen, port).c_str());

  int signal = 0;
  sigwait(&stop_signals, &signal);
  std::fprintf(stderr, "stopping on %s\n", strsignal(signal));
  acceptor.Stop();
  // Calls in flight are cancelled rather than waited for: a client that keeps
  // its connection open would otherwise hold the stop up. A rewrite of the
  // catalogue is atomic, so a cancelled Modify leaves the old file or the new.
  server->Shutdown(std::chrono::system_clock::now());
  server->Wait();
  return 0;
}
