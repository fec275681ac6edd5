// The development collector's service over a real socket with the generated
// stub, in process and as the sorrelin-devcollector program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/catalogue.h"
#include "collector/service.h"
#include "tests/collector/scratch_dir.h"
#include "tests/support/subprocess.h"

namespace {

using collectortest::ScratchDir;
using Fields = std::map<std::string, std::string>;

// A protobuf map has no fixed iteration order. Copying it into a std::map makes it comparable with
// == and gives readable output when a check fails.
Fields fieldsOf(const google::protobuf::Map<std::string, std::string>& map) {
  return Fields(map.begin(), map.end());
}

std::unique_ptr<sorrelin::Sorrelin::Stub> stubFor(const std::string& address) {
  return sorrelin::Sorrelin::NewStub(
      grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

// A unary call with `bytes` as the request, whatever they hold.
grpc::Status rawCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                     const std::string& bytes) {
  // The generic stub sends the buffer as it is, without serializing a message. That is the only
  // way here to send bytes that a generated stub could never produce.
  grpc::GenericStub generic(channel);
  grpc::ClientContext ctx;
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1), reply;
  std::promise<grpc::Status> done;
  generic.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &reply,
                    [&done](grpc::Status status) { done.set_value(std::move(status)); });
  // The callback runs on a thread of the library. Waiting for it keeps the context, both buffers
  // and the promise alive, as they are locals that the call still uses until it has finished.
  return done.get_future().get();
}

// The service on an ephemeral loopback port.
struct ServedCatalogue {
  // Declared before the server because members are destroyed in reverse order. The server holds a
  // plain pointer to the service, which must therefore outlive it.
  devcollector::CatalogueService service;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<sorrelin::Sorrelin::Stub> stub;

  explicit ServedCatalogue(const std::string& path) : service(path) {
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the kernel choose a free port, so tests can run side by side. The library writes
    // the chosen number into port during BuildAndStart, so it can't be read before that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
    // gtest's ASSERT macros can't be used in a constructor, and going on without a server would
    // only crash later with less to go on.
    if (!server) std::abort();
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                  grpc::InsecureChannelCredentials());
    stub = sorrelin::Sorrelin::NewStub(channel);
  }
  ~ServedCatalogue() { server->Shutdown(); }

  // Each call gets its own ClientContext, since gRPC allows a context to be used for one call
  // only. The result map is replaced even when the call fails, so nothing from an earlier call can
  // be mistaken for its answer.
  grpc::Status getFields(Fields* fields) {
    grpc::ClientContext ctx;
    sorrelin::Fields2Add reply;
    grpc::Status status = stub->GetFields(&ctx, sorrelin::Dummy(), &reply);
    *fields = fieldsOf(reply.fields());
    return status;
  }

  // Sends the additions as one request and hands back the fields that the service did not add.
  // These come with the type the catalogue holds, not the one that was sent.
  grpc::Status modify(const Fields& additions, Fields* notModified) {
    grpc::ClientContext ctx;
    sorrelin::Fields2Add request;
    request.mutable_fields()->insert(additions.begin(), additions.end());
    sorrelin::NotModified reply;
    grpc::Status status = stub->Modify(&ctx, request, &reply);
    *notModified = fieldsOf(reply.columns());
    return status;
  }
};

TEST(CatalogueService, GetFieldsAnswersTheFileAsItIsNow) {
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  Fields fields{{"stale", "X"}};
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_TRUE(fields.empty());  // no file yet

  // The file is written while the service is already running. The second call must see it, so the
  // service may not keep an answer or an earlier "no file" in memory.
  dir.write("c.json", R"({"keyuser": "String", "ctxage": "Int"})");
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_EQ(fields, (Fields{{"keyuser", "String"}, {"ctxage", "Int"}}));
}

TEST(CatalogueService, ModifyAddsWhatIsMissingAndKeepsWhatIsThere) {
  ScratchDir dir;
  dir.write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.file("c.json"));
  Fields notModified;
  ASSERT_TRUE(served.modify({{"ctxage", "Int"}, {"keyuser", "Bool"}}, &notModified).ok());
  // keyuser was sent as Bool, but the answer and the file both keep String. Modify never changes
  // the type of a field that exists, and it tells the client which type stands.
  EXPECT_EQ(notModified, (Fields{{"keyuser", "String"}}));
  // Both sides are parsed so that indentation and the order of the fields don't matter here; the
  // exact text is checked in the tests of SaveCatalogue.
  EXPECT_EQ(nlohmann::json::parse(dir.read("c.json")),
            nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  Fields fields;
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_EQ(fields, (Fields{{"keyuser", "String"}, {"ctxage", "Int"}}));
}

TEST(CatalogueService, EmptyModifyChangesNothing) {
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  Fields notModified;
  ASSERT_TRUE(served.modify({}, &notModified).ok());
  EXPECT_TRUE(notModified.empty());
  EXPECT_TRUE(dir.names().empty());  // not even an empty file
}

TEST(CatalogueService, MalformedFileFailsTheCallAndIsLeftAlone) {
  ScratchDir dir;
  dir.write("c.json", "[1, 2]");
  ServedCatalogue served(dir.file("c.json"));
  Fields fields;
  grpc::Status status = served.getFields(&fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(),
            dir.file("c.json") + ": not a JSON object of field names to type names");
  // Modify has to load the file before it can add to it, so it fails in the same way. Treating an
  // unreadable file as empty would overwrite what someone may still want to repair.
  status = served.modify({{"a", "B"}}, &fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(dir.read("c.json"), "[1, 2]");
}

TEST(CatalogueService, ValveAndTgLogAreUnimplemented) {
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  {
    grpc::ClientContext ctx;
    sorrelin::Dummy reply;
    std::unique_ptr<grpc::ClientWriter<sorrelin::Record>> writer = served.stub->Valve(&ctx, &reply);
    // The result of Write is ignored: the server may already have ended the call, in which case
    // the write fails. The status that counts comes from Finish, after WritesDone has closed the
    // client's side.
    writer->Write(sorrelin::Record());
    writer->WritesDone();
    EXPECT_EQ(writer->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  EXPECT_EQ(served.stub->TgLog(&ctx, sorrelin::Record(), &reply).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

TEST(CatalogueService, RequestsThatDoNotDecodeAreInvalidArguments) {
  ScratchDir dir;
  dir.write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.file("c.json"));
  const std::string modify = "/sorrelin.Sorrelin/Modify";
  struct Case {
    std::string method, bytes, error;
  };
  // The bytes are protobuf wire format, where a tag is the field number times 8 plus the wire
  // type. 0x0a is field 1 with a length, so 0a 05 followed by two bytes promises five and has two.
  // 0x0b is field 1 opening a group, 0x22 is field 4 and 0x42 is field 8. Some literals are split
  // before a letter because C++ would otherwise read "\x05ab" as one long escape.
  const Case cases[] = {
      {modify, "\xff",
       "the request (1 bytes) does not decode as sorrelin.Fields2Add: the bytes of Fields2Add do "
       "not split into fields"},
      {modify,
       std::string("\x0a\x05"
                   "ab",
                   4),  // a length beyond the end
       "the request (4 bytes) does not decode as sorrelin.Fields2Add: the bytes of Fields2Add do "
       "not split into fields"},
      {modify, "\x0a\x02\xff\xff",  // an entry that is no message
       "the request (4 bytes) does not decode as sorrelin.Fields2Add: the bytes of "
       "Fields2Add.Fields do not split into fields"},
      {modify, "\x0a\x03\x0a\x01\xff",
       "the request (5 bytes) does not decode as sorrelin.Fields2Add: Fields2Add.Fields.key is "
       "not valid UTF-8"},
      {modify,
       std::string("\x0a\x06\x0a\x01"
                   "a\x12\x01\xc3",
                   8),
       "the request (8 bytes) does not decode as sorrelin.Fields2Add: Fields2Add.Fields.value is "
       "not valid UTF-8"},
      {modify, "\x0a\x05\x0a\x03\xed\xa0\x80",  // a surrogate
       "the request (7 bytes) does not decode as sorrelin.Fields2Add: Fields2Add.Fields.key is "
       "not valid UTF-8"},
      {"/sorrelin.Sorrelin/GetFields", "\x0b",  // a group that never ends
       "the request (1 bytes) does not decode as sorrelin.Dummy: the bytes of Dummy do not split "
       "into fields"},
      {"/sorrelin.Sorrelin/TgLog", "\x22\x01\xff",
       "the request (3 bytes) does not decode as sorrelin.Record: Record.Module is not valid "
       "UTF-8"},
      {"/sorrelin.Sorrelin/TgLog", "\x42\x03\x12\x01\xff",
       "the request (5 bytes) does not decode as sorrelin.Record: Record.SvcFields.Version is not "
       "valid UTF-8"},
  };
  for (const Case& c : cases) {
    grpc::Status status = rawCall(served.channel, c.method, c.bytes);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.error;
    EXPECT_EQ(status.error_message(), c.error);
  }
  // All the Modify requests above were refused before the catalogue was touched, so the text is
  // still byte for byte what the test wrote, not even reformatted.
  EXPECT_EQ(dir.read("c.json"), R"({"keyuser": "String"})");
}

TEST(CatalogueService, FieldsTheSchemaLacksOrSentWithAnotherWireTypeAreSkipped) {
  // As the decoder skips them: such requests are no errors.
  ScratchDir dir;
  ServedCatalogue served(dir.file("c.json"));
  // 0x28 is field 5 as a number, and 0x08 is field 1 sent as a number where the schema has a map.
  // In the last case the entry itself is sound, but holds just fields 3 and 4. A map entry with
  // neither key nor value stands for an empty key with an empty value.
  const std::string cases[] = {
      "\x28\x01",                      // field 5, a number
      "\x08\x01",                      // Fields as a number
      "\x0a\x05\x18\x01\x22\x01\xff",  // entry fields 3 and 4, bytes not UTF-8
  };
  for (const std::string& bytes : cases) {
    EXPECT_TRUE(rawCall(served.channel, "/sorrelin.Sorrelin/Modify", bytes).ok()) << bytes;
  }
  EXPECT_EQ(dir.read("c.json"),
            "{\n  \"\": \"\"\n}\n");  // the last: one entry, empty name and type
}

TEST(CatalogueService, ModifyThatWouldOutgrowAGetFieldsReplyIsRefused) {
  // The catalogue is filled to 4 MiB as a reply, exactly; one field more is
  // refused and the file stays as it was.
  ScratchDir dir;
  // In protobuf encoding this entry takes 8 bytes: a tag and a length, then a tag, a length and
  // one character each for the name and the type. Entries simply add up, so this is the room to
  // leave free.
  const size_t entry = devcollector::ReplySize({{"a", "B"}});
  std::string type(devcollector::kMaxReplyBytes, 'T');
  // Starts with a type of 4194304 characters and shortens it until the entry fits. The tags and
  // lengths around so long a value take 15 bytes, so the loop ends at 4194281 characters, for
  // 4194296 bytes in all.
  while (devcollector::ReplySize({{"big", type}}) > devcollector::kMaxReplyBytes - entry)
    type.pop_back();
  // The loop only promises a size at or below the target. The test needs the exact size, or the
  // next field would not land on the limit itself.
  ASSERT_EQ(devcollector::ReplySize({{"big", type}}), devcollector::kMaxReplyBytes - entry);
  dir.write("c.json", "{\"big\": \"" + type + "\"}");
  ServedCatalogue served(dir.file("c.json"));

  Fields notModified, fields;
  // Brings the reply to exactly 4194304 bytes, which is still allowed: the limit is the largest
  // size accepted.
  ASSERT_TRUE(served.modify({{"a", "B"}}, &notModified).ok());
  // A client takes a reply of 4 MiB.
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_EQ(fields.size(), 2u);
  std::string full = dir.read("c.json");

  // Only c is new, so the refused size is 8 bytes over the limit, 4194312; a is already there and
  // adds nothing to it. The request is refused as a whole, so no part of it may reach the file.
  grpc::Status status = served.modify({{"c", "D"}, {"a", "B"}}, &notModified);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(),
            "nothing added: with the new fields the catalogue would take " +
                std::to_string(devcollector::kMaxReplyBytes + entry) +
                " bytes as a GetFields reply, more than the 4194304 bytes (4 MiB) that a reply "
                "may take");
  EXPECT_EQ(dir.read("c.json"), full);
  // Names it holds already add nothing, so they are answered as ever.
  ASSERT_TRUE(served.modify({{"a", "Int"}}, &notModified).ok());
  EXPECT_EQ(notModified, (Fields{{"a", "B"}}));
  ASSERT_TRUE(served.getFields(&fields).ok());
  EXPECT_EQ(fields.size(), 2u);
}

TEST(CatalogueService, FileEditedPastTheReplyLimitFailsGetFieldsWithTheReason) {
  ScratchDir dir;
  // The type alone is as long as the largest reply, so its name, tags and lengths push it over.
  // Writing the file directly gets round the check in Modify, as an edit by hand would.
  const std::string type(devcollector::kMaxReplyBytes, 'T');
  dir.write("c.json", "{\"big\": \"" + type + "\"}");
  ServedCatalogue served(dir.file("c.json"));
  Fields fields;
  grpc::Status status = served.getFields(&fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The client's own receive limit would give the same status code for an oversized reply. The
  // message shows that it was the service that refused, with the file and the size named.
  EXPECT_EQ(status.error_message(), "the catalogue in " + dir.file("c.json") + " takes " +
                                        std::to_string(devcollector::ReplySize({{"big", type}})) +
                                        " bytes as a GetFields reply, more than the 4194304 "
                                        "bytes (4 MiB) that a reply may take");
}

// ---- The program ----

std::string devcollector() {
  // The function can share its name with the namespace devcollector because C++ ignores functions
  // when it looks up a name before ::, so devcollector::kMaxReplyBytes still finds the namespace.
  return testsupport::binary("sorrelin-devcollector");
}

TEST(DevCollectorProgram, ServesOnAChosenPortLogsCallsAndStopsOnSignals) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    dir.write("c.json", R"({"keyuser": "String"})");
    testsupport::Child child = testsupport::start(
        {devcollector(), "--listen", "127.0.0.1:0", "--catalogue", dir.file("c.json")});
    std::string address = testsupport::readLine(child);
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    ASSERT_NE(address, "127.0.0.1:0");

    auto stub = stubFor(address);
    grpc::ClientContext c1, c2;
    sorrelin::Fields2Add catalogue, additions;
    ASSERT_TRUE(stub->GetFields(&c1, sorrelin::Dummy(), &catalogue).ok());
    EXPECT_EQ(fieldsOf(catalogue.fields()), (Fields{{"keyuser", "String"}}));
    (*additions.mutable_fields())["ctxage"] = "Int";
    sorrelin::NotModified reply;
    ASSERT_TRUE(stub->Modify(&c2, additions, &reply).ok());

    // Both signals must lead to an orderly exit with status 0. A process killed by an unhandled
    // signal would not report that status, nor would it write the stop line counted below.
    testsupport::Result r = testsupport::finish(child, stopSignal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // nothing after the address line
    // One line per call, in order, after the start-up line and before the
    // stop line.
    std::vector<std::string> lines;
    std::stringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    // The four lines are the start-up line, one for each of the two calls and the stop line. This
    // is an ASSERT because the checks after it index into the vector.
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_NE(lines[1].find("GetFields: 1 fields"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Modify: 1 added, 0 already present"), std::string::npos) << lines[2];
    EXPECT_EQ(nlohmann::json::parse(dir.read("c.json")),
              nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  }
}

// A loopback port that a socket of this process holds.
struct TakenPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  TakenPort() {
    // The zeroed address asks for port 0, so bind picks a free port and getsockname reads back
    // which one. The socket listens and does not set SO_REUSEPORT, so the collector's attempt to
    // bind the same port fails.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 1) != 0) std::abort();
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~TakenPort() { close(fd); }
};

TEST(DevCollectorProgram, RefusesBadStarts) {
  ScratchDir dir;
  TakenPort taken;
  std::string takenAddress = "127.0.0.1:" + std::to_string(taken.port);
  dir.write("bad.json", "{\"a\": 1}");
  ASSERT_EQ(mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo.json", dir.file("to-fifo.json").c_str()), 0);
  ASSERT_EQ(symlink("loop.json", dir.file("loop.json").c_str()), 0);
  // As a reply it would take more than 4 MiB: no client could read it.
  dir.write("big.json", "{\"big\": \"" + std::string(devcollector::kMaxReplyBytes, 'x') + "\"}");
  dir.write("huge.json", "{}");
  ASSERT_EQ(truncate(dir.file("huge.json").c_str(), devcollector::kMaxCatalogueFileBytes + 1), 0);
  const std::string c = dir.file("c.json");
  const std::string must =
      "; the catalogue must be a regular file, or a path where one can be made\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  // Status 2 is for arguments that are wrong in themselves, including a path that can't hold a
  // catalogue. Status 1 is for a start that fails on what it finds: a file with bad or oversized
  // content, or a port already in use.
  const Case cases[] = {
      {{"--catalogue", dir.file("bad.json")},
       1,
       "sorrelin-devcollector: " + dir.file("bad.json") +
           ": the type of field \"a\" is not a string\n"},
      {{"--catalogue", dir.file("big.json")},
       1,
       "sorrelin-devcollector: " + dir.file("big.json") + ": the catalogue takes " +
           std::to_string(devcollector::ReplySize({{"big", std::string(4 << 20, 'x')}})) +
           " bytes as a GetFields reply, more than the 4194304 bytes (4 MiB) that a reply may "
           "take\n"},
      {{"--catalogue", dir.file("huge.json")},
       1,
       "sorrelin-devcollector: " + dir.file("huge.json") + ": larger than 67108864 bytes"},
      {{"--catalogue", dir.file("fifo.json")},
       2,
       "sorrelin-devcollector: " + dir.file("fifo.json") + " is a FIFO" + must},
      {{"--catalogue", dir.file("to-fifo.json")},
       2,
       "sorrelin-devcollector: " + dir.file("fifo.json") + " is a FIFO" + must},
      {{"--catalogue", "/dev/zero"},
       2,
       "sorrelin-devcollector: /dev/zero is a character device" + must},
      {{"--catalogue", dir.path.string()},
       2,
       "sorrelin-devcollector: " + dir.path.string() + " is a folder" + must},
      {{"--catalogue", dir.file("loop.json")},
       2,
       "sorrelin-devcollector: resolve " + dir.file("loop.json") +
           ": Too many levels of symbolic links\n"},
      {{"--catalogue", dir.file("no/c.json")},
       2,
       "sorrelin-devcollector: resolve " + dir.file("no") + ": No such file or directory\n"},
      {{"--listen", "127.0.0.1:0"}, 2, "sorrelin-devcollector: --catalogue FILE is required\n"},
      {{"--catalogue"}, 2, "sorrelin-devcollector: --catalogue needs a value\n"},
      {{"--port", "1"}, 2, "sorrelin-devcollector: unknown argument --port\n"},
      {{"--listen", takenAddress, "--catalogue", c},
       1,
       "sorrelin-devcollector: cannot listen on " + takenAddress + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{devcollector()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Result r = testsupport::run(argv, "", 30);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The address line is the sign that the collector is serving, so a start that fails must leave
    // standard output empty for whoever waits on it.
    EXPECT_EQ(r.out, "");
    // The library may write its own log lines before ours.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // The one case with this path fails because the port is taken. A failed start must leave no new
  // catalogue file behind, even though its path was acceptable.
  EXPECT_FALSE(std::filesystem::exists(c));
}

// The collector started on `catalogue`, with its address; `prefix` runs
// before it (prlimit).
struct RunningCollector {
  testsupport::Child child;
  std::string address;

  explicit RunningCollector(const std::string& catalogue, std::vector<std::string> prefix = {}) {
    // The collector's own command line is appended to the prefix, so a wrapper such as prlimit
    // comes first with its options and then runs the program.
    prefix.insert(prefix.end(),
                  {devcollector(), "--listen", "127.0.0.1:0", "--catalogue", catalogue});
    child = testsupport::start(prefix);
    address = testsupport::readLine(child);
  }
  ~RunningCollector() {
    // Covers a test that returns early from a failed ASSERT, so no collector outlives it. SIGKILL
    // is enough because nobody looks at the result.
    if (child.pid > 0) testsupport::finish(child, SIGKILL);
  }
  int port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }
  testsupport::Result stop() {
    testsupport::Result r = testsupport::finish(child, SIGTERM);
    // Marks the child as collected, so that the destructor doesn't signal it again. By then the
    // kernel may have given the same pid to another process.
    child.pid = -1;
    return r;
  }
};

grpc::Status modifyAt(const std::string& address, const Fields& additions) {
  grpc::ClientContext ctx;
  sorrelin::Fields2Add request;
  request.mutable_fields()->insert(additions.begin(), additions.end());
  sorrelin::NotModified reply;
  // The temporary stub lives until the end of this statement, which is long enough because the
  // call blocks until the reply or the failure is in.
  return stubFor(address)->Modify(&ctx, request, &reply);
}

TEST(DevCollectorProgram, CatalogueBehindALinkIsRewrittenAtItsTarget) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  dir.write("data/target.json", R"({"keyuser": "String"})");
  ASSERT_EQ(symlink("data/target.json", dir.file("c.json").c_str()), 0);
  ASSERT_EQ(symlink("data/new.json", dir.file("dangling.json").c_str()), 0);
  // The first link leads to an existing file, the second to one that has yet to be made. Each gets
  // its own collector, since the path is given once at the start.
  for (const char* link : {"c.json", "dangling.json"}) {
    RunningCollector collector(dir.file(link));
    ASSERT_TRUE(modifyAt(collector.address, {{"ctxage", "Int"}}).ok()) << link;
    testsupport::Result r = collector.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    // A rename onto the path as given would replace the link with a regular file and leave the
    // target stale, so the link itself has to survive the rewrite.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / link)) << link;
  }
  EXPECT_EQ(nlohmann::json::parse(dir.read("data/target.json")),
            nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  EXPECT_EQ(nlohmann::json::parse(dir.read("data/new.json")),
            nlohmann::json::parse(R"({"ctxage": "Int"})"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"c.json", "dangling.json", "data"}));
}

TEST(DevCollectorProgram, RemovesStaleTemporaryFilesBesideTheCatalogueAtStart) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path / "data");
  dir.write("data/target.json", R"({"keyuser": "String"})");
  ASSERT_EQ(symlink("data/target.json", dir.file("c.json").c_str()), 0);
  // What a kill -9 in the middle of two rewrites leaves.
  dir.write("data/.catalogue-Ab12Cd", "{\"keyuser\": \"String\", \"ct");
  dir.write("data/.catalogue-000000", "");
  dir.write(".catalogue-AAAAAA", "");  // beside the link, not the catalogue: not ours
  RunningCollector collector(dir.file("c.json"));
  ASSERT_NE(collector.address, "");
  testsupport::Result r = collector.stop();
  std::string target = std::filesystem::canonical(dir.path / "data/target.json").string();
  // The text must stand at the very start of the log: the cleanup is reported before the line that
  // says how many fields are served. The path in it is the resolved target, which is why the test
  // makes it canonical first.
  EXPECT_EQ(
      r.err.rfind("removed 2 stale temporary files beside " + target + "\nserving 1 fields", 0), 0u)
      << r.err;
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path / "data")->path().filename(),
            "target.json");
  EXPECT_TRUE(std::filesystem::exists(dir.path / ".catalogue-AAAAAA"));
}

grpc::Status getFieldsOver(sorrelin::Sorrelin::Stub& stub) {
  grpc::ClientContext ctx;
  // Without a deadline, a collector that accepts connections but never answers would hang the
  // test. With it, the call fails after ten seconds and the check reports that.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  sorrelin::Fields2Add reply;
  return stub.GetFields(&ctx, sorrelin::Dummy(), &reply);
}

TEST(DevCollectorProgram, RequestLargerThan4MiBIsRefusedByTheReceiveLimit) {
  ScratchDir dir;
  dir.write("c.json", R"({"keyuser": "String"})");
  RunningCollector collector(dir.file("c.json"));
  // The value alone is 4194304 bytes, so with its name and framing the request is over the limit.
  // The gRPC library turns it away on receipt, before the service could decode it or touch the
  // file.
  grpc::Status status =
      modifyAt(collector.address, {{"big", std::string(devcollector::kMaxReplyBytes, 'x')}});
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The wording is the library's own, which tells this refusal from the service's message about
  // the reply size. The size received stands between the two parts checked, so they are matched
  // separately.
  EXPECT_NE(status.error_message().find("larger than max"), std::string::npos)
      << status.error_message();
  EXPECT_NE(status.error_message().find("vs. 4194304)"), std::string::npos)
      << status.error_message();
  EXPECT_EQ(dir.read("c.json"), R"({"keyuser": "String"})");
  // And the catalogue is served as before.
  EXPECT_TRUE(getFieldsOver(*stubFor(collector.address)).ok());
}

}  // namespace
