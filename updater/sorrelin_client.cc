#include "updater/sorrelin_client.h"

#include <google/protobuf/stubs/logging.h>

namespace updater {

namespace {

// A reply that is not the message it should be.
Status NotAValidReply(const google::protobuf::MessageLite& reply) {
  return {kInternal, "grpc: the reply is not a valid " + reply.GetTypeName() + " message"};
}

// Makes the call and decodes its reply into `*reply`, which keeps its old
// contents when the call fails.
template <typename Reply>
Status Call(Channel& channel, std::string_view path, const std::string& request, Reply* reply) {
  UnaryReply answer = channel.Call(path, request);
  if (!answer.status.Ok()) return answer.status;
  Reply fresh;
  if (!answer.has_message) return NotAValidReply(fresh);
  // A reply that does not decode fails the call; the message library would
  // also log it on standard error, where only the failure itself belongs.
  google::protobuf::LogSilencer quiet;
  if (!fresh.ParseFromString(answer.message)) return NotAValidReply(fresh);
  *reply = std::move(fresh);
  return answer.status;
}

}  // namespace

SorrelinClient NewSorrelinClient(Channel& channel) {
  return SorrelinClient{&channel};
}

Status SorrelinClient::GetFields(const sorrelin::Dummy& request, sorrelin::Fields2Add* reply) {
  return Call(*channel, "/sorrelin.Sorrelin/GetFields", request.SerializeAsString(), reply);
}

Status SorrelinClient::Modify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply) {
  // The length prefix and the collector's limit allow no more.
  size_t size = request.ByteSizeLong();
  if (size > kMaxRequestSize) {
    return {kResourceExhausted, "trying to send message larger than max (" + std::to_string(size) +
                                    " vs. " + std::to_string(kMaxRequestSize) + ")"};
  }
  return Call(*channel, "/sorrelin.Sorrelin/Modify", request.SerializeAsString(), reply);
}

}  // namespace updater
