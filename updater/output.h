// Diagnostic lines: operands joined by single blanks, ended by a newline, and
// written at once, so that nothing written before a fatal stop is lost.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace updater {

struct Diagnostics {
  int fd = 1;                      // standard output in the tool
  std::string* capture = nullptr;  // when set, lines are appended here instead
  void Line(std::initializer_list<std::string_view> operands);
};

// Writes all of `text` to `fd` at once, going on after partial writes and
// interruptions. An output whose reader has gone (EPIPE) ends the process by
// SIGPIPE, even when SIGPIPE is ignored or blocked; an output that fails
// otherwise (closed, full) loses the text silently. Diagnostics::Line writes
// the same way.
void WriteText(int fd, std::string_view text);

}  // namespace updater
