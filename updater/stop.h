// Every failure after option parsing ends the run. Code that finds one
// throws a Stop with the failure's text; the entry point reports it as
// "panic: TEXT" with a trace of where the run was, and exits with status 2.
#pragma once

#include <string>

namespace updater {

struct Stop {
  std::string message;
  // What the failure concerns, for the trace, when the message alone does
  // not say it: "field CtxID: string at a.go:4:2, int at b.go:9:5".
  std::string detail;
};

[[noreturn]] inline void StopRun(std::string message, std::string detail = {}) {
  throw Stop{std::move(message), std::move(detail)};
}

}  // namespace updater
