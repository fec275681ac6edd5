// A log record's fields against the catalogue: the catalogue name that each
// key and ctx field stands for, whether the catalogue has it, and whether
// the kind of its value agrees with the catalogue's type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collector/catalogue.h"
#include "sorrelin.pb.h"

namespace devcollector {

// Which member of a Value is set.
enum class ValueKind { kNone, kStr, kNum, kDouble, kFlag };

// "Str", "Num", "Double", "Flag"; "" for kNone.
const char* KindName(ValueKind kind);

ValueKind KindOf(const sorrelin::Value& value);

// The kind of value that the catalogue type `type` takes, its case ignored:
// Str for String, Num for Int, Int8 to Int64, Uint and Uint8 to Uint64,
// Double for Float32 and Float64, Flag for Bool. kNone for every other type,
// whose values are not judged.
ValueKind KindForType(std::string_view type);

// The stems of the catalogue names of KeyFields and CtxFields entries.
constexpr std::string_view kKeyStem = "key";
constexpr std::string_view kCtxStem = "ctx";

// Sets `*out`, whose storage is reused, to the catalogue name of the entry
// `name` of the map whose stem is `stem`: `name` lower-cased, after the stem
// unless it already begins with it in any case ("user" -> "keyuser",
// "KeyUser" -> "keyuser").
void SetCatalogueName(std::string* out, std::string_view stem, std::string_view name);

// The longest field name that the use counts and the check's tallies keep
// whole: far longer than any name a program gives its fields, and short
// enough that names sent to take memory cannot (1,000 records, each with one
// distinct 1 MB name, took the collector from 17 MB to 2.07 GB).
constexpr size_t kMaxKeptNameBytes = 256;

// What marks a name that was cut.
constexpr std::string_view kCutMark = "\u2026";  // "…"

// Whether `name` is longer than kMaxKeptNameBytes; if so, `*kept` is its
// first bytes, cut between two characters, then kCutMark.
bool CutName(std::string_view name, std::string* kept);

// One key or ctx field of a record, checked.
struct CheckedField {
  std::string name;                   // the catalogue name
  const std::string* sent = nullptr;  // the name as the record has it
  const sorrelin::Value* value = nullptr;
  bool key = false;                   // from KeyFields, else CtxFields
  bool missing = false;               // the catalogue lacks the name
  const std::string* type = nullptr;  // the catalogue's type, when the value's kind disagrees
};

// The key fields of `record`, then its ctx fields, each group in the order
// of the catalogue names (then the names as sent), checked against
// `catalogue`; with no catalogue, nothing is flagged. The pointers point
// into `record` and `catalogue`.
std::vector<CheckedField> CheckFields(const sorrelin::Record& record, const FieldTypes* catalogue);

// The same in `*fields`, whose storage is reused: a stream of records checks
// each into the one vector.
void CheckFields(const sorrelin::Record& record, const FieldTypes* catalogue,
                 std::vector<CheckedField>* fields);

}  // namespace devcollector
