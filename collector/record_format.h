// The lines that show log records on standard output: for a person (the
// default) or one JSON object a line. Neither ever holds a control byte or
// an invisible character of what a client sent: the person's lines quote and
// escape such text, the JSON lines escape everything beyond printable ASCII.
//
// A person's record line:
//
//   #CONN TS LEVEL [MODULE ...] MESSAGE NAME=VALUE ... [stacktrace=TEXT] [! FLAG ...]
//
// CONN numbers the client connections in the order they first sent a
// record. NAME is the catalogue name of each key field, then of each ctx
// field. FLAG is "NAME: not in the catalogue" or "NAME: KIND, the catalogue
// has TYPE". A text is written as it is unless it is empty or holds a blank,
// a double quote, a backslash or anything that does not print; then it is
// quoted. A value that is not set is written as nothing after the "=".
//
// A person's service line, when a connection's service data is new:
//
//   #CONN service PEER BuildTime=N Version=TEXT Commit=TEXT File=TEXT Line=N
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collector/record_check.h"
#include "sorrelin.pb.h"

namespace devcollector {

enum class LogFormat { kHuman, kJson };

// `text` as a person's line writes it: as it is, or quoted.
void AppendShown(std::string& out, std::string_view text);

// Appends a record's line, its newline included, to `out`.
void AppendRecordLine(std::string& out, LogFormat format, int connection,
                      const sorrelin::Record& record, const std::vector<CheckedField>& fields);

// The line of the service data of connection `connection` from `peer`, its
// newline included.
std::string ServiceLine(LogFormat format, int connection, const std::string& peer,
                        const sorrelin::SvcData& service);

// A Double value as a person reads it: the shortest decimal text that reads
// back as the same 32-bit float; "NaN", "+Inf", "-Inf".
std::string FloatText(float value);

}  // namespace devcollector
