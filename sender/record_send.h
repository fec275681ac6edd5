// Sending log records read from a file to a collector: the work of
// sorrelin-send, and of load-client's send mode. The records are JSON, one
// a line, in the JSON form of the Record message ({"Level": "info",
// "KeyFields": {"user": {"Str": "bob"}}, ...}); empty lines are skipped.
#pragma once

#include <istream>
#include <string>

namespace recordsend {

// Reads the records of `in` (`name` in messages) and sends them to `host`,
// each with a TgLog call, or all in one Valve stream when `valve` is set.
// Prints "send: N records with TgLog" on standard output when all went, and
// a failure on standard error with `program` in front. Returns the exit
// status: 0 when every call succeeded; 1 when one failed (its status on
// standard error); 2 for a line that is not a record.
int SendRecords(const char* program, std::istream& in, const std::string& name,
                const std::string& host, bool valve);

}  // namespace recordsend
