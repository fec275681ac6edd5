/*
 * Parses the whole input into memory, then sends the records in input order over one gRPC channel
 * without TLS. No call is made until every line has parsed, so a bad last line means nothing is
 * sent. Sending stops at the first failed call; records already sent are not taken back.
 */
#include "sender/record_send.h"

#include <cstdio>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include "sorrelin.grpc.pb.h"

namespace recordsend {

namespace {

void Fail(const char* program, const char* what, const grpc::Status& status) {
  std::fprintf(stderr, "%s: %s: code %d: %s\n", program, what, status.error_code(),
               status.error_message().c_str());
}

}  // namespace

int SendRecords(const char* program, std::istream& in, const std::string& name,
                const std::string& host, bool valve) {
  std::vector<sorrelin::Record> records;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    sorrelin::Record record;
    auto parsed = google::protobuf::util::JsonStringToMessage(line, &record);
    if (!parsed.ok()) {
      std::fprintf(stderr, "%s: %s: line %d is not a record: %s\n", program, name.c_str(), number,
                   std::string(parsed.message()).c_str());
      return 2;
    }
    records.push_back(std::move(record));
  }
  // Creating the channel does not wait for a connection, so an unreachable host shows only in a
  // call's status.
  auto stub =
      sorrelin::Sorrelin::NewStub(grpc::CreateChannel(host, grpc::InsecureChannelCredentials()));
  if (valve) {
    grpc::ClientContext context;
    sorrelin::Dummy reply;
    auto stream = stub->Valve(&context, &reply);
    for (const sorrelin::Record& record : records)
      if (!stream->Write(record)) break;  // the stream has ended; Finish says why
    stream->WritesDone();
    grpc::Status status = stream->Finish();
    if (!status.ok()) {
      Fail(program, "Valve", status);
      return 1;
    }
  } else {
    for (const sorrelin::Record& record : records) {
      // gRPC allows a ClientContext one call only, hence a new one per record.
      grpc::ClientContext context;
      sorrelin::Dummy reply;
      grpc::Status status = stub->TgLog(&context, record, &reply);
      if (!status.ok()) {
        Fail(program, "TgLog", status);
        return 1;
      }
    }
  }
  std::printf("send: %zu records with %s\n", records.size(), valve ? "Valve" : "TgLog");
  return 0;
}

}  // namespace recordsend
