// The Sorrelin calls as the collector's tests make them with gRPC's own
// client: a stub on a new channel, a record with key fields, one TgLog, and
// a reply's map as a plain map. Shared by the service's tests and the
// program's.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "sorrelin.grpc.pb.h"

namespace testsupport {

using Fields = std::map<std::string, std::string>;

inline Fields FieldsOf(const google::protobuf::Map<std::string, std::string>& map) {
  return Fields(map.begin(), map.end());
}

inline std::unique_ptr<sorrelin::Sorrelin::Stub> StubFor(const std::string& address) {
  return sorrelin::Sorrelin::NewStub(
      grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

// A record at time 7, level info, with `keys` as text key fields.
inline sorrelin::Record RecordWith(const std::string& message, const Fields& keys) {
  sorrelin::Record record;
  record.set_ts(7);
  record.set_level("info");
  record.set_message(message);
  for (const auto& [name, text] : keys) (*record.mutable_keyfields())[name].set_str(text);
  return record;
}

inline grpc::Status TgLogAt(sorrelin::Sorrelin::Stub& stub, const sorrelin::Record& record) {
  grpc::ClientContext ctx;
  sorrelin::Dummy reply;
  return stub.TgLog(&ctx, record, &reply);
}

}  // namespace testsupport
