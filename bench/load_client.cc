// A client of the Sorrelin service that sends log records and catalogue
// calls to a collector, for load measurements and for the demo.
//
//   load-client [--host HOST:PORT] tglog [--clients N] [--records N]
//   load-client [--host HOST:PORT] valve [--records N] [--batch N]
//   load-client [--host HOST:PORT] getfields [--calls N]
//   load-client [--host HOST:PORT] send [--valve] [FILE]
//   load-client [--host HOST:PORT] modify [--calls N] [--fresh] NAME=TYPE...
//   load-client [--host HOST:PORT] huge [--records N] [--message-bytes B] [--name-bytes B]
//
// tglog: N clients (8 unless told), each on a connection of its own, send
// the records (200,000 in all unless told) with one TgLog call each, one call
// after another. valve: one Valve stream of the records (1,000,000 unless
// told), each sent as soon as it is written, or with --batch N the library
// left to hold N-1 records and send them with the Nth. getfields: GetFields calls one after another
// (200 unless told), the replies taken as bytes and not decoded. Each prints one line: what was
// done, how long it took, and the rate or the time a call. The records are
// made up: a key field and four ctx fields of each kind, and service data.
//
// tglog and valve take --seconds S to send for S seconds instead of a
// number of records; valve takes --rate R to send R records a second, each
// when its time comes, instead of as fast as the stream takes them. modify: Modify calls with the
// fields NAME=TYPE, one after another (once unless --calls says otherwise); with --fresh each
// call's names end in the run's start time and the call's number, so that every call adds its
// fields and the collector rewrites its file.
// huge: TgLog calls on one connection (20 unless told), each record with a
// message of B bytes of \x01 and one ctx field whose name of B bytes no other
// record has (each 0, left out, unless told): what a client sends to make the
// collector keep, show and count large things.
//
// send: the records of FILE (standard input when not named), one a line, in
// the JSON form of the Record message ({"Level": "info", "KeyFields":
// {"user": {"Str": "bob"}}, ...}), each with a TgLog call, or all in one
// Valve stream with --valve. Lines that are empty are skipped.
//
// Exit status: 0 when every call succeeded; 1 when one failed (its status on
// standard error); 2 for a bad command line or a line that is not a record.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "sender/record_send.h"
#include "sorrelin.grpc.pb.h"

namespace {

const char kUsage[] =
    "usage: %s [--host HOST:PORT] tglog [--clients N] [--records N] [--record-bytes B]\n"
    "       %s [--host HOST:PORT] valve [--records N] [--batch N] [--record-bytes B]\n"
    "       %s [--host HOST:PORT] getfields [--calls N]\n"
    "       %s [--host HOST:PORT] send [--valve] [FILE]\n"
    "       %s [--host HOST:PORT] modify [--calls N] [--fresh] NAME=TYPE...\n"
    "       %s [--host HOST:PORT] huge [--records N] [--message-bytes B] [--name-bytes B]\n"
    "  tglog and valve take --seconds S instead of --records N; valve takes --rate R\n";

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1:7113";
  std::string mode;
  long clients = 8;
  long records = -1;  // the mode's own number unless given
  long calls = -1;    // the mode's own number unless given
  long batch = 1;
  bool valve = false;
  bool fresh = false;  // modify: names new in each call
  std::string file;
  double seconds = 0;  // tglog and valve: send for this long instead of a number of records
  double rate = 0;     // valve: records a second; 0: as fast as the stream takes them
  std::vector<std::string> fields;  // modify: NAME=TYPE
  long message_bytes = 0;           // huge
  long name_bytes = 0;              // huge
  long record_bytes = 0;            // tglog and valve: each record's message padded to about this
};

int Usage(const char* program) {
  std::fprintf(stderr, kUsage, program, program, program, program, program, program);
  return 2;
}

bool ParseCount(const char* text, long* value) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1) return false;
  *value = n;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    long* count = nullptr;
    if (arg == "--host" && i + 1 < argc) {
      options->host = argv[++i];
      continue;
    }
    if (arg == "--valve") {
      options->valve = true;
      continue;
    }
    if (arg == "--fresh") {
      options->fresh = true;
      continue;
    }
    if (arg == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      options->rate = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(options->rate > 0)) return false;
      continue;
    }
    if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      options->seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(options->seconds > 0)) return false;
      continue;
    }
    if (arg == "--clients") count = &options->clients;
    if (arg == "--records") count = &options->records;
    if (arg == "--calls") count = &options->calls;
    if (arg == "--batch") count = &options->batch;
    if (arg == "--message-bytes") count = &options->message_bytes;
    if (arg == "--name-bytes") count = &options->name_bytes;
    if (arg == "--record-bytes") count = &options->record_bytes;
    if (count != nullptr) {
      if (i + 1 >= argc || !ParseCount(argv[++i], count)) return false;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') return false;
    if (options->mode.empty()) {
      options->mode = arg;
    } else if (options->mode == "send" && options->file.empty()) {
      options->file = arg;
    } else if (options->mode == "modify" && arg.find('=') != std::string::npos) {
      options->fields.push_back(arg);
    } else {
      return false;
    }
  }
  return options->mode == "tglog" || options->mode == "valve" || options->mode == "getfields" ||
         options->mode == "send" || options->mode == "huge" ||
         (options->mode == "modify" && !options->fields.empty());
}

// A channel on a connection of its own: channels to one address otherwise
// share theirs.
std::shared_ptr<grpc::Channel> OwnChannel(const std::string& host) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(host, grpc::InsecureChannelCredentials(), args);
}

// The made-up record number `i`, its message padded so that it encodes
// to about `bytes` (when more than it takes without): a query and a stack
// trace, as large records of a service are.
void FillRecord(long i, sorrelin::Record* record, long bytes = 0) {
  record->set_level("info");
  record->set_ts(static_cast<uint64_t>(1718000000000 + i));
  record->set_message("order placed");
  if (bytes > 200) {
    static const std::string kFiller =
        " SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id"
        " WHERE o.placed_at > $1 ORDER BY o.placed_at DESC;\n\tat orders.(*Store).Place"
        "(store.go:212)\n\tat orders.(*Server).handleOrder(server.go:48)";
    std::string& message = *record->mutable_message();
    // Some 200 bytes go to the fields and the service data.
    size_t want = static_cast<size_t>(bytes) - 200;
    while (message.size() < want)
      message.append(kFiller, 0, std::min(kFiller.size(), want - message.size()));
  }
  record->clear_module();
  record->add_module("orders");
  auto& keys = *record->mutable_keyfields();
  keys["request"].set_str("r-" + std::to_string(i));
  auto& ctxs = *record->mutable_ctxfields();
  ctxs["orderid"].set_str("o-" + std::to_string(i % 1000));
  ctxs["retries"].set_num(i % 5);
  ctxs["ratio"].set_double_(static_cast<float>(i % 100) / 8);
  ctxs["paid"].set_flag(i % 2 == 0);
  sorrelin::SvcData& service = *record->mutable_svcfields();
  service.set_version("1.4.2");
  service.set_commit("9f3c2ab");
  service.set_buildtime(1718000000);
}

void Fail(const char* what, const grpc::Status& status) {
  std::fprintf(stderr, "load-client: %s: code %d: %s\n", what, status.error_code(),
               status.error_message().c_str());
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int TgLogLoad(const Options& options) {
  long total = options.records > 0 ? options.records : 200000;
  std::vector<std::thread> clients;
  std::vector<int> failed(static_cast<size_t>(options.clients), 0);
  // Every client connects before the clock starts.
  std::vector<std::unique_ptr<sorrelin::Sorrelin::Stub>> stubs;
  for (long c = 0; c < options.clients; ++c) {
    auto channel = OwnChannel(options.host);
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
      std::fprintf(stderr, "load-client: cannot connect to %s\n", options.host.c_str());
      return 1;
    }
    stubs.push_back(sorrelin::Sorrelin::NewStub(channel));
  }
  Clock::time_point start = Clock::now();
  auto until = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.seconds));
  std::vector<long> sent(static_cast<size_t>(options.clients), 0);
  if (options.seconds > 0) total = LONG_MAX;
  for (long c = 0; c < options.clients; ++c) {
    clients.emplace_back([&, c] {
      sorrelin::Record record;
      for (long i = c; i < total; i += options.clients) {
        if (options.seconds > 0 && Clock::now() >= until) return;
        FillRecord(i, &record, options.record_bytes);
        grpc::ClientContext context;
        sorrelin::Dummy reply;
        grpc::Status status = stubs[static_cast<size_t>(c)]->TgLog(&context, record, &reply);
        if (!status.ok()) {
          Fail("TgLog", status);
          failed[static_cast<size_t>(c)] = 1;
          return;
        }
        ++sent[static_cast<size_t>(c)];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  double seconds = SecondsSince(start);
  total = 0;
  for (long n : sent) total += n;
  for (int f : failed) {
    if (f) {
      std::printf("tglog: %ld records acknowledged before the failure\n", total);
      return 1;
    }
  }
  std::printf("tglog: %ld records from %ld clients in %.3f s: %.0f records/s\n", total,
              options.clients, seconds, total / seconds);
  return 0;
}

int ValveLoad(const Options& options) {
  long total = options.records > 0 ? options.records : 1000000;
  auto stub = sorrelin::Sorrelin::NewStub(OwnChannel(options.host));
  grpc::ClientContext context;
  sorrelin::Dummy reply;
  Clock::time_point start = Clock::now();
  std::unique_ptr<grpc::ClientWriter<sorrelin::Record>> stream = stub->Valve(&context, &reply);
  sorrelin::Record record;
  long sent = 0;
  auto until = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.seconds));
  if (options.seconds > 0) total = LONG_MAX;
  for (; sent < total; ++sent) {
    if (options.seconds > 0 && sent % 64 == 0 && Clock::now() >= until) break;
    if (options.rate > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(sent / options.rate)));
    }
    FillRecord(sent, &record, options.record_bytes);
    grpc::WriteOptions write;
    if ((sent + 1) % options.batch != 0) write.set_buffer_hint();
    if (!stream->Write(record, write)) break;  // the stream has ended; Finish says why
  }
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  double seconds = SecondsSince(start);
  if (!status.ok()) {
    Fail("Valve", status);
    return 1;
  }
  std::printf("valve: %ld records in one stream, sent %ld at a time, in %.3f s: %.0f records/s\n",
              sent, options.batch, seconds, sent / seconds);
  return 0;
}

int GetFieldsLoad(const Options& options) {
  // A large reply is read into about as much freshly allocated memory each
  // call. With the C library's default the freed top of the heap went back
  // to the system after each call and was faulted in again at the next one,
  // which cost the client more than the call itself (at 40,000 fields: a
  // median of 0.52 ms against 0.20 ms); the memory is kept instead, so that
  // what is measured is the collector and the transport.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  auto channel = OwnChannel(options.host);
  grpc::GenericStub stub(channel);
  // Each call waits on a queue of this thread's, which does the library's
  // work for it: no other thread is woken for a call.
  grpc::CompletionQueue queue;
  grpc::ByteBuffer request;
  bool own = false;
  grpc::SerializationTraits<sorrelin::Dummy>::Serialize(sorrelin::Dummy(), &request, &own);
  std::vector<double> times;
  size_t reply_bytes = 0;
  long calls = options.calls > 0 ? options.calls : 200;
  for (long i = 0; i < calls; ++i) {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
    grpc::Status status;
    Clock::time_point start = Clock::now();
    auto call = stub.PrepareUnaryCall(&context, "/sorrelin.Sorrelin/GetFields", request, &queue);
    call->StartCall();
    call->Finish(&reply, &status, &queue);
    void* tag;
    bool ok;
    queue.Next(&tag, &ok);
    times.push_back(SecondsSince(start) * 1000);
    if (!status.ok()) {
      Fail("GetFields", status);
      return 1;
    }
    reply_bytes = reply.Length();
  }
  // The first call also connects; it is left out.
  std::vector<double> sorted(times.begin() + (times.size() > 1 ? 1 : 0), times.end());
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double t : sorted) sum += t;
  std::printf(
      "getfields: %ld calls, replies of %zu bytes: mean %.3f ms, median %.3f ms, "
      "fastest %.3f ms\n",
      calls, reply_bytes, sum / static_cast<double>(sorted.size()), sorted[sorted.size() / 2],
      sorted.front());
  return 0;
}

int Send(const Options& options) {
  if (options.file.empty())
    return recordsend::SendRecords("load-client", std::cin, "standard input", options.host,
                                   options.valve);
  std::ifstream file(options.file);
  if (!file) {
    std::fprintf(stderr, "load-client: cannot open %s\n", options.file.c_str());
    return 2;
  }
  return recordsend::SendRecords("load-client", file, options.file, options.host, options.valve);
}

int ModifyCall(const Options& options) {
  sorrelin::Fields2Add additions;
  auto stub = sorrelin::Sorrelin::NewStub(OwnChannel(options.host));
  long kept = 0;
  long calls = options.calls > 0 ? options.calls : 1;
  // The names of one run differ from those of every other: a run that took
  // up the names of one before would add nothing until it passed them.
  const std::string run = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  for (long i = 0; i < calls; ++i) {
    if (i == 0 || options.fresh) {
      additions.clear_fields();
      for (const std::string& field : options.fields) {
        size_t eq = field.find('=');
        std::string name = field.substr(0, eq);
        if (options.fresh) name += run + "n" + std::to_string(i);
        (*additions.mutable_fields())[name] = field.substr(eq + 1);
      }
    }
    grpc::ClientContext context;
    sorrelin::NotModified reply;
    grpc::Status status = stub->Modify(&context, additions, &reply);
    if (!status.ok()) {
      Fail("Modify", status);
      return 1;
    }
    kept = reply.columns_size();
  }
  std::printf("modify: %ld calls of %zu fields, %ld already present in the last\n", calls,
              options.fields.size(), kept);
  return 0;
}

int HugeRecords(const Options& options) {
  // The protobuf library refuses to parse a message past 2 GB, and the
  // collector one past 4 MiB; these stay below what it may take.
  constexpr long kMaxBytes = 4 << 20;
  if (options.message_bytes > kMaxBytes || options.name_bytes > kMaxBytes) {
    std::fprintf(stderr, "load-client: --message-bytes and --name-bytes go to %ld\n", kMaxBytes);
    return 2;
  }
  long total = options.records > 0 ? options.records : 20;
  auto stub = sorrelin::Sorrelin::NewStub(OwnChannel(options.host));
  sorrelin::Record record;
  record.set_level("info");
  record.set_message(std::string(static_cast<size_t>(options.message_bytes), '\x01'));
  std::string name(static_cast<size_t>(options.name_bytes), 'n');
  Clock::time_point start = Clock::now();
  for (long i = 0; i < total; ++i) {
    if (options.name_bytes > 0) {
      std::string number = std::to_string(i) + "-";
      name.replace(0, std::min(number.size(), name.size()), number, 0,
                   std::min(number.size(), name.size()));
      record.mutable_ctxfields()->clear();
      (*record.mutable_ctxfields())[name].set_str("x");
    }
    grpc::ClientContext context;
    sorrelin::Dummy reply;
    grpc::Status status = stub->TgLog(&context, record, &reply);
    if (!status.ok()) {
      Fail("TgLog", status);
      return 1;
    }
  }
  std::printf("huge: %ld records, messages of %ld bytes, names of %ld bytes, in %.3f s\n", total,
              options.message_bytes, options.name_bytes, SecondsSince(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage(argv[0]);
  if (options.mode == "tglog") return TgLogLoad(options);
  if (options.mode == "valve") return ValveLoad(options);
  if (options.mode == "getfields") return GetFieldsLoad(options);
  if (options.mode == "modify") return ModifyCall(options);
  if (options.mode == "huge") return HugeRecords(options);
  return Send(options);
}
