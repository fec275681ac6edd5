#include "collector/service.h"

#include <cstdio>
#include <map>
#include <optional>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/impl/codegen/proto_utils.h>

#include "base/text.h"
#include "base/text_case.h"
#include "collector/catalogue.h"
#include "collector/error_log.h"
#include "proto/limits.h"

namespace devcollector {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// The bytes of `buffer` in `*bytes`, which keeps its storage.
void GatherBytes(const grpc::ByteBuffer& buffer, std::string* bytes) {
  bytes->clear();
  std::vector<grpc::Slice> slices;
  if (!buffer.Dump(&slices).ok()) return;
  for (const grpc::Slice& slice : slices)
    bytes->append(reinterpret_cast<const char*>(slice.begin()), slice.size());
}

std::string BytesOf(const grpc::ByteBuffer& buffer) {
  std::string bytes;
  GatherBytes(buffer, &bytes);
  return bytes;
}

// Looks through `bytes`, taken as a `type` message named `where`, for what
// the decoder refuses: bytes that do not split into fields, or a known text
// or message field whose contents are wrong. Fields the schema lacks, and
// fields sent with another wire type than the schema's, are skipped, as the
// decoder skips them. "" when nothing is found.
std::string FindFault(const Descriptor& type, std::string_view bytes, const std::string& where) {
  UnknownFieldSet fields;
  if (!fields.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return "the bytes of " + where + " do not split into fields";
  for (int i = 0; i < fields.field_count(); ++i) {
    const UnknownField& field = fields.field(i);
    const FieldDescriptor* known = type.FindFieldByNumber(field.number());
    if (known == nullptr || field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    std::string at = where + "." + known->name();
    if (known->type() == FieldDescriptor::TYPE_STRING &&
        !base::IsValidUtf8(field.length_delimited()))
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
  // Serialize requires this flag to say who frees the buffer; a grpc::ByteBuffer frees its own
  // contents, so it is not looked at.
  bool own = false;
  grpc::SerializationTraits<google::protobuf::Message>::Serialize(message, reply, &own);
}

// How many fields kept with another type than the request's a Modify's log
// line names; the reply lists them all.
constexpr size_t kMaxNamedConflicts = 10;

}  // namespace

grpc::ByteBuffer DummyReply() {
  grpc::ByteBuffer reply;
  Encode(sorrelin::Dummy(), &reply);
  return reply;
}

bool DecodeRequest(std::string_view bytes, google::protobuf::Message* message, std::string* error) {
  {
    // The decoder logs invalid UTF-8 on its own; the text below says it.
    google::protobuf::LogSilencer quiet;
    if (message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return true;
  }
  // Reached only after a failed parse, so the second walk through the bytes costs a good request
  // nothing.
  const Descriptor& type = *message->GetDescriptor();
  *error = "the request (" + std::to_string(bytes.size()) + " bytes) does not decode as " +
           type.full_name();
  std::string fault = FindFault(type, bytes, type.name());
  // When no fault is found, the text still gives the size and the message type.
  if (!fault.empty()) *error += ": " + fault;
  return false;
}

// `arena` takes its first memory from `block`, so `block` must stay declared before it: members
// are destroyed in reverse order, and the arena has to go first.
RecordScratch::RecordScratch() : arena(block.data(), block.size()) {}

SorrelinService::SorrelinService(std::string path, RecordLog* records)
    : cache_(std::move(path)), records_(records) {}

grpc::Status SorrelinService::GetFields(const grpc::ByteBuffer& request, grpc::ByteBuffer* reply,
                                        std::string* log) {
  sorrelin::Dummy dummy;
  std::string error;
  if (!DecodeRequest(BytesOf(request), &dummy, &error)) {
    *log = "GetFields failed: " + error;
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error);
  }
  std::shared_ptr<const CatalogueState> catalogue;
  if (!cache_.Current(&catalogue, &error)) {
    *log = "GetFields failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  size_t size = catalogue->reply.size();
  if (size > sorrelin::kMaxReplyBytes) {
    // Made so by an edit of the file; a client would refuse the reply.
    error = "the catalogue in " + cache_.Path() + " takes " + sorrelin::ReplyTooLargeText(size);
    *log = "GetFields failed: " + error;
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, error);
  }
  // The slice is shared, not copied: the reply is encoded once per state.
  grpc::Slice slice = catalogue->reply;
  *reply = grpc::ByteBuffer(&slice, 1);
  *log = "GetFields: " + std::to_string(catalogue->fields.size()) + " fields";
  return grpc::Status::OK;
}

grpc::Status SorrelinService::AnswerModify(const sorrelin::Fields2Add& request,
                                           sorrelin::NotModified* reply, std::string* log) {
  std::lock_guard<std::mutex> lock(modify_mu_);
  std::shared_ptr<const CatalogueState> current;
  std::string error;
  if (!cache_.Current(&current, &error)) {
    *log = "Modify failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  std::optional<FieldTypes> catalogue;  // copied at the first addition
  size_t added = 0;
  // Two jobs that disagree on a field's type: the second one's type is not
  // taken, and the log says so where a developer looks. Types that differ
  // in case only are the same, as the tool compares them.
  std::map<std::string, std::pair<std::string, std::string>> conflicts;
  for (const auto& [name, type] : request.fields()) {
    auto at = current->fields.find(name);
    if (at != current->fields.end()) {
      (*reply->mutable_columns())[name] = at->second;
      if (!base::EqualFoldAscii(at->second, type))
        conflicts.emplace(name, std::make_pair(at->second, type));
      continue;
    }
    if (!catalogue) catalogue = current->fields;
    catalogue->emplace(name, type);
    ++added;
  }
  if (added > 0) {
    std::unique_ptr<CatalogueState> next = MakeCatalogueState(std::move(*catalogue), {});
    size_t size = next->reply.size();
    if (size > sorrelin::kMaxReplyBytes) {
      error = "nothing added: with the new fields the catalogue would take " +
              sorrelin::ReplyTooLargeText(size);
      *log = "Modify failed: " + error;
      return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, error);
    }
    // What was written is what the cache holds, without reading it back,
    // from the moment the file has its name: until then every record
    // would find the file changed and read it again, on the serving
    // thread, for as long as the folder's flush takes.
    std::shared_ptr<CatalogueState> written = std::move(next);
    auto install = [this, &written](const FileIdentity& identity) {
      written->identity = identity;
      cache_.Install(written);
    };
    if (!SaveCatalogue(cache_.Path(), written->fields, &error, nullptr, install)) {
      *log = "Modify failed: " + error;
      return grpc::Status(grpc::StatusCode::INTERNAL, error);
    }
  }
  *log = "Modify: " + std::to_string(added) + " added, " + std::to_string(reply->columns().size()) +
         " already present";
  size_t named = 0;
  for (const auto& [name, types] : conflicts) {
    if (named++ == kMaxNamedConflicts) {
      *log += "; and " + std::to_string(conflicts.size() - kMaxNamedConflicts) +
              " more kept with another type";
      break;
    }
    *log += "; " + name + " kept as " + types.first + "; the request said " + types.second;
  }
  return grpc::Status::OK;
}

grpc::Status SorrelinService::Modify(const grpc::ByteBuffer& request, grpc::ByteBuffer* reply,
                                     std::string* log) {
  sorrelin::Fields2Add additions;
  std::string error;
  if (!DecodeRequest(BytesOf(request), &additions, &error)) {
    *log = "Modify failed: " + error;
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error);
  }
  sorrelin::NotModified not_modified;
  grpc::Status status = AnswerModify(additions, &not_modified, log);
  if (status.ok()) Encode(not_modified, reply);
  return status;
}

grpc::Status SorrelinService::TgLog(const std::string& peer, const grpc::ByteBuffer& request,
                                    grpc::ByteBuffer* reply, std::string* log) {
  std::string error;
  RecordScratch scratch;
  if (!TakeRecord(peer, request, RecordCatalogue(peer).get(), &scratch, &error)) {
    *log = "TgLog failed: " + error;
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error);
  }
  *reply = DummyReply();
  return grpc::Status::OK;
}

std::shared_ptr<const CatalogueState> SorrelinService::RecordCatalogue(const std::string& peer) {
  std::shared_ptr<const CatalogueState> catalogue;
  std::string unread;
  if (!cache_.Current(&catalogue, &unread)) catalogue = nullptr;
  // Said once, not for every record, until the reason changes.
  std::lock_guard<std::mutex> lock(unread_mu_);
  if (unread != unread_) {
    unread_ = unread;
    if (!unread.empty()) LogFrom(peer, "records shown unchecked: " + unread);
  }
  return catalogue;
}

bool SorrelinService::TakeRecord(const std::string& peer, const grpc::ByteBuffer& buffer,
                                 const CatalogueState* catalogue, RecordScratch* scratch,
                                 std::string* error) {
  auto* record = google::protobuf::Arena::CreateMessage<sorrelin::Record>(&scratch->arena);
  grpc::Slice slice;
  std::string_view bytes;
  if (buffer.TrySingleSlice(&slice).ok()) {
    bytes = std::string_view(reinterpret_cast<const char*>(slice.begin()), slice.size());
  } else {
    GatherBytes(buffer, &scratch->bytes);
    bytes = scratch->bytes;
  }
  bool decoded = DecodeRequest(bytes, record, error);
  if (decoded) {
    records_->Show(peer, *record, bytes, catalogue != nullptr ? &catalogue->fields : nullptr,
                   &scratch->show);
  }
  // What the record took beyond the first block goes back now, so that a
  // stream's memory stays that of its largest record.
  scratch->arena.Reset();
  return decoded;
}

}  // namespace devcollector
