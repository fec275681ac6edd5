// The collector's lines on standard error: start and stop, each call that
// the service logs, the listener's changes, a standard output that fails.
// Any thread may write one; each goes out whole in one write, at once, so
// the lines of two threads never mix and none waits in a buffer.
//
// A line may hold text from outside: a client's names and types, its peer
// address, a path, what a catalogue file holds. Whatever in a line does not
// show is escaped (base::EscapeControls), so that no client can forge a
// line of the log or send a terminal sequence; the collector's own words
// all show, and stay as they are.
#pragma once

#include <string_view>

namespace devcollector {

// Writes `line` and a newline.
void Log(std::string_view line);

// Writes `peer`, a blank, `what` and a newline: the line of a call.
void LogFrom(std::string_view peer, std::string_view what);

// Writes the lines of `text`, the collector's own (the usage), each ended
// by a newline but the last maybe, as Log writes each. A text from outside
// in it is escaped where it is put in; a line break of its own would count
// as one of the collector's.
void LogLines(std::string_view text);

// From now on the gRPC library's own lines go out as Log writes them:
// "grpc E FILE:LINE: MESSAGE", with E the library's letter for the line's
// severity. The library writes a header value that a client sent as it came
// ("Error parsing metadata: error=invalid value key=grpc-timeout
// value=..."), ESC and BEL included. Its GRPC_VERBOSITY still decides which
// lines it writes.
void TakeLibraryLines();

}  // namespace devcollector
