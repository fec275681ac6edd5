// Every failure after option parsing ends the run. Code that finds one
// throws a Stop with the failure's text; the entry point reports it as
// "panic: TEXT" with a trace of where the run was, and exits with status 2.
#pragma once

#include <string>

namespace updater {

struct Stop {
  std::string message;
};

[[noreturn]] inline void StopRun(std::string message) {
  throw Stop{std::move(message)};
}

}  // namespace updater
