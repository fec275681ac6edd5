// What the collector does with the log records it takes: shows each one,
// with the service data of its connection when that is new, keeps it in the
// page's history, counts the fields that the catalogue lacks or whose kind
// disagrees with it, and how often and when each field was used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collector/catalogue.h"
#include "collector/field_uses.h"
#include "collector/line_writer.h"
#include "collector/record_format.h"
#include "collector/record_history.h"
#include "sorrelin.pb.h"

namespace devcollector {

// How many connections the log remembers (their numbers and last service
// data); beyond that the one it has known longest is forgotten, and shows
// its service data again, under a new number, if it sends more.
constexpr size_t kMaxRememberedConnections = 4096;

// How many distinct fields each list of the check summary keeps; further
// ones are only counted. Each name is kept to kMaxKeptNameBytes, and the
// types are those whose kind is judged, so a list takes at most some 256 KiB.
constexpr size_t kMaxTalliedFields = 1000;

// How many distinct field names the use counts keep: far more than a
// catalogue that fits a GetFields reply holds.
constexpr size_t kMaxUsedFields = 1 << 18;

// The bytes of those names, in all: 64 bytes a name when all are kept, four
// times those of the longest catalogue that fits a reply.
constexpr size_t kMaxUsedNameBytes = 16 << 20;

// What showing one record after another reuses: the checked fields and the
// line, whose storage stays from one record to the next.
struct ShowScratch {
  std::vector<CheckedField> fields;
  std::string line;
};

class RecordLog {
 public:
  // Writes the lines to `out`, and keeps the records in `history` unless
  // that is null (no page).
  RecordLog(LogFormat format, LineWriter* out, RecordHistory* history = nullptr);

  // Shows `record`, which came from `peer` (gRPC's name of the connection)
  // as `bytes`, checked against `catalogue` (none: unchecked), with the
  // storage of `scratch`, which a stream of records keeps.
  void Show(const std::string& peer, const sorrelin::Record& record, std::string_view bytes,
            const FieldTypes* catalogue, ShowScratch* scratch);
  // The same for a record made in memory.
  void Show(const std::string& peer, const sorrelin::Record& record, const FieldTypes* catalogue);

  // The check summary, one line: how many records came, and each distinct
  // field that the catalogue lacks or whose kind disagrees, with how often.
  // Given `current`, the catalogue as it is now, the fields are judged
  // against it rather than against the one each record met: a field that a
  // Modify or an edit has since added, or whose type now takes its kind, is
  // no longer listed, and one whose entry went is listed as lacking.
  std::string Summary(const FieldTypes* current = nullptr);
  // Whether a record has come since the last Summary().
  bool NewSinceSummary();

  // How each field name was used, under its catalogue name; from any
  // thread, without waiting for the record path.
  FieldUses Uses() const { return uses_.Now(); }

 private:
  struct Connection {
    int number = 0;
    std::string service;  // the encoded SvcData last shown
    bool shown = false;   // a service line was shown
  };
  // The connection of `peer`, made and numbered when new.
  Connection& ConnectionOf(const std::string& peer);

  LogFormat format_;
  LineWriter* out_;
  RecordHistory* history_;

  std::mutex mu_;  // everything below
  std::unordered_map<std::string, Connection> connections_;
  std::deque<std::string> connection_order_;  // oldest first
  std::string service_;                       // the encoded SvcData of the record being shown
  int next_number_ = 1;
  uint64_t records_ = 0;
  bool new_since_summary_ = false;
  // By name and the kind of the value, so that a field added since can be
  // judged by its type.
  std::map<std::pair<std::string, ValueKind>, uint64_t> missing_;
  std::map<std::tuple<std::string, ValueKind, std::string>, uint64_t> disagreeing_;
  uint64_t missing_untallied_ = 0;
  uint64_t disagreeing_untallied_ = 0;
  uint64_t tallied_cut_ = 0;  // names of the lists kept cut
  std::string cut_name_;
  FieldUseTable uses_{kMaxUsedFields, kMaxUsedNameBytes};  // counted under mu_, read without it
};

}  // namespace devcollector
