#include "client/rpc_collector.h"

#include <google/protobuf/stubs/logging.h>

#include "client/channel.h"
#include "client/fields_wire.h"
#include "client/grpc_call.h"
#include "proto/limits.h"
#include "sorrelin.pb.h"

namespace client {

namespace {

constexpr char kGetFields[] = "/sorrelin.Sorrelin/GetFields";
constexpr char kModify[] = "/sorrelin.Sorrelin/Modify";

// The largest request sent: its length prefix and the collector's receive
// limit allow no more.
constexpr uint64_t kMaxRequestSize = 2147483647;
// The largest reply taken is the service's (proto/limits.h): a larger one is
// refused as soon as its prefix shows its length, before any of it is kept.

// Both size limits, in one place: the failure of a message of `size` bytes
// past `limit`, or OK. A request is checked before it is sent, a reply once
// the call has refused it (GrpcCall keeps none of a message past the limit
// that it is given).
Status SizeCheck(std::string_view failure, uint64_t size, uint64_t limit) {
  if (size <= limit) return {};
  return {kResourceExhausted, std::string(failure) + " (" + std::to_string(size) + " vs. " +
                                  std::to_string(limit) + ")"};
}

Status RequestSizeCheck(uint64_t size) {
  return SizeCheck("trying to send message larger than max", size, kMaxRequestSize);
}

Status ReplySizeCheck(uint64_t size) {
  return SizeCheck("grpc: received message larger than max", size, sorrelin::kMaxReplyBytes);
}

// A reply that is not the message it should be.
Status NotAValidReply(const google::protobuf::MessageLite& reply_type) {
  return {kInternal, "grpc: the reply is not a valid " + reply_type.GetTypeName() + " message"};
}

}  // namespace

RpcCollector::RpcCollector() = default;
RpcCollector::~RpcCollector() = default;

bool RpcCollector::Open(const std::string& target, std::string* error) {
  channel_ = Channel::Open(target, error);
  return channel_ != nullptr;
}

ConnectionState RpcCollector::State() const {
  return channel_->State();
}

Status RpcCollector::Call(std::string_view path, std::string_view request,
                          const google::protobuf::MessageLite& reply_type, std::string* reply) {
  GrpcCall call(path, request, sorrelin::kMaxReplyBytes);
  channel_->Run(&call);
  CallOutcome outcome = call.Outcome();
  if (outcome.refused_length != 0) return ReplySizeCheck(outcome.refused_length);
  if (!outcome.status.Ok()) return outcome.status;
  if (!outcome.has_message) return NotAValidReply(reply_type);
  *reply = std::move(outcome.message);
  return {};
}

Status RpcCollector::GetFields(CatalogueReply* catalogue) {
  const sorrelin::Fields2Add& reply_type = sorrelin::Fields2Add::default_instance();
  std::string message;
  Status status = Call(kGetFields, sorrelin::Dummy().SerializeAsString(), reply_type, &message);
  if (!status.Ok()) return status;
  CatalogueReply fresh;
  if (!fresh.Read(std::move(message))) return NotAValidReply(reply_type);
  *catalogue = std::move(fresh);
  return status;
}

Status RpcCollector::Modify(const Additions& additions, CatalogueReply* kept) {
  // A request is measured before it is made, so that one over the limit is
  // not encoded at all. GetFields' Dummy is always empty.
  Status status = RequestSizeCheck(EncodedFieldsSize(additions));
  if (!status.Ok()) return status;
  std::string request = EncodeFields(additions);
  const sorrelin::NotModified& reply_type = sorrelin::NotModified::default_instance();
  std::string message;
  status = Call(kModify, request, reply_type, &message);
  if (!status.Ok()) return status;
  // Columns has the shape of the catalogue's Fields (field 1, name to type
  // name), so the reply reads as one; one that does not decode fails the
  // call.
  CatalogueReply columns;
  if (!columns.Read(std::move(message))) return NotAValidReply(reply_type);
  *kept = std::move(columns);
  return status;
}

}  // namespace client
