// The collector's lines on standard error: start and stop, each call that
// the service logs, the listener's changes, a standard output that fails.
// Any thread may write one; each goes out whole in one write, at once, so
// the lines of two threads never mix and none waits in a buffer.
#pragma once

#include <string_view>

namespace devcollector {

// Writes `line` and a newline.
void Log(std::string_view line);

// Writes `peer`, a blank, `what` and a newline: the line of a call.
void LogFrom(std::string_view peer, std::string_view what);

}  // namespace devcollector
