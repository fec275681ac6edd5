// The Sorrelin service of the development collector: GetFields and Modify
// over a catalogue file; Valve and TgLog are not offered.
#pragma once

#include <mutex>
#include <string>

#include <google/protobuf/message.h>

#include "sorrelin.grpc.pb.h"

namespace devcollector {

// The unary methods take their requests as bytes and decode them here, so
// that a request that does not decode gets InvalidArgument and a text that
// says what is wrong with it (the library would answer Unimplemented with no
// text at all).
using ServiceBase = sorrelin::Sorrelin::WithRawCallbackMethod_GetFields<
    sorrelin::Sorrelin::WithRawCallbackMethod_Modify<
        sorrelin::Sorrelin::WithRawCallbackMethod_TgLog<
            sorrelin::Sorrelin::WithCallbackMethod_Valve<sorrelin::Sorrelin::Service>>>>;

// The largest request the server takes, as gRPC servers do by default.
constexpr int kMaxRequestBytes = 4 << 20;

// Callback-style, so a stop does not wait for a pool of serving threads.
class CatalogueService final : public ServiceBase {
 public:
  // Serves the catalogue kept in the file `path`, read again on every call,
  // so edits made while the collector runs are seen.
  explicit CatalogueService(std::string path);

  // The whole catalogue.
  grpc::ServerUnaryReactor* GetFields(grpc::CallbackServerContext* context,
                                      const grpc::ByteBuffer* request,
                                      grpc::ByteBuffer* reply) override;
  // Adds the names that the catalogue lacks and rewrites the file. A name it
  // already holds keeps its type and comes back in the reply's Columns with
  // that type. Refused with ResourceExhausted, the file unchanged, when the
  // catalogue would no longer fit a GetFields reply.
  grpc::ServerUnaryReactor* Modify(grpc::CallbackServerContext* context,
                                   const grpc::ByteBuffer* request,
                                   grpc::ByteBuffer* reply) override;
  grpc::ServerReadReactor<sorrelin::Record>* Valve(grpc::CallbackServerContext* context,
                                                   sorrelin::Dummy* reply) override;
  grpc::ServerUnaryReactor* TgLog(grpc::CallbackServerContext* context,
                                  const grpc::ByteBuffer* request,
                                  grpc::ByteBuffer* reply) override;

 private:
  // The work of each call on its decoded request: the reply, the status and
  // the line to log.
  grpc::Status AnswerGetFields(sorrelin::Fields2Add* reply, std::string* log);
  grpc::Status AnswerModify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply,
                            std::string* log);

  std::string path_;
  std::mutex mu_;  // one call at a time reads and rewrites the file
};

// Decodes `bytes` into `message`. On failure returns false and sets `*error`
// to a text that names the message type and, where it can be found, the
// field whose bytes are wrong.
bool DecodeRequest(const std::string& bytes, google::protobuf::Message* message,
                   std::string* error);

}  // namespace devcollector
