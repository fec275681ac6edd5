// The run sequence after the options: connect, fetch the catalogue, scan each
// named file into the field table, reconcile after each, send the additions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/collector.h"
#include "updater/options.h"
#include "updater/output.h"

namespace updater {

// Where the run is. The driver keeps it up to date so that a failure can be
// reported with a trace that tells a person what the tool was doing.
struct Progress {
  const char* step = "reading the command line";
  std::string collector;  // the target, once known
  size_t file = 0;        // 1-based index of the file being scanned; 0 outside the loop
  size_t files = 0;       // how many files were named
  std::string path;       // the file being scanned, as written
};

// The collector address used when the `host` option is left empty.
inline constexpr std::string_view kDefaultCollector = "localhost:7113";

// Reads the whole of the file `path` into `text` (base::ReadFileWhole) and
// returns the size that the file system reported for it when it was opened.
// Stops the run with "open PATH: TEXT", "stat PATH: TEXT" or "read PATH:
// TEXT" when a step fails, and with the parser's "PATH: source file too
// large: ..." before reading a file whose reported size is above
// gosyntax::kMaxParsedSize; the progress step then names the step that
// failed ("opening the file", "taking the file's size", "reading the
// file").
int64_t ReadSourceFile(const std::string& path, std::string& text, Progress& progress);

// The run for the paths in `options` (at least one), once the options are
// read: opens the connection to `collector` at `host` (or
// kDefaultCollector), writes its state, fetches the catalogue with
// GetFields and writes the state again; then for each path in turn reads
// the file, writes its "TEST" line, checks its size, parses it, runs the
// record-type pass and the logger-call walk, writes the field table and
// reconciles the table with the catalogue; last, sends the additions with
// Modify. Writes the diagnostic lines to `out`, keeps `progress` current,
// and throws Stop on any failure, so that nothing is sent to the collector
// unless every file has gone through.
void RunSequence(const Options& options, client::Collector& collector, StandardOutput& out,
                 Progress& progress);

// The trace written to standard error after "panic: TEXT" and a blank line,
// each of its lines ended by a newline: where the run was, and `detail`
// (Stop::detail), what the failure concerns.
std::string TraceText(const Progress& progress, std::string_view detail = {});

}  // namespace updater
