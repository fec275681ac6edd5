// Every failure after option parsing ends the run. Code that finds one
// throws a Stop with the failure's text; the entry point reports it as
// "panic: TEXT" with a trace of where the run was, and exits with status 2.
#pragma once

#include <string>

namespace updater {

struct Stop {
  // One line. It is written with what does not show escaped, so it may hold
  // any text from outside as it is.
  std::string message;
  // What the failure concerns, for the trace, when the message alone does
  // not say it: "field CtxID: string at a.go:4:2, int at b.go:9:5". Written
  // as it is, so a text from outside in it (a name, a type, a path) is
  // escaped where it is put in (base::EscapeControls, PlaceText).
  std::string detail;
};

[[noreturn]] inline void StopRun(std::string message, std::string detail = {}) {
  throw Stop{std::move(message), std::move(detail)};
}

}  // namespace updater
