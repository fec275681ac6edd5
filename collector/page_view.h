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
bool RecordForPage(const HistoryRecord& record, const RecordFilter& filter, PageJson* out);

// The catalogue view: every field of `catalogue` with its type and use,
// the fields used that it lacks, the kinds that disagree with its types,
// and its fields that no record used; `error` says why there is no
// catalogue (it cannot be read) when `catalogue` is null.
PageJson CatalogueForPage(const Catalogue* catalogue, const std::string& path,
                          const std::string& error, const FieldUses& uses);

// A value as the page shows it: the text, the number in decimal, "true" or
// "false"; "" when no member is set.
std::string ValueText(const sorrelin::Value& value);

}  // namespace devcollector
