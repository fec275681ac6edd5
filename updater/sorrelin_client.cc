#include "updater/sorrelin_client.h"

#include <google/protobuf/stubs/logging.h>

namespace updater {

namespace {

// A reply that is not the message it should be.
Status NotAValidReply(const google::protobuf::MessageLite& reply) {
  return {kInternal, "grpc: the reply is not a valid " + reply.GetTypeName() + " message"};
}

// The one reply message of a call, or its failure.
Status ReplyMessage(UnaryReply answer, const google::protobuf::MessageLite& type,
                    std::string* message) {
  if (!answer.status.Ok()) return answer.status;
  if (!answer.has_message) return NotAValidReply(type);
  *message = std::move(answer.message);
  return answer.status;
}

// Makes the call and decodes its reply into `*reply`, which keeps its old
// contents when the call fails.
template <typename Reply>
Status Call(Channel& channel, std::string_view path, const std::string& request, Reply* reply) {
  Reply fresh;
  std::string message;
  Status status = ReplyMessage(channel.Call(path, request), fresh, &message);
  if (!status.Ok()) return status;
  // A reply that does not decode fails the call; the message library would
  // also log it on standard error, where only the failure itself belongs.
  google::protobuf::LogSilencer quiet;
  if (!fresh.ParseFromString(message)) return NotAValidReply(fresh);
  *reply = std::move(fresh);
  return status;
}

}  // namespace

SorrelinClient NewSorrelinClient(Channel& channel) {
  return SorrelinClient{&channel};
}

Status SorrelinClient::GetFields(const sorrelin::Dummy& request, Catalogue* reply) {
  const sorrelin::Fields2Add& type = sorrelin::Fields2Add::default_instance();
  std::string message;
  Status status = ReplyMessage(
      channel->Call("/sorrelin.Sorrelin/GetFields", request.SerializeAsString()), type, &message);
  if (!status.Ok()) return status;
  Catalogue fresh;
  if (!fresh.Read(std::move(message))) return NotAValidReply(type);
  *reply = std::move(fresh);
  return status;
}

Status SorrelinClient::Modify(const Additions& request, sorrelin::NotModified* reply) {
  // The length prefix and the collector's limit allow no more.
  size_t size = EncodedSize(request);
  if (size > kMaxRequestSize) {
    return {kResourceExhausted, "trying to send message larger than max (" + std::to_string(size) +
                                    " vs. " + std::to_string(kMaxRequestSize) + ")"};
  }
  return Call(*channel, "/sorrelin.Sorrelin/Modify", Encode(request), reply);
}

}  // namespace updater
