// The command line: the one option `host`, then the paths of the source files.
//
// Options use the single-dash convention: `-host x`, `-host=x`, `--host x`.
// Parsing stops at the first argument that is not an option or is a lone
// "-"; "--" also stops it and is dropped. Everything after is a file path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Options {
  std::string host;                // empty unless given
  std::vector<std::string> paths;  // in command-line order, exactly as written
};

enum class ParseOutcome {
  Run,    // options parsed; go on with the run
  Help,   // -h, -help, --help: show the usage and end with status 0
  Error,  // a bad option: show `error` and the usage, end with status 2
};

// Parses `args` (the arguments after the program name) into `options`. On
// ParseOutcome::Error sets `*error` to the one-line complaint, without a
// newline.
ParseOutcome ParseOptions(const std::vector<std::string_view>& args, Options& options,
                          std::string* error);

// The usage text, several lines each ended by a newline. `program` is the
// program name as it was invoked.
std::string UsageText(std::string_view program);

}  // namespace updater
