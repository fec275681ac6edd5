// The tool's standard output caught in-process, for tests of what it writes:
// a StandardOutput on a file in memory, read back whole. And one that writes
// into nothing, for fuzzers and benchmarks that drive the passes without
// looking at their lines.
#pragma once

#include <memory>
#include <string>

#include "updater/output.h"

namespace testsupport {

class CapturedOutput {
 public:
  CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput();

  updater::StandardOutput& out() { return *out_; }

  // Every byte written so far, the lines still in the buffer included.
  std::string Text();

 private:
  int fd_;
  std::unique_ptr<updater::StandardOutput> out_;
};

// An output on /dev/null, made once for the process: its lines go through
// the buffer as the tool's do, and nowhere after.
updater::StandardOutput& DiscardedOutput();

}  // namespace testsupport
