/*
 * Turns kept records, and the counts of how fields were used, into the JSON that the page shows.
 * ParseFilter reads a query into a filter, and RecordForPage decodes one kept record, tests it
 * against that filter and only then builds its JSON. Long texts are cut there, and their whole
 * lengths go out under part names such as "fields.3.value"; RecordPart takes the same names and
 * decodes the record again to return the longer text. CatalogueForPage sets the catalogue against
 * the use counts in one pass over each. No state is kept between calls.
 */
#include "collector/page_view.h"
#include "base/text_case.h"

#include <algorithm>
#include <cstdlib>

#include <google/protobuf/arena.h>

#include "collector/record_check.h"
#include "collector/record_format.h"

namespace devcollector {

namespace {

// Only the text is lowered here, so the needle must come in lower case already: ParseFilter and
// CatalogueForPage each lower theirs once. An empty needle is found in every text.
bool Contains(std::string_view text, const std::string& lower_needle) {
  return base::LowerAscii(text).find(lower_needle) != std::string::npos;
}

// Kinds that were never used are left out, so the object may be empty. A kind without a name is
// put under "none", as an empty key would tell the page nothing.
PageJson Kinds(const FieldUse& use) {
  PageJson kinds = PageJson::object();
  for (int kind = 0; kind < 5; ++kind) {
    if (use.by_kind[kind] == 0) continue;
    const char* name = KindName(static_cast<ValueKind>(kind));
    kinds[*name != '\0' ? name : "none"] = use.by_kind[kind];
  }
  return kinds;
}

// Texts cut for a list, and their whole lengths by part.
struct Cuts {
  // Holds only the parts that were cut, so an empty object means that every text was shown whole.
  PageJson lengths = PageJson::object();

  std::string Shown(std::string_view text, const std::string& part) {
    std::string shown;
    if (CutText(text, &shown)) lengths[part] = text.size();
    return shown;
  }
};

// Numbers go out as decimal text: a JavaScript number is exact only up to 2^53, and text keeps
// every digit.
PageJson ServiceJson(const sorrelin::SvcData& service, Cuts* cuts) {
  return {{"BuildTime", std::to_string(service.buildtime())},
          {"Version", cuts->Shown(service.version(), "service.Version")},
          {"Commit", cuts->Shown(service.commit(), "service.Commit")},
          {"File", cuts->Shown(service.file(), "service.File")},
          {"Line", std::to_string(service.line())}};
}

// The record's bytes decoded into `record` on `arena`, or null.
sorrelin::Record* Decoded(const HistoryRecord& kept, google::protobuf::Arena* arena) {
  // The arena owns the message: it must not be deleted, and it is gone when the caller's arena is.
  auto* record = google::protobuf::Arena::CreateMessage<sorrelin::Record>(arena);
  std::string_view bytes = kept.Bytes();
  if (!record->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return nullptr;
  return record;
}

// The decimal number at the start of `text`, and what follows it.
bool TakeIndex(std::string_view* text, size_t* index) {
  // At most nine digits are taken, so the index stays below 1,000,000,000 and cannot overflow. A
  // tenth digit stays in the text, where the callers refuse it as an unexpected rest. From
  // "12.name" this takes 12 and leaves ".name".
  size_t digits = 0;
  *index = 0;
  while (digits < text->size() && digits < 9 && (*text)[digits] >= '0' && (*text)[digits] <= '9')
    *index = *index * 10 + static_cast<size_t>((*text)[digits++] - '0');
  text->remove_prefix(digits);
  return digits > 0;
}

// Looks through the whole texts, not the cut ones, so a record can match on words that its row
// does not show. The needle must be in lower case. The peer, the times and the service's line are
// not searched.
bool MatchesText(const sorrelin::Record& record, const std::vector<CheckedField>& fields,
                 const sorrelin::SvcData* service, const std::string& needle) {
  if (Contains(record.message(), needle) || Contains(record.level(), needle) ||
      Contains(record.stacktrace(), needle))
    return true;
  for (const std::string& module : record.module())
    if (Contains(module, needle)) return true;
  for (const CheckedField& field : fields) {
    if (Contains(field.name, needle) || Contains(*field.sent, needle) ||
        Contains(ValueText(*field.value), needle))
      return true;
  }
  return service != nullptr &&
         (Contains(service->version(), needle) || Contains(service->commit(), needle) ||
          Contains(service->file(), needle));
}

}  // namespace

bool CutText(std::string_view text, std::string* shown) {
  if (text.size() <= kShownTextBytes) {
    shown->assign(text);
    return false;
  }
  // The text is longer than the limit, so the byte at the limit can be read. Were the limit 10 and
  // a three-byte character at bytes 9 to 11, byte 10 would be a continuation byte, the end would
  // move back to 9 and the character would be left out whole.
  size_t end = kShownTextBytes;
  // Back to the first byte of a character (UTF-8 continuation bytes are
  // 10xxxxxx), so that what is shown stays whole characters.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  shown->assign(text.substr(0, end));
  return true;
}

// The one text form of a value, used for showing, searching, field tests and RecordPart alike, so
// a filter is compared with what the page shows: a flag matches "true", the number 42 matches
// "42". An unset value gives the same text as an empty string; the "kind" beside it tells them
// apart.
std::string ValueText(const sorrelin::Value& value) {
  switch (value.Value_case()) {
    case sorrelin::Value::kStr:
      return value.str();
    case sorrelin::Value::kNum:
      return std::to_string(value.num());
    case sorrelin::Value::kDouble:
      return FloatText(value.double_());
    case sorrelin::Value::kFlag:
      return value.flag() ? "true" : "false";
    case sorrelin::Value::VALUE_NOT_SET:
      break;
  }
  return "";
}

// Names it does not know are passed over. When a name is repeated the last value holds, except for
// "field", where each one adds a test. After false the filter is only partly filled.
bool ParseFilter(const std::multimap<std::string, std::string>& params, RecordFilter* filter,
                 std::string* error) {
  *filter = RecordFilter();
  for (const auto& [name, value] : params) {
    if (name == "level") {
      filter->level = value;
    } else if (name == "module") {
      filter->module = value;
    } else if (name == "service") {
      filter->service = value;
    } else if (name == "q") {
      filter->text = base::LowerAscii(value);
    } else if (name == "flagged") {
      // Any other value, "TRUE" among them, turns the test off.
      filter->flagged = value == "1" || value == "true";
    } else if (name == "conn") {
      // An empty value sets no test; the connection stays 0, which RecordForPage takes as any
      // connection.
      if (value.empty()) continue;
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character that is no digit, so "12x" fails on the rest, and
      // "abc" does too. A number too large for a long comes back as the largest or smallest long
      // and fails the range, which also keeps the cast to int exact.
      if (*end != '\0' || number < 1 || number > 1000000000) {
        *error = "conn must be a connection's number, not \"" + value + "\"";
        return false;
      }
      filter->connection = static_cast<int>(number);
    } else if (name == "field") {
      if (value.empty()) continue;
      RecordFilter::FieldTest test;
      // Split at the first '=' only: "a=b=c" asks for field a with the value "b=c", "a=" for a
      // with an empty value, and "a" alone for a with any value.
      size_t eq = value.find('=');
      test.name = value.substr(0, eq);
      if (eq != std::string::npos) {
        test.has_value = true;
        test.value = value.substr(eq + 1);
      }
      filter->fields.push_back(std::move(test));
    }
  }
  return true;
}

// False means either that the record does not match or that it cannot be decoded; `*out` is then
// left as it was.
bool RecordForPage(const HistoryRecord& kept, const RecordFilter& filter, PageJson* out) {
  google::protobuf::Arena arena;
  sorrelin::Record* record = Decoded(kept, &arena);
  if (record == nullptr) return false;  // it decoded once, when it came
  sorrelin::SvcData service;
  // Service bytes that are absent or do not parse do not drop the record: it goes out with a null
  // service, but fails any service filter.
  bool has_service =
      !kept.Service().empty() &&
      service.ParseFromArray(kept.Service().data(), static_cast<int>(kept.Service().size()));

  if (filter.connection != 0 && kept.Connection() != filter.connection) return false;
  if (!filter.level.empty() && !base::EqualFoldAscii(record->level(), filter.level)) return false;
  if (!filter.module.empty()) {
    bool found = false;
    // One module equal to the filter is enough. The comparison is exact, case included, unlike
    // that of the level above.
    for (const std::string& module : record->module()) found = found || module == filter.module;
    if (!found) return false;
  }
  if (!filter.service.empty() &&
      !(has_service && (service.version() == filter.service || service.commit() == filter.service)))
    return false;

  // The order of this list gives each field its index, which the flags and the "fields.N." part
  // names rely on. RecordPart calls CheckFields with the same arguments, so that N means the same
  // field there; change both calls together.
  std::vector<CheckedField> fields;
  CheckFields(*record, nullptr, &fields);
  std::vector<HistoryFlag> flags = kept.Flags();
  if (filter.flagged && flags.empty()) return false;
  // Every test must be met, each by some field under either of its two names. Two tests of one
  // name with different values therefore need two fields.
  for (const RecordFilter::FieldTest& test : filter.fields) {
    bool found = false;
    for (const CheckedField& field : fields) {
      if (field.name != test.name && *field.sent != test.name) continue;
      if (test.has_value && ValueText(*field.value) != test.value) continue;
      found = true;
      break;
    }
    if (!found) return false;
  }
  // Comes last because it may lower every text of the record; the tests above drop most mismatches
  // for less work.
  if (!filter.text.empty() &&
      !MatchesText(*record, fields, has_service ? &service : nullptr, filter.text))
    return false;

  Cuts cuts;
  PageJson json_fields = PageJson::array();
  // Flags and fields are walked side by side, which needs the flags in rising order of field, one
  // to a field. With flags on fields 2 and 5, next_flag stays 0 until i is 2, then waits at 1
  // until i is 5.
  size_t next_flag = 0;
  size_t shown_fields = std::min(fields.size(), kShownFields);
  for (size_t i = 0; i < shown_fields; ++i) {
    const CheckedField& field = fields[i];
    std::string at = "fields." + std::to_string(i) + ".";
    PageJson f = {{"name", cuts.Shown(field.name, at + "name")},
                  {"sent", cuts.Shown(*field.sent, at + "sent")},
                  {"map", field.key ? "key" : "ctx"},
                  {"kind", KindName(KindOf(*field.value))},
                  {"value", cuts.Shown(ValueText(*field.value), at + "value")},
                  {"flag", nullptr}};
    if (next_flag < flags.size() && flags[next_flag].field == i) {
      std::string_view type = flags[next_flag].type;
      // A flag without a type says the field is missing from the catalogue; one with a type says
      // the value disagrees with it, and that type is sent along.
      f["flag"] = type.empty() ? "missing" : "type";
      if (!type.empty()) f["type"] = cuts.Shown(type, at + "type");
      ++next_flag;
    }
    json_fields.push_back(std::move(f));
  }
  PageJson modules = PageJson::array();
  size_t shown_modules = std::min<size_t>(record->module_size(), kShownModules);
  for (size_t i = 0; i < shown_modules; ++i)
    modules.push_back(
        cuts.Shown(record->module(static_cast<int>(i)), "modules." + std::to_string(i)));
  *out = {{"seq", kept.Seq()},
          {"at", kept.ReceivedMs()},
          {"conn", kept.Connection()},
          {"peer", cuts.Shown(kept.Peer(), "peer")},
          {"ts", std::to_string(record->ts())},
          {"level", cuts.Shown(record->level(), "level")},
          {"modules", std::move(modules)},
          {"message", cuts.Shown(record->message(), "message")},
          {"stack", cuts.Shown(record->stacktrace(), "stack")},
          {"service", has_service ? ServiceJson(service, &cuts) : PageJson(nullptr)},
          {"fields", std::move(json_fields)}};
  // Must follow the building of `*out`, whose calls to Shown still add lengths for the message,
  // the stack, the service and others.
  if (!cuts.lengths.empty()) (*out)["cut"] = std::move(cuts.lengths);
  // The filters above looked at all the fields, so a record may have matched on one that is only
  // counted here.
  if (fields.size() > shown_fields) (*out)["more_fields"] = fields.size() - shown_fields;
  if (static_cast<size_t>(record->module_size()) > shown_modules)
    (*out)["more_modules"] = static_cast<size_t>(record->module_size()) - shown_modules;
  return true;
}

// Sets `*text` only when it returns true. An unknown part name, an index past the end or a record
// that does not decode gives false.
bool RecordPart(const HistoryRecord& kept, std::string_view part, std::string* text) {
  google::protobuf::Arena arena;
  sorrelin::Record* record = Decoded(kept, &arena);
  if (record == nullptr) return false;
  std::string whole;
  size_t index = 0;
  if (part == "message") {
    whole = record->message();
  } else if (part == "stack") {
    whole = record->stacktrace();
  } else if (part == "level") {
    whole = record->level();
  } else if (part == "peer") {
    whole = std::string(kept.Peer());
  } else if (part.substr(0, 8) == "modules.") {
    part.remove_prefix(8);
    // Nothing may follow the index: "modules.2" is module 2, while "modules.2x" is refused.
    if (!TakeIndex(&part, &index) || !part.empty() ||
        index >= static_cast<size_t>(record->module_size()))
      return false;
    whole = record->module(static_cast<int>(index));
  } else if (part.substr(0, 8) == "service.") {
    sorrelin::SvcData service;
    if (kept.Service().empty() ||
        !service.ParseFromArray(kept.Service().data(), static_cast<int>(kept.Service().size())))
      return false;
    part.remove_prefix(8);
    if (part == "Version") {
      whole = service.version();
    } else if (part == "Commit") {
      whole = service.commit();
    } else if (part == "File") {
      whole = service.file();
    } else {
      return false;
    }
  } else if (part.substr(0, 7) == "fields.") {
    part.remove_prefix(7);
    std::vector<CheckedField> fields;
    CheckFields(*record, nullptr, &fields);
    // The index is held against all the fields, not just the first kShownFields. What remains of
    // `part` must then be exactly one of the suffixes below, its dot included.
    if (!TakeIndex(&part, &index) || index >= fields.size()) return false;
    const CheckedField& field = fields[index];
    if (part == ".name") {
      whole = field.name;
    } else if (part == ".sent") {
      whole = *field.sent;
    } else if (part == ".value") {
      whole = ValueText(*field.value);
    } else if (part == ".type") {
      std::vector<HistoryFlag> flags = kept.Flags();
      auto flag = std::find_if(flags.begin(), flags.end(),
                               [&](const HistoryFlag& f) { return f.field == index; });
      // Only a flag that carries a type has this part; for an unflagged field, or one flagged as
      // missing, there is nothing to return.
      if (flag == flags.end() || flag->type.empty()) return false;
      whole = std::string(flag->type);
    } else {
      return false;
    }
  } else {
    return false;
  }
  // Even this answer has a limit, and it is cut between characters in the same way as in CutText.
  if (whole.size() > kWholeTextBytes) {
    size_t end = kWholeTextBytes;
    while (end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) --end;
    whole.resize(end);
  }
  *text = std::move(whole);
  return true;
}

// The name narrows only the "fields" list and its count; the other three lists and their counts
// cover everything. A null catalogue gives empty lists and zero counts, with the reason in
// "error".
PageJson CatalogueForPage(const FieldTypes* catalogue, const std::string& path,
                          const std::string& error, const FieldUses& uses,
                          const std::string& name) {
  PageJson fields = PageJson::array(), lacking = PageJson::array(), disagreeing = PageJson::array(),
           unused = PageJson::array();
  size_t matching = 0, lacking_count = 0, disagreeing_count = 0, unused_count = 0;
  std::string wanted = base::LowerAscii(name);
  // A row of a list, its name cut when it is long.
  auto named = [](const std::string& field_name) {
    std::string shown;
    PageJson row = PageJson::object();
    bool cut = CutText(field_name, &shown);
    row["name"] = std::move(shown);
    if (cut) row["cut"] = {{"name", field_name.size()}};
    return row;
  };
  if (catalogue != nullptr) {
    for (const auto& [field_name, type] : *catalogue) {
      auto at = uses.fields.find(field_name);
      bool wanted_here = wanted.empty() || Contains(field_name, wanted);
      // Counted before the row limit is applied, so the page can say how many fields match beyond
      // those listed.
      if (wanted_here) ++matching;
      PageJson field;
      bool listed = wanted_here && fields.size() < kShownCatalogueRows;
      if (listed) {
        field = named(field_name);
        field["type"] = type;
        field["records"] = 0;
        field["last"] = nullptr;
      }
      if (at != uses.fields.end()) {
        const FieldUse& use = at->second;
        if (listed) {
          field["records"] = use.records;
          field["last"] = use.last_ms;
          field["kinds"] = Kinds(use);
        }
        ValueKind expected = KindForType(type);
        // Uses under kind 0 are never held against a type, and a type with no expected kind
        // disagrees with nothing. One field may give several rows, one for each wrong kind, so the
        // count is of pairs of field and kind, not of fields.
        for (int kind = 1; kind < 5; ++kind) {
          if (use.by_kind[kind] == 0 || expected == ValueKind::kNone ||
              static_cast<ValueKind>(kind) == expected)
            continue;
          // The count goes up whether or not the row is listed, so it stays whole when the list is
          // full. The lists of unused and lacking fields count the same way.
          if (disagreeing_count++ >= kShownCatalogueRows) continue;
          PageJson row = named(field_name);
          row["type"] = type;
          row["kind"] = KindName(static_cast<ValueKind>(kind));
          row["records"] = use.by_kind[kind];
          disagreeing.push_back(std::move(row));
        }
      } else if (unused_count++ < kShownCatalogueRows) {
        PageJson row = named(field_name);
        row["type"] = type;
        unused.push_back(std::move(row));
      }
      if (listed) fields.push_back(std::move(field));
    }
  }
  for (const auto& [field_name, use] : uses.fields) {
    if (catalogue == nullptr) break;  // nothing to lack without a catalogue
    if (catalogue->count(field_name) != 0) continue;
    if (lacking_count++ >= kShownCatalogueRows) continue;
    PageJson row = named(field_name);
    row["records"] = use.records;
    row["last"] = use.last_ms;
    row["kinds"] = Kinds(use);
    lacking.push_back(std::move(row));
  }
  std::string file =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // The reason it cannot be read names the file as the collector was
  // told it; the page says its name only.
  std::string reason = catalogue != nullptr ? "" : error;
  // The search goes on after the name just put in. A path without a slash is its own file name,
  // and searching again from the same place would find it forever. An empty path is skipped, as it
  // would be found everywhere. With the path "/a/b.txt", "/a/b.txt: unreadable" becomes "b.txt:
  // unreadable".
  for (size_t at = path.empty() ? std::string::npos : reason.find(path); at != std::string::npos;
       at = reason.find(path, at + file.size()))
    reason.replace(at, path.size(), file);
  // "catalogue" is the size of the whole catalogue, while "fields" under "counts" is how many of
  // its names match the search.
  return {{"path", file},
          {"error", reason},
          {"records", uses.records},
          {"untallied", uses.untallied},
          {"cut", uses.cut},
          {"catalogue", catalogue != nullptr ? catalogue->size() : 0},
          {"counts",
           {{"fields", matching},
            {"lacking", lacking_count},
            {"disagreeing", disagreeing_count},
            {"unused", unused_count}}},
          {"fields", std::move(fields)},
          {"lacking", std::move(lacking)},
          {"disagreeing", std::move(disagreeing)},
          {"unused", std::move(unused)}};
}

}  // namespace devcollector
