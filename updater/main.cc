// field-updater: brings a Sorrelin collector's catalogue of log fields up to
// date with the fields that the named Go source files use.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "client/rpc_collector.h"
#include "updater/options.h"
#include "updater/output.h"
#include "updater/run.h"
#include "updater/stop.h"

namespace {

// A standard stream that was closed when the program started would be taken
// by the first descriptor opened, the collector's socket or a source file,
// and diagnostic lines would be written into it. Each closed one is opened
// on /dev/null instead, before any other initialiser of the program runs.
__attribute__((constructor(101))) void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Ends the process with `status` once standard output has all its lines.
[[noreturn]] void Exit(updater::StandardOutput& out, int status) {
  out.Flush();
  _exit(status);
}

// Reports a failure as "panic: TEXT", a blank line and the trace, after
// every line written so far, and ends the process. Nothing more goes to
// standard output.
//
// The failure's text is one line, which may hold text from outside: a
// collector's message or type text, a path, a parser's message quoting the
// source. Whatever in it does not show is escaped, so that none of it
// begins a line of its own on standard error or reaches the terminal; the
// tool's own words all show, and stay as they are. So do the trace's own
// line breaks and tabs: the path and the collector address in it are
// escaped apart, and whoever puts outside text in a stop's detail escapes
// it there.
[[noreturn]] void Fail(updater::StandardOutput& out, const std::string& text,
                       const updater::Progress& progress, std::string_view detail = {}) {
  updater::Progress shown = progress;
  shown.path = base::EscapeControls(progress.path);
  shown.collector = base::EscapeControls(progress.collector);
  updater::WriteStandardError(
      out, "panic: " + base::EscapeControls(text) + "\n\n" + updater::TraceText(shown, detail));
  _exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  updater::StandardOutput out;
  out.WriteLinesOnStopSignals();
  updater::Progress progress;
  try {
    updater::Options options;
    out.Line({"hhhh1", options.host});

    std::string_view program = argc > 0 ? argv[0] : "";
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    switch (updater::ParseOptions(args, options, &error)) {
      case updater::ParseOutcome::Run:
        break;
      case updater::ParseOutcome::Help:
        updater::WriteStandardError(out, updater::UsageText(base::EscapeControls(program)));
        _exit(0);
      case updater::ParseOutcome::Error:
        // The line names the argument, which may hold anything.
        updater::WriteStandardError(out, base::EscapeControls(error) + "\n" +
                                             updater::UsageText(base::EscapeControls(program)));
        _exit(2);
    }

    out.Line({"hhhh2", options.host});
    if (options.paths.empty()) {
      out.Line({"No args"});
      Exit(out, 0);
    }
    client::RpcCollector collector;
    updater::RunSequence(options, collector, out, progress);
  } catch (const updater::Stop& stop) {
    Fail(out, stop.message, progress, stop.detail);
  } catch (const std::bad_alloc&) {
    Fail(out, "runtime error: out of memory", progress);
  } catch (const std::exception& e) {
    Fail(out, std::string("runtime error: ") + e.what(), progress);
  } catch (...) {
    Fail(out, "runtime error: unknown failure", progress);
  }
  // The connection to the collector is simply left to end with the process.
  Exit(out, 0);
}
