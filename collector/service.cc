#include "collector/service.h"

#include <unicode/utf8.h>

#include <cstdio>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/support/proto_buffer_writer.h>

#include "collector/catalogue.h"

namespace devcollector {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// One line per call on standard error.
void LogCall(grpc::CallbackServerContext* context, const std::string& what) {
  std::string line = context->peer() + " " + what + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

grpc::ServerUnaryReactor* Finish(grpc::CallbackServerContext* context, grpc::Status status) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(std::move(status));
  return reactor;
}

const char kNoRecords[] = "the development collector does not take log records";

// Valve's client stream is refused before its first record.
struct RefusedStream : grpc::ServerReadReactor<sorrelin::Record> {
  RefusedStream() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, kNoRecords)); }
  void OnDone() override { delete this; }
};

std::string BytesOf(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const grpc::Slice& slice : slices)
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

bool IsValidUtf8(const std::string& text) {
  const char* s = text.data();
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Looks through `bytes`, taken as a `type` message named `where`, for what
// the decoder refuses: bytes that do not split into fields, or a known text
// or message field whose contents are wrong. Fields the schema lacks, and
// fields sent with another wire type than the schema's, are skipped, as the
// decoder skips them. "" when nothing is found.
std::string FindFault(const Descriptor& type, const std::string& bytes, const std::string& where) {
  UnknownFieldSet fields;
  if (!fields.ParseFromString(bytes)) return "the bytes of " + where + " do not split into fields";
  for (int i = 0; i < fields.field_count(); ++i) {
    const UnknownField& field = fields.field(i);
    const FieldDescriptor* known = type.FindFieldByNumber(field.number());
    if (known == nullptr || field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    std::string at = where + "." + known->name();
    if (known->type() == FieldDescriptor::TYPE_STRING && !IsValidUtf8(field.length_delimited()))
      return at + " is not valid UTF-8";
    if (known->type() == FieldDescriptor::TYPE_MESSAGE) {
      std::string fault = FindFault(*known->message_type(), field.length_delimited(), at);
      if (!fault.empty()) return fault;
    }
  }
  return "";
}

// Encodes `message` as the reply of a raw method.
void Encode(const google::protobuf::Message& message, grpc::ByteBuffer* reply) {
  bool own = false;
  grpc::SerializationTraits<google::protobuf::Message>::Serialize(message, reply, &own);
}

std::string TooLargeText(size_t size) {
  return std::to_string(size) + " bytes as a GetFields reply, more than the " +
         std::to_string(kMaxReplyBytes) + " bytes (4 MiB) that a reply may take";
}

}  // namespace

bool DecodeRequest(const std::string& bytes, google::protobuf::Message* message,
                   std::string* error) {
  {
    // The decoder logs invalid UTF-8 on its own; the text below says it.
    google::protobuf::LogSilencer quiet;
    if (message->ParseFromString(bytes)) return true;
  }
  const Descriptor& type = *message->GetDescriptor();
  *error = "the request (" + std::to_string(bytes.size()) + " bytes) does not decode as " +
           type.full_name();
  std::string fault = FindFault(type, bytes, type.name());
  if (!fault.empty()) *error += ": " + fault;
  return false;
}

CatalogueService::CatalogueService(std::string path) : path_(std::move(path)) {}

grpc::Status CatalogueService::AnswerGetFields(sorrelin::Fields2Add* reply, std::string* log) {
  std::lock_guard<std::mutex> lock(mu_);
  Catalogue catalogue;
  std::string error;
  if (!LoadCatalogue(path_, &catalogue, &error)) {
    *log = "GetFields failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  reply->mutable_fields()->insert(catalogue.begin(), catalogue.end());
  size_t size = reply->ByteSizeLong();
  if (size > kMaxReplyBytes) {
    // Made so by an edit of the file; a client would refuse the reply.
    error = "the catalogue in " + path_ + " takes " + TooLargeText(size);
    *log = "GetFields failed: " + error;
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, error);
  }
  *log = "GetFields: " + std::to_string(catalogue.size()) + " fields";
  return grpc::Status::OK;
}

grpc::Status CatalogueService::AnswerModify(const sorrelin::Fields2Add& request,
                                            sorrelin::NotModified* reply, std::string* log) {
  std::lock_guard<std::mutex> lock(mu_);
  Catalogue catalogue;
  std::string error;
  if (!LoadCatalogue(path_, &catalogue, &error)) {
    *log = "Modify failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  size_t added = 0;
  for (const auto& [name, type] : request.fields()) {
    auto [at, isNew] = catalogue.emplace(name, type);
    if (isNew) {
      ++added;
    } else {
      (*reply->mutable_columns())[name] = at->second;
    }
  }
  if (added > 0) {
    size_t size = ReplySize(catalogue);
    if (size > kMaxReplyBytes) {
      error = "nothing added: with the new fields the catalogue would take " + TooLargeText(size);
      *log = "Modify failed: " + error;
      return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, error);
    }
    if (!SaveCatalogue(path_, catalogue, &error)) {
      *log = "Modify failed: " + error;
      return grpc::Status(grpc::StatusCode::INTERNAL, error);
    }
  }
  *log = "Modify: " + std::to_string(added) + " added, " + std::to_string(reply->columns().size()) +
         " already present";
  return grpc::Status::OK;
}

grpc::ServerUnaryReactor* CatalogueService::GetFields(grpc::CallbackServerContext* context,
                                                      const grpc::ByteBuffer* request,
                                                      grpc::ByteBuffer* reply) {
  sorrelin::Dummy dummy;
  std::string error;
  if (!DecodeRequest(BytesOf(*request), &dummy, &error)) {
    LogCall(context, "GetFields failed: " + error);
    return Finish(context, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error));
  }
  sorrelin::Fields2Add catalogue;
  std::string log;
  grpc::Status status = AnswerGetFields(&catalogue, &log);
  LogCall(context, log);
  if (status.ok()) Encode(catalogue, reply);
  return Finish(context, std::move(status));
}

grpc::ServerUnaryReactor* CatalogueService::Modify(grpc::CallbackServerContext* context,
                                                   const grpc::ByteBuffer* request,
                                                   grpc::ByteBuffer* reply) {
  sorrelin::Fields2Add additions;
  std::string error;
  if (!DecodeRequest(BytesOf(*request), &additions, &error)) {
    LogCall(context, "Modify failed: " + error);
    return Finish(context, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error));
  }
  sorrelin::NotModified not_modified;
  std::string log;
  grpc::Status status = AnswerModify(additions, &not_modified, &log);
  LogCall(context, log);
  if (status.ok()) Encode(not_modified, reply);
  return Finish(context, std::move(status));
}

grpc::ServerReadReactor<sorrelin::Record>* CatalogueService::Valve(
    grpc::CallbackServerContext* context, sorrelin::Dummy*) {
  LogCall(context, "Valve: not implemented");
  return new RefusedStream;
}

grpc::ServerUnaryReactor* CatalogueService::TgLog(grpc::CallbackServerContext* context,
                                                  const grpc::ByteBuffer* request,
                                                  grpc::ByteBuffer*) {
  sorrelin::Record record;
  std::string error;
  if (!DecodeRequest(BytesOf(*request), &record, &error)) {
    LogCall(context, "TgLog failed: " + error);
    return Finish(context, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error));
  }
  LogCall(context, "TgLog: not implemented");
  return Finish(context, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, kNoRecords));
}

}  // namespace devcollector
