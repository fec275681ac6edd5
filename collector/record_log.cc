/*
 * Takes each record through the check, the tallies, the use counts, the history and the output.
 * Show checks the fields before it takes the lock, then under it finds the connection, writes its
 * service line if the data is new, counts the flagged fields and adds to the history; the record's
 * own line is formatted after the lock is released. Summary later judges the tallies again,
 * against a current catalogue if one is given, and writes them as one line. The tallies and the
 * remembered connections are bounded, so what clients send cannot make them grow without end.
 */
#include "collector/record_log.h"

#include <chrono>
#include <vector>

namespace devcollector {

namespace {

// Counts one more `key` in `counts`, which keeps at most kMaxTalliedFields
// keys; one beyond them counts in `*untallied`.
template <class Counts, class Key>
void Tally(Counts& counts, Key key, uint64_t* untallied) {
  // A key already kept goes on being counted when the list is full. A new one then adds to
  // `*untallied` each time it comes, so that number counts occurrences, not distinct fields.
  auto at = counts.find(key);
  if (at != counts.end()) {
    ++at->second;
  } else if (counts.size() < kMaxTalliedFields) {
    counts.emplace(std::move(key), 1);
  } else {
    ++*untallied;
  }
}

// `text` as the tallies keep it: itself, or its cut form in `*storage`.
const std::string& Kept(const std::string& text, std::string* storage, bool* cut) {
  // The result refers to `text` or to `*storage`, which the next cut overwrites, so callers copy
  // it into their key at once. `*cut` is set but not cleared here; the caller starts it at false.
  if (!CutName(text, storage)) return text;
  *cut = true;
  return *storage;
}

}  // namespace

RecordLog::RecordLog(LogFormat format, LineWriter* out, RecordHistory* history)
    : format_(format), out_(out), history_(history) {}

RecordLog::Connection& RecordLog::ConnectionOf(const std::string& peer) {
  // References into an unordered_map survive a rehash and the erasing of other entries, so the one
  // returned stays good through the forgetting below.
  auto [at, is_new] = connections_.try_emplace(peer);
  if (is_new) {
    at->second.number = next_number_++;
    connection_order_.push_back(peer);
    // The order is that of first arrival and a later record does not renew it: the 4097th peer
    // pushes out the first, however busy that one is.
    if (connection_order_.size() > kMaxRememberedConnections) {
      // `peer` is the newest, so this never forgets the one just made.
      connections_.erase(connection_order_.front());
      connection_order_.pop_front();
    }
  }
  return at->second;
}

void RecordLog::Show(const std::string& peer, const sorrelin::Record& record,
                     const FieldTypes* catalogue) {
  ShowScratch scratch;
  Show(peer, record, record.SerializeAsString(), catalogue, &scratch);
}

void RecordLog::Show(const std::string& peer, const sorrelin::Record& record,
                     std::string_view bytes, const FieldTypes* catalogue, ShowScratch* scratch) {
  std::vector<CheckedField>& fields = scratch->fields;
  CheckFields(record, catalogue, &fields);
  int64_t now_ms = 0;
  // The time goes to the use counts and the history alone, so without a history the clock is not
  // read.
  if (history_ != nullptr) {
    now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  }
  int number;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Connection& connection = ConnectionOf(peer);
    // Copied because the line is formatted after the lock is released, when another thread's new
    // peer may have erased this connection.
    number = connection.number;
    if (record.has_svcfields()) {
      record.svcfields().SerializeToString(&service_);
      // A SvcData with nothing set encodes to no bytes, the same as a connection's initial
      // `service`; `shown` lets that first one still get its line.
      if (!connection.shown || service_ != connection.service) {
        connection.service = service_;
        connection.shown = true;
        out_->Write(ServiceLine(format_, number, peer, record.svcfields()));
      }
    }
    ++records_;
    new_since_summary_ = true;
    for (const CheckedField& field : fields) {
      bool cut = false;
      if (field.missing) {
        // The kind is part of the key, so one name sent as Str and as Num makes two entries, which
        // Summary can judge apart.
        Tally(missing_, std::make_pair(Kept(field.name, &cut_name_, &cut), KindOf(*field.value)),
              &missing_untallied_);
      }
      if (field.type != nullptr) {
        Tally(
            disagreeing_,
            std::make_tuple(Kept(field.name, &cut_name_, &cut), KindOf(*field.value), *field.type),
            &disagreeing_untallied_);
      }
      if (cut) ++tallied_cut_;
      if (history_ != nullptr) uses_.CountUse(field.name, KindOf(*field.value), now_ms);
    }
    // Kept in the order of the lines, under the lock that orders them.
    if (history_ != nullptr) {
      uses_.CountRecord();
      // service_ is this record's encoding only if the record carries service data. Otherwise it
      // may be left from another connection, so the data last shown for this one is kept instead.
      history_->Add(now_ms, number, peer, bytes,
                    record.has_svcfields() ? std::string_view(service_)
                                           : std::string_view(connection.service),
                    fields);
    }
  }
  scratch->line.clear();
  AppendRecordLine(scratch->line, format_, number, record, fields);
  out_->Write(scratch->line);
}

std::string RecordLog::Summary(const FieldTypes* current) {
  std::lock_guard<std::mutex> lock(mu_);
  new_since_summary_ = false;
  // Judged again against `current`: at most kMaxTalliedFields entries each,
  // so these copies are as bounded as the tallies.
  std::map<std::string, uint64_t> missing;
  std::map<std::tuple<std::string, ValueKind, std::string>, uint64_t> rejudged_disagreeing;
  for (const auto& [key, count] : missing_) {
    const auto& [name, kind] = key;
    // The default iterator is a mere placeholder: without a catalogue the test below stops before
    // comparing it.
    auto entry = current != nullptr ? current->find(name) : FieldTypes::const_iterator();
    if (current == nullptr || entry == current->end()) {
      // The kinds of one name are added together here: 3 times as Str and 2 times as Num are
      // listed as 5.
      missing[name] += count;
      continue;
    }
    ValueKind taken = KindForType(entry->second);
    // A name the catalogue has gained is dropped if its type takes the kind or is not judged;
    // otherwise it moves to the kinds that disagree.
    if (taken != ValueKind::kNone && taken != kind)
      rejudged_disagreeing[std::make_tuple(name, kind, entry->second)] += count;
  }
  if (current != nullptr) {
    for (const auto& [key, count] : disagreeing_) {
      // The type each record met is set aside for the present one: a field tallied as Str against
      // Int64 goes unlisted once its entry says String, and entries that differed in the old type
      // alone are merged.
      const auto& [name, kind, type] = key;
      auto entry = current->find(name);
      if (entry == current->end()) {
        missing[name] += count;
        continue;
      }
      ValueKind taken = KindForType(entry->second);
      if (taken != ValueKind::kNone && taken != kind)
        rejudged_disagreeing[std::make_tuple(name, kind, entry->second)] += count;
    }
  }
  // Both sides are maps of the same type, so this binds to one of them without a copy.
  const auto& disagreeing = current != nullptr ? rejudged_disagreeing : disagreeing_;
  std::string line = "check: " + std::to_string(records_) + " record" + (records_ == 1 ? "" : "s");
  // Occurrences beyond the lists have no name to judge again, so a single one keeps the summary
  // from saying that every field agrees.
  if (missing.empty() && disagreeing.empty() && missing_untallied_ == 0 &&
      disagreeing_untallied_ == 0) {
    return line + "; every field in the catalogue and of its kind\n";
  }
  if (!missing.empty() || missing_untallied_ > 0) {
    line += "; not in the catalogue:";
    // The first name follows the colon after a blank and the later ones after a comma: "not in the
    // catalogue: keyuser (5), keyzone (1)".
    const char* separator = " ";
    for (const auto& [name, count] : missing) {
      line += separator;
      AppendShown(line, name);
      line += " (" + std::to_string(count) + ")";
      separator = ", ";
    }
    if (missing_untallied_ > 0)
      line += (missing.empty() ? " " : ", and ") + std::to_string(missing_untallied_) +
              " times fields not kept";
  }
  if (!disagreeing.empty() || disagreeing_untallied_ > 0) {
    line += "; kinds that disagree:";
    const char* separator = " ";
    for (const auto& [key, count] : disagreeing) {
      const auto& [name, kind, type] = key;
      line += separator;
      AppendShown(line, name);
      line += ' ';
      line += KindName(kind);
      line += " not ";
      AppendShown(line, type);
      line += " (" + std::to_string(count) + ")";
      separator = ", ";
    }
    if (disagreeing_untallied_ > 0)
      line += (disagreeing.empty() ? " " : ", and ") + std::to_string(disagreeing_untallied_) +
              " times fields not kept";
  }
  // This counts each time a flagged field's name was cut, so one long name sent in ten records
  // counts ten times.
  if (tallied_cut_ > 0) {
    line += "; " + std::to_string(tallied_cut_) + (tallied_cut_ == 1 ? " time" : " times") +
            " a name longer than " + std::to_string(kMaxKeptNameBytes) + " bytes, shown cut";
  }
  return line + "\n";
}

bool RecordLog::NewSinceSummary() {
  std::lock_guard<std::mutex> lock(mu_);
  return new_since_summary_;
}

}  // namespace devcollector
