// The development collector's service over a real socket with the generated
// stub, in process.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <google/protobuf/stubs/logging.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/catalogue.h"
#include "collector/line_writer.h"
#include "collector/record_log.h"
#include "collector/service.h"
#include "collector/serving.h"
#include "proto/limits.h"
#include "sorrelin.grpc.pb.h"
#include "tests/collector/sorrelin_calls.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::Fields;
using testsupport::FieldsOf;
using testsupport::RecordWith;
using testsupport::ScratchDir;
using testsupport::TgLogAt;

// A unary call with `bytes` as the request, whatever they hold.
grpc::Status RawCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                     const std::string& bytes) {
  // The generic stub sends the bytes without encoding them, so a request that the generated stub
  // could not produce still reaches the service. The reply stays undecoded, and callers get only
  // the status.
  grpc::GenericStub generic(channel);
  grpc::ClientContext ctx;
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1), reply;
  std::promise<grpc::Status> done;
  // The callback may run on a thread of the library, so the status comes back through the promise.
  generic.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &reply,
                    [&done](grpc::Status status) { done.set_value(std::move(status)); });
  // Waiting here keeps ctx, request, reply and done, all on this stack, alive until the call has
  // ended. An early return would leave the library with dangling pointers.
  return done.get_future().get();
}

// The service on an ephemeral loopback port, its record lines in a file of
// their own.
struct ServedCatalogue {
  // The members are built in this order, and each leans on those before it: the descriptor is a
  // file in lines_dir, out writes to that descriptor, records to out, and the service to records.
  // Reordering the declarations would hand out pointers to, or values of, members not yet built.
  ScratchDir lines_dir{"fu-lines"};
  int lines_fd;
  devcollector::LineWriter out;
  devcollector::RecordLog records;
  devcollector::SorrelinService service;
  // Declared before serving, which is given a pointer to it, so that it is destroyed after
  // serving.
  devcollector::CatalogueWriter writer;
  std::unique_ptr<devcollector::Serving> serving;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<sorrelin::Sorrelin::Stub> stub;

  explicit ServedCatalogue(const std::string& path,
                           devcollector::LogFormat format = devcollector::LogFormat::kHuman)
      : lines_fd(open(lines_dir.File("lines").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)),
        out(lines_fd, "the record lines"),
        records(format, &out),
        service(path, &records) {
    // Port 0 in the address lets the system choose a free port, so that tests running side by side
    // do not collide. The number is stored here only once BuildAndStart has bound it.
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    // Serving is given the builder, so it has to be made before BuildAndStart: what is added to a
    // builder afterwards does not reach the server already built.
    serving = std::make_unique<devcollector::Serving>(&service, &builder, &writer);
    server = builder.BuildAndStart();
    // Fatal gtest assertions cannot be used in a constructor, so a server that does not start ends
    // the whole program here, before anything uses the null pointer.
    if (!server) std::abort();
    devcollector::CallAccess access;
    // The listener's end is described with the port actually bound, so this has to follow
    // BuildAndStart. The last argument receives whether the local address is known.
    access.local = devcollector::ListenerEnd("127.0.0.1", static_cast<uint16_t>(port),
                                             &access.local_address_known);
    serving->Start(std::move(access));
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                  grpc::InsecureChannelCredentials());
    stub = sorrelin::Sorrelin::NewStub(channel);
  }
  ~ServedCatalogue() {
    // The order matters: first the server takes no more calls, then the loop ends, and only then
    // are the writer and its descriptor closed, when nothing is left to write. Without a deadline,
    // Shutdown waits for open calls, so a stream must have ended or been destroyed by now. After
    // Lines() the Close here is the second one.
    server->Shutdown();
    serving->Stop();
    out.Close();
    close(lines_fd);
  }

  // The record lines, all written: the writer is closed, and records that
  // come later are dropped.
  std::string Lines() {
    out.Close();
    return lines_dir.Read("lines");
  }

  grpc::Status GetFields(Fields* fields) {
    grpc::ClientContext ctx;
    // A failed call leaves this reply empty, and the caller's map is replaced whatever the status,
    // so no entries from an earlier call survive an error.
    sorrelin::Fields2Add reply;
    grpc::Status status = stub->GetFields(&ctx, sorrelin::Dummy(), &reply);
    *fields = FieldsOf(reply.fields());
    return status;
  }

  // The second map receives the fields that the catalogue already held, with the catalogue's types
  // and not those asked for. It is replaced on failure too.
  grpc::Status Modify(const Fields& additions, Fields* not_modified) {
    grpc::ClientContext ctx;
    sorrelin::Fields2Add request;
    request.mutable_fields()->insert(additions.begin(), additions.end());
    sorrelin::NotModified reply;
    grpc::Status status = stub->Modify(&ctx, request, &reply);
    *not_modified = FieldsOf(reply.columns());
    return status;
  }
};

TEST(SorrelinService, GetFieldsAnswersTheFileAsItIsNow) {
  ScratchDir dir;
  ServedCatalogue served(dir.File("c.json"));
  // The stale entry shows that the map was really replaced: without it, an empty result could also
  // mean that nothing was written to it.
  Fields fields{{"stale", "X"}};
  ASSERT_TRUE(served.GetFields(&fields).ok());
  EXPECT_TRUE(fields.empty());  // no file yet

  // The file appears while the service is running, so a catalogue read once at construction and
  // kept would fail the next check.
  dir.Write("c.json", R"({"keyuser": "String", "ctxage": "Int"})");
  ASSERT_TRUE(served.GetFields(&fields).ok());
  EXPECT_EQ(fields, (Fields{{"keyuser", "String"}, {"ctxage", "Int"}}));
}

TEST(SorrelinService, ModifyAddsWhatIsMissingAndKeepsWhatIsThere) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.File("c.json"));
  Fields not_modified;
  // keyuser is asked for as Bool but stored as String: it has to come back as String and stay so
  // in the file, while ctxage is added by the same call.
  ASSERT_TRUE(served.Modify({{"ctxage", "Int"}, {"keyuser", "Bool"}}, &not_modified).ok());
  EXPECT_EQ(not_modified, (Fields{{"keyuser", "String"}}));
  // Compared as parsed JSON, so that the order of the names and the spacing of the rewritten file
  // do not matter.
  EXPECT_EQ(nlohmann::json::parse(dir.Read("c.json")),
            nlohmann::json::parse(R"({"keyuser": "String", "ctxage": "Int"})"));
  Fields fields;
  ASSERT_TRUE(served.GetFields(&fields).ok());
  EXPECT_EQ(fields, (Fields{{"keyuser", "String"}, {"ctxage", "Int"}}));
}

TEST(SorrelinService, EmptyModifyChangesNothing) {
  ScratchDir dir;
  ServedCatalogue served(dir.File("c.json"));
  Fields not_modified;
  ASSERT_TRUE(served.Modify({}, &not_modified).ok());
  EXPECT_TRUE(not_modified.empty());
  EXPECT_TRUE(dir.Names().empty());  // not even an empty file
}

TEST(SorrelinService, MalformedFileFailsTheCallAndIsLeftAlone) {
  ScratchDir dir;
  // Well-formed JSON, but an array: the call must fail on the shape of the document, not on its
  // syntax.
  dir.Write("c.json", "[1, 2]");
  ServedCatalogue served(dir.File("c.json"));
  Fields fields;
  grpc::Status status = served.GetFields(&fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(),
            dir.File("c.json") + ": not a JSON object of field names to type names");
  // Modify has to fail as well, since writing a fresh catalogue here would destroy what the file
  // holds. The map is only a place for the unused result.
  status = served.Modify({{"a", "B"}}, &fields);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(dir.Read("c.json"), "[1, 2]");
}

TEST(SorrelinService, TgLogShowsEachRecordCheckedAgainstTheCatalogueAsItIsNow) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.File("c.json"));
  // The names go out as user and region and are checked and shown as keyuser and keyregion.
  sorrelin::Record record = RecordWith("signed in", {{"user", "bob"}, {"region", "eu"}});
  // Only the version is set, so the other service fields show up in the expected line with their
  // defaults, 0 or "".
  record.mutable_svcfields()->set_version("1.2");
  ASSERT_TRUE(TgLogAt(*served.stub, record).ok());
  // An edit made outside counts from the next call on.
  dir.Write("c.json", R"({"keyuser": "String", "keyregion": "String"})");
  ASSERT_TRUE(TgLogAt(*served.stub, record).ok());
  // Lines() closes the writer, so it comes after the last call whose record is to be seen.
  std::string lines = served.Lines();
  // The client's port differs from run to run, so the service line is compared in two parts: its
  // start up to the address, and everything from BuildTime on. Both records use one channel, hence
  // a single service line and #1 throughout.
  std::string service = " BuildTime=0 Version=1.2 Commit=\"\" File=\"\" Line=0\n";
  ASSERT_EQ(lines.rfind("#1 service ipv4:127.0.0.1:", 0), 0u) << lines;
  EXPECT_EQ(lines.substr(lines.find(service)),
            service +
                "#1 7 info [] \"signed in\" keyregion=eu keyuser=bob ! keyregion: not in the "
                "catalogue\n"
                "#1 7 info [] \"signed in\" keyregion=eu keyuser=bob\n");
}

// Whether `future` is ready within `seconds`: long enough for any machine
// under load, and a bound on a test that would otherwise hang.
template <typename T>
bool ReadyWithin(std::future<T>& future, int seconds = 30) {
  // Waiting does not consume the result, so the caller can still call get() on the future.
  return future.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

TEST(SorrelinService, ModifyIsAnsweredAfterItsWriteWhileRecordsGoOnMeanwhile) {
  ScratchDir dir;
  ServedCatalogue served(dir.File("c.json"));
  // The writer held, as a slow disk holds a rewrite's flush.
  std::promise<void> release;
  // A shared_future can be copied, so the posted task holds its own handle to the release.
  std::shared_future<void> held = release.get_future().share();
  // Posted before any Modify is sent, so that it is ahead of their writes and keeps them waiting
  // until the release.
  served.writer.Post([held] { held.wait(); });
  std::vector<std::future<grpc::Status>> modifies;
  for (int i = 0; i < 20; ++i) {
    // Each call blocks until it is answered, so each needs a thread of its own to be pending
    // together with the others. The index is captured by value because the loop moves on; it gives
    // the names ctxfield0 to ctxfield19.
    modifies.push_back(std::async(std::launch::async, [&served, i] {
      Fields not_modified;
      return served.Modify({{"ctxfield" + std::to_string(i), "Int"}}, &not_modified);
    }));
  }
  // These calls run while the writer is still held, so they can finish only if taking a record
  // does not depend on the catalogue's write.
  auto records = std::async(std::launch::async, [&served] {
    for (int i = 0; i < 50; ++i)
      if (!TgLogAt(*served.stub, RecordWith("meanwhile", {})).ok()) return false;
    return true;
  });
  ASSERT_TRUE(ReadyWithin(records)) << "records waited for the catalogue's write";
  EXPECT_TRUE(records.get());
  Fields fields;
  // Reads are answered during the hold too, and show no field whose write is still waiting.
  ASSERT_TRUE(served.GetFields(&fields).ok());
  EXPECT_TRUE(fields.empty());
  // Not answered before its write is done.
  for (auto& modify : modifies)
    EXPECT_EQ(modify.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Lets the held task return, after which the writer can get to the pending writes.
  release.set_value();
  for (auto& modify : modifies) {
    ASSERT_TRUE(ReadyWithin(modify));
    grpc::Status status = modify.get();
    EXPECT_TRUE(status.ok()) << status.error_message();
  }
  ASSERT_TRUE(served.GetFields(&fields).ok());
  // All 20 names, both in the reply and in the file: of the changes that were pending together,
  // none overwrote another's field.
  EXPECT_EQ(fields.size(), 20u);
  EXPECT_EQ(nlohmann::json::parse(dir.Read("c.json")).size(), 20u);
}

TEST(SorrelinService, ValveShowsEveryRecordOfTheStreamAndAnswersWithADummy) {
  ScratchDir dir;
  // In the JSON format each record is one line that parses by itself.
  ServedCatalogue served(dir.File("c.json"), devcollector::LogFormat::kJson);
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  auto stream = served.stub->Valve(&ctx, &reply);
  for (const char* message : {"one", "two", "three"})
    ASSERT_TRUE(stream->Write(RecordWith(message, {})));
  stream->WritesDone();
  // Finish returns once the service has answered the stream, so the records have been taken before
  // Lines() closes the writer.
  grpc::Status status = stream->Finish();
  EXPECT_TRUE(status.ok()) << status.error_message();
  std::vector<std::string> messages;
  std::stringstream lines(served.Lines());
  for (std::string line; std::getline(lines, line);)
    messages.push_back(nlohmann::json::parse(line)["Message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(SorrelinService, ValveShowsEachRecordAsItselfWhateverItsSizeAndFieldsBefore) {
  // A stream reuses its storage from one record to the next: a record far
  // larger than the rest (it comes in several slices) and records with
  // fewer fields than the one before must each be shown as they are.
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.File("c.json"));
  // Large enough to arrive in several slices, yet far below the 4 MiB that a message may take.
  std::string large(200000, 'x');
  Fields many;
  for (int i = 0; i < 300; ++i) {
    // An f, three digits and the closing zero take 5 of the 8 bytes. The padding, as in f007,
    // makes the map's text order the same as the numeric order in which the expected line is
    // built.
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    many.emplace(name, "v");
  }
  // The number of key fields goes from 2 to 300, then to 1 and to 0, so a value left over from a
  // larger record would show up in one of the later lines.
  const sorrelin::Record records[] = {
      RecordWith("first", {{"user", "bob"}, {"zone", "a"}}),
      RecordWith(large, many),
      RecordWith("few", {{"user", "ann"}}),
      RecordWith("none", {}),
  };
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  auto stream = served.stub->Valve(&ctx, &reply);
  for (const sorrelin::Record& record : records) ASSERT_TRUE(stream->Write(record));
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The expected line has all fields first and then all flags, both in name order. The catalogue
  // holds only keyuser, so each of the 300 fields is flagged.
  std::string many_line = "#1 7 info [] " + large;
  std::string many_flags;
  for (const auto& [name, value] : many) {
    many_line.append(" key").append(name).append("=v");
    many_flags.append(" ! key").append(name).append(": not in the catalogue");
  }
  EXPECT_EQ(served.Lines(),
            "#1 7 info [] first keyuser=bob keyzone=a ! keyzone: not in the "
            "catalogue\n" +
                many_line + many_flags +
                "\n"
                "#1 7 info [] few keyuser=ann\n"
                "#1 7 info [] none\n");
}

TEST(SorrelinService, ValveEndsAtARecordThatDoesNotDecodeKeepingThoseBefore) {
  ScratchDir dir;
  ServedCatalogue served(dir.File("c.json"));
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  auto stream = served.stub->Valve(&ctx, &reply);
  sorrelin::Record bad = RecordWith("bad", {});
  bad.add_module("\xff");  // sent as it is; the collector's decoder refuses it
  {
    google::protobuf::LogSilencer quiet;  // the encoder's complaint
    for (const sorrelin::Record& record :
         {RecordWith("one", {}), RecordWith("two", {}), bad, RecordWith("after", {})}) {
      // Write returns false once the service has ended the stream. Whether the record after the
      // bad one still goes out depends on timing, so a failed write ends the loop without failing
      // the test.
      if (!stream->Write(record)) break;
    }
  }
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The size in the message is that of the refused record alone, not of the stream so far.
  EXPECT_EQ(status.error_message(),
            "the request (" + std::to_string(bad.ByteSizeLong()) +
                " bytes) does not decode as sorrelin.Record: Record.Module is not valid UTF-8");
  // The two records before the bad one stay, and the one after it is not shown even if it was
  // sent.
  EXPECT_EQ(served.Lines(), "#1 7 info [] one\n#1 7 info [] two\n");
  // The service goes on.
  Fields fields;
  EXPECT_TRUE(served.GetFields(&fields).ok());
}

TEST(SorrelinService, RecordsAreShownUncheckedWhileTheCatalogueCannotBeRead) {
  ScratchDir dir;
  // A lone brace is an object cut short. The parser misses the rest just after it, hence position
  // 1:2 in the expected message.
  dir.Write("c.json", "{");
  ServedCatalogue served(dir.File("c.json"));
  // The service runs in this process, so its messages can be captured here. The capture starts
  // before the first record, which is the one that brings the message.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(TgLogAt(*served.stub, RecordWith("one", {{"user", "bob"}})).ok());
  ASSERT_TRUE(TgLogAt(*served.stub, RecordWith("two", {{"user", "bob"}})).ok());
  // Once the file can be read again, checking resumes by itself: the third record is flagged,
  // while the first two were shown without flags.
  dir.Write("c.json", "{}");
  ASSERT_TRUE(TgLogAt(*served.stub, RecordWith("three", {{"user", "bob"}})).ok());
  std::string err = testing::internal::GetCapturedStderr();
  // Said once, not for every record.
  EXPECT_EQ(err.find("records shown unchecked: " + dir.File("c.json") + ":1:2: not valid JSON: "),
            err.rfind("records shown unchecked"));
  // The first and the last occurrence above are also equal when the text is absent, as both are
  // then npos. This check makes sure that it was said at all.
  EXPECT_NE(err.find("records shown unchecked"), std::string::npos) << err;
  EXPECT_EQ(served.Lines(),
            "#1 7 info [] one keyuser=bob\n#1 7 info [] two keyuser=bob\n"
            "#1 7 info [] three keyuser=bob ! keyuser: not in the catalogue\n");
}

TEST(SorrelinService, RequestsThatDoNotDecodeAreInvalidArguments) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.File("c.json"));
  const std::string modify = "/sorrelin.Sorrelin/Modify";
  struct Case {
    std::string method, bytes, error;
  };
  // Each request breaks at a different depth: the outer message, a map entry, or a string within
  // it. In the second, a length of 5 is followed by only 2 bytes. Some literals are split because
  // a hex escape swallows the hex digits after it: "\x05ab" would be read as one escape.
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
    // The generated stub could not send most of these, so they go out raw. The full text is
    // compared because it names the message and the field at fault.
    grpc::Status status = RawCall(served.channel, c.method, c.bytes);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.error;
    EXPECT_EQ(status.error_message(), c.error);
  }
  // Byte for byte as written, so the refused Modify calls have not even reformatted the file.
  EXPECT_EQ(dir.Read("c.json"), R"({"keyuser": "String"})");
}

// A unary call that ends its request stream without sending a message, as
// a proxy that cut the body off passes it on.
grpc::Status CallWithoutMessage(const std::shared_ptr<grpc::Channel>& channel,
                                const std::string& method) {
  grpc::GenericStub generic(channel);
  grpc::CompletionQueue queue;
  grpc::ClientContext ctx;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call =
      generic.PrepareCall(&ctx, method, &queue);
  // One operation is outstanding at a time, so each Next returns the one just started. The address
  // of the queue serves as a tag that nobody looks at.
  void* tag;
  bool ok;
  call->StartCall(&queue);
  queue.Next(&tag, &ok);
  call->WritesDone(&queue);
  queue.Next(&tag, &ok);
  grpc::ByteBuffer reply;
  // No message will come, so this read ends without one. Its ok is left unchecked because the
  // reason for the failure arrives with the status.
  call->Read(&reply, &queue);
  queue.Next(&tag, &ok);
  grpc::Status status;
  call->Finish(&status, &queue);
  // The status is filled in only when Finish comes out of the queue, so returning before this
  // would give the default, OK.
  queue.Next(&tag, &ok);
  return status;
}

// As the library's own unary handlers do, before the service sees the call:
// a Modify whose body a proxy cut off is not taken as an empty one.
TEST(SorrelinService, UnaryCallWithoutAMessageIsRefusedAndChangesNothing) {
  ScratchDir dir;
  dir.Write("c.json", R"({"keyuser": "String"})");
  ServedCatalogue served(dir.File("c.json"));
  // The library's own text, which shows that the refusal does not come from the service's decoder:
  // that one answers with INVALID_ARGUMENT and the size of the request.
  const std::string refusal = "Unable to parse request";
  for (const char* method : {"Modify", "GetFields", "TgLog"}) {
    grpc::Status status =
        CallWithoutMessage(served.channel, "/sorrelin.Sorrelin/" + std::string(method));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << method;
    EXPECT_EQ(status.error_message(), refusal) << method;
  }
  // A message of no bytes is a message: an empty Modify.
  EXPECT_TRUE(RawCall(served.channel, "/sorrelin.Sorrelin/Modify", "").ok());
  EXPECT_EQ(dir.Read("c.json"), R"({"keyuser": "String"})");
  // The refused TgLog has left no line, so a missing body is not shown as an empty record.
  EXPECT_EQ(served.Lines(), "");
}

TEST(SorrelinService, ModifyLogsEachFieldKeptWithAnotherTypeThanTheRequestSaid) {
  ScratchDir dir;
  dir.Write("c.json", R"({"ctxcount": "Int", "keyuser": "String", "ctxok": "Bool"})");
  ServedCatalogue served(dir.File("c.json"));
  testing::internal::CaptureStderr();
  Fields not_modified;
  // ctxok differs in case only: the same type, as the tool compares them.
  ASSERT_TRUE(
      served
          .Modify(
              {{"ctxcount", "String"}, {"keyuser", "String"}, {"ctxok", "bool"}, {"ctxnew", "Int"}},
              &not_modified)
          .ok());
  std::string err = testing::internal::GetCapturedStderr();
  // The reply gives the types as the catalogue has them: Int for ctxcount, and Bool for ctxok
  // although the request wrote bool.
  EXPECT_EQ(not_modified, (Fields{{"ctxcount", "Int"}, {"keyuser", "String"}, {"ctxok", "Bool"}}));
  // Of the four fields only ctxnew is added. Of the three already present only ctxcount is named,
  // since keyuser has the same type and ctxok differs in case alone.
  EXPECT_NE(err.find(" Modify: 1 added, 3 already present; ctxcount kept as Int; the request said "
                     "String\n"),
            std::string::npos)
      << err;
}

TEST(SorrelinService, FieldsTheSchemaLacksOrSentWithAnotherWireTypeAreSkipped) {
  // As the decoder skips them: such requests are no errors.
  ScratchDir dir;
  ServedCatalogue served(dir.File("c.json"));
  const std::string cases[] = {
      "\x28\x01",                      // field 5, a number
      "\x08\x01",                      // Fields as a number
      "\x0a\x05\x18\x01\x22\x01\xff",  // entry fields 3 and 4, bytes not UTF-8
  };
  // All three go to one catalogue in turn, so the file read afterwards shows their combined
  // effect. The first two carry no entry and add nothing.
  for (const std::string& bytes : cases) {
    EXPECT_TRUE(RawCall(served.channel, "/sorrelin.Sorrelin/Modify", bytes).ok()) << bytes;
  }
  // The third request's entry has neither name nor type in a form the decoder takes, so both get
  // protobuf's default and the entry still counts. The exact text also fixes the layout: two
  // spaces of indent and a final newline.
  EXPECT_EQ(dir.Read("c.json"),
            "{\n  \"\": \"\"\n}\n");  // the last: one entry, empty name and type
}

TEST(SorrelinService, ModifyThatWouldOutgrowAGetFieldsReplyIsRefused) {
  // The catalogue is filled to 4 MiB as a reply, exactly; one field more is
  // refused and the file stays as it was.
  ScratchDir dir;
  // What one small field adds to a reply. In protobuf's encoding that is 8 bytes: 2 for the
  // entry's tag and length, 3 for the name and 3 for the type, each with a tag and a length.
  const size_t entry = devcollector::ReplySize({{"a", "B"}});
  // Starts too long, as the type alone takes the whole limit, and is cut a character at a time
  // until the reply leaves room for exactly one more small field.
  std::string type(sorrelin::kMaxReplyBytes, 'T');
  while (devcollector::ReplySize({{"big", type}}) > sorrelin::kMaxReplyBytes - entry)
    type.pop_back();
  // Had the loop stepped over the target, for instance where a length prefix gets shorter, the
  // catalogue would not be filled exactly and the checks below would prove little.
  ASSERT_EQ(devcollector::ReplySize({{"big", type}}), sorrelin::kMaxReplyBytes - entry);
  dir.Write("c.json", "{\"big\": \"" + type + "\"}");
  ServedCatalogue served(dir.File("c.json"));

  Fields not_modified, fields;
  // This field takes up all the room left: a reply of exactly the limit is still accepted.
  ASSERT_TRUE(served.Modify({{"a", "B"}}, &not_modified).ok());
  // A client takes a reply of 4 MiB.
  ASSERT_TRUE(served.GetFields(&fields).ok());
  EXPECT_EQ(fields.size(), 2u);
  std::string full = dir.Read("c.json");

  // The field a is there already and counts for nothing, so c alone goes over the limit, by one
  // entry. The message expected below has just that sum.
  grpc::Status status = served.Modify({{"c", "D"}, {"a", "B"}}, &not_modified);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(),
            "nothing added: with the new fields the catalogue would take " +
                std::to_string(sorrelin::kMaxReplyBytes + entry) +
                " bytes as a GetFields reply, more than the 4194304 bytes (4 MiB) that a reply "
                "may take");
  // The refusal covers the request as a whole, and the full catalogue has not been rewritten.
  EXPECT_EQ(dir.Read("c.json"), full);
  // Names it holds already add nothing, so they are answered as ever.
  ASSERT_TRUE(served.Modify({{"a", "Int"}}, &not_modified).ok());
  EXPECT_EQ(not_modified, (Fields{{"a", "B"}}));
  ASSERT_TRUE(served.GetFields(&fields).ok());
  EXPECT_EQ(fields.size(), 2u);
}

TEST(SorrelinService, FileEditedPastTheReplyLimitFailsGetFieldsWithTheReason) {
  ScratchDir dir;
  // The type alone is as long as the limit, so the name and the framing push the reply over it.
  const std::string type(sorrelin::kMaxReplyBytes, 'T');
  dir.Write("c.json", "{\"big\": \"" + type + "\"}");
  // Building the service on such a file succeeds; the error comes with the call.
  ServedCatalogue served(dir.File("c.json"));
  Fields fields;
  grpc::Status status = served.GetFields(&fields);
  // The service measures the reply itself and says why it fails, so the caller learns which file
  // is too large and by how much.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(), "the catalogue in " + dir.File("c.json") + " takes " +
                                        std::to_string(devcollector::ReplySize({{"big", type}})) +
                                        " bytes as a GetFields reply, more than the 4194304 "
                                        "bytes (4 MiB) that a reply may take");
}

}  // namespace
