// What the page shows, as JSON: the kept records, each decoded and flagged
// as the check found it when it came; the filters that choose among them;
// and the catalogue beside the use counts. No HTTP here: page_server.h
// serves these texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/catalogue.h"
#include "collector/record_history.h"
#include "collector/record_log.h"

namespace devcollector {

using PageJson = nlohmann::ordered_json;

// The most bytes of one text that a list gives (a message, a stack trace, a
// level, a module, a name, a value, a part of the service data, a peer):
// a longer one is cut at a character's end and its whole length said, and
// RecordPart gives it whole. A row shows far less; and a message of
// 4,000,000 control characters, written as JSON, took 24 MB a record.
constexpr size_t kShownTextBytes = 1024;
// The most fields and modules of one record that a list gives, the rest
// counted: a record with 200,000 keys is shown by its first ones.
constexpr size_t kShownFields = 100;
constexpr size_t kShownModules = 20;
// The most rows of each list of the catalogue view, the rest counted.
constexpr size_t kShownCatalogueRows = 1000;
// The most bytes of a part given whole (RecordPart): as much as a record
// that the collector takes can hold (kMaxRequestBytes).
constexpr size_t kWholeTextBytes = 4 * 1024 * 1024;

// `text` as a list gives it: whole, or its first kShownTextBytes at most,
// cut where a character ends; returns whether it was cut.
bool CutText(std::string_view text, std::string* shown);

// The records a person asked for. Every part that is set must hold.
struct RecordFilter {
  std::string level;    // the level, its ASCII case ignored
  std::string module;   // one of the record's modules
  int connection = 0;   // the connection's number; 0: any
  std::string service;  // the Version or the Commit of its service data
  std::string text;     // in the message, the level, a module, the stack
                        // trace, a field's name or value, or the service
                        // data; its ASCII case ignored
  struct FieldTest {
    std::string name;  // the catalogue name, or the name as sent
    bool has_value = false;
    std::string value;  // the value as the page shows it
  };
  std::vector<FieldTest> fields;  // `name` or `name=value`
  bool flagged = false;           // only records with a flagged field
};

// The filter of a request's query parameters: level, module, conn, service,
// q, field (any number of them) and flagged=1. Returns false and sets
// `*error` for a value that cannot be one.
bool ParseFilter(const std::multimap<std::string, std::string>& params, RecordFilter* filter,
                 std::string* error);

// `record` for the page, or nothing (false) when it does not pass `filter`:
//   {"seq", "at" (ms), "conn", "peer", "ts" (text: it may not fit a double),
//    "level", "modules", "message", "stack", "service" (or null),
//    "fields": [{"name", "sent", "map" ("key"/"ctx"), "kind", "value",
//                "flag" (null, "missing" or "type"), "type"}]}
// and, when some are cut, "cut": {PART: its whole length in bytes}, PART as
// RecordPart names it; "more_fields" and "more_modules" count those not
// given.
bool RecordForPage(const HistoryRecord& record, const RecordFilter& filter, PageJson* out);

// One text of `record` whole, at most kWholeTextBytes of it: `part` is
// "message", "stack", "level", "peer", "modules.I", "service.NAME" (Version,
// Commit, File) or "fields.I.name", "fields.I.sent", "fields.I.value", I
// counting from 0 in the order of the record's fields. False for a part
// that the record lacks.
bool RecordPart(const HistoryRecord& record, std::string_view part, std::string* text);

// The catalogue view: every field of `catalogue` with its type and use
// (those whose names hold `name`, its ASCII case ignored, when it is not
// empty), the fields used that it lacks, the kinds that disagree with its
// types, and its fields that no record used; `error` says why there is no
// catalogue (it cannot be read) when `catalogue` is null. `path` is the
// catalogue's file name: the page does not say where its owner keeps it.
// Each list gives at most kShownCatalogueRows rows; "counts" has the
// length of each whole, and "catalogue" the number of fields in all. A name
// longer than kShownTextBytes is cut, and "cut" (in its row) says its
// length.
PageJson CatalogueForPage(const FieldTypes* catalogue, const std::string& path,
                          const std::string& error, const FieldUses& uses,
                          const std::string& name = "");

// A value as the page shows it: the text, the number in decimal, "true" or
// "false"; "" when no member is set.
std::string ValueText(const sorrelin::Value& value);

}  // namespace devcollector
