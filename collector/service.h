// The Sorrelin service of the development collector: GetFields and Modify
// over a catalogue file, and the log records of TgLog and Valve shown and
// checked against it.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "collector/catalogue_cache.h"
#include "collector/record_log.h"
#include "sorrelin.pb.h"

namespace devcollector {

// The largest request the server takes, as gRPC servers do by default.
constexpr int kMaxRequestBytes = 4 << 20;

// What taking one record after another reuses, so that a record of the
// usual size costs no allocation of its own: the record is made in an arena
// whose first block is kept across its resets.
struct RecordScratch {
  RecordScratch();
  RecordScratch(const RecordScratch&) = delete;
  RecordScratch& operator=(const RecordScratch&) = delete;

  std::array<char, 16384> block;
  google::protobuf::Arena arena;
  std::string bytes;  // the record's bytes, when they come in more than one slice
  ShowScratch show;
};

// The work of each method on a request as it came, in bytes: decoding it,
// so that a request that does not decode gets InvalidArgument and a text
// that says what is wrong with it, answering it, and the line to log on
// standard error. (A unary call without a request message never gets here:
// the library refuses it with Internal, "Unable to parse request".) The
// serving thread calls it; the page's threads read the
// catalogue through CurrentCatalogue().
class SorrelinService {
 public:
  // Serves the catalogue kept in the file `path` and shows the records that
  // come on `records`. The file is read again whenever it is no longer the
  // one read or written last, so edits made while the collector runs are
  // seen from the next call on.
  SorrelinService(std::string path, RecordLog* records);

  // The catalogue as the file holds it now; false and `*error` set when it
  // cannot be read.
  bool CurrentCatalogue(std::shared_ptr<const CatalogueState>* catalogue, std::string* error) {
    return cache_.Current(catalogue, error);
  }
  const std::string& CataloguePath() const { return cache_.Path(); }

  // The whole catalogue.
  grpc::Status GetFields(const grpc::ByteBuffer& request, grpc::ByteBuffer* reply,
                         std::string* log);
  // Adds the names that the catalogue lacks and rewrites the file. A name it
  // already holds keeps its type and comes back in the reply's Columns with
  // that type; one whose type the request gives otherwise is named in the
  // log line ("ctxcount kept as Int; the request said String"). Refused with ResourceExhausted, the
  // file unchanged, when the catalogue would no longer fit a GetFields reply.
  grpc::Status Modify(const grpc::ByteBuffer& request, grpc::ByteBuffer* reply, std::string* log);
  // One record from `peer`, shown; `*log` is left empty unless it fails.
  grpc::Status TgLog(const std::string& peer, const grpc::ByteBuffer& request,
                     grpc::ByteBuffer* reply, std::string* log);

  // The catalogue that records from `peer` are checked against now; none
  // when it cannot be read, which is logged once until the reason changes.
  std::shared_ptr<const CatalogueState> RecordCatalogue(const std::string& peer);

  // Decodes the record in `bytes` from `peer`, checks it against
  // `catalogue` (none: unchecked) and shows it: TgLog's work, and Valve's
  // for each record of its stream, which keeps one `scratch` for them all.
  // Returns false and sets `*error` when it does not decode.
  bool TakeRecord(const std::string& peer, const grpc::ByteBuffer& bytes,
                  const CatalogueState* catalogue, RecordScratch* scratch, std::string* error);

 private:
  grpc::Status AnswerModify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply,
                            std::string* log);

  CatalogueCache cache_;
  std::mutex modify_mu_;  // one Modify at a time reads and rewrites the file
  RecordLog* records_;
  std::mutex unread_mu_;
  std::string unread_;  // why the catalogue could not be read for the last record
};

// Valve's reply, encoded: an empty Dummy.
grpc::ByteBuffer DummyReply();

// Decodes `bytes` into `message`. On failure returns false and sets `*error`
// to a text that names the message type and, where it can be found, the
// field whose bytes are wrong.
bool DecodeRequest(std::string_view bytes, google::protobuf::Message* message, std::string* error);

}  // namespace devcollector
