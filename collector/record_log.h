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
#include <vector>

#include "collector/catalogue.h"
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
// ones are only counted.
constexpr size_t kMaxTalliedFields = 1000;

// How many distinct field names the use counts keep: the catalogue's and
// as many others, at most. Further names are only counted.
constexpr size_t kMaxUsedFields = 1 << 18;

// How one field name was used by the records since the start.
struct FieldUse {
  uint64_t records = 0;                   // records that had it
  uint64_t by_kind[5] = {0, 0, 0, 0, 0};  // of them, by ValueKind
  int64_t last_ms = 0;                    // when the last of them came
};

// The use counts as they stand.
struct FieldUses {
  uint64_t records = 0;  // records taken
  std::map<std::string, FieldUse> fields;
  uint64_t untallied = 0;  // uses of names beyond kMaxUsedFields
};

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
            const Catalogue* catalogue, ShowScratch* scratch);
  // The same for a record made in memory.
  void Show(const std::string& peer, const sorrelin::Record& record, const Catalogue* catalogue);

  // The check summary, one line: how many records came, and each distinct
  // field that the catalogue lacks or whose kind disagrees, with how often.
  std::string Summary();
  // Whether a record has come since the last Summary().
  bool NewSinceSummary();

  // How each field name was used, under its catalogue name.
  FieldUses Uses();

 private:
  struct Connection {
    int number = 0;
    std::string service;  // the encoded SvcData last shown
    bool shown = false;   // a service line was shown
  };
  // The connection of `peer`, made and numbered when new.
  Connection& ConnectionOf(const std::string& peer);
  void CountUse(const CheckedField& field, int64_t now_ms);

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
  std::map<std::string, uint64_t> missing_;
  std::map<std::tuple<std::string, ValueKind, std::string>, uint64_t> disagreeing_;
  uint64_t missing_untallied_ = 0;
  uint64_t disagreeing_untallied_ = 0;
  std::unordered_map<std::string, FieldUse> uses_;
  uint64_t uses_untallied_ = 0;
};

}  // namespace devcollector
