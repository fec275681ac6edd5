#include "collector/error_log.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include <grpc/support/log.h>

#include "base/quote.h"
#include "base/write_all.h"

namespace devcollector {

namespace {

// A write to a pipe of at most 4096 bytes is whole, but a terminal or a
// file may take a line in parts; the lock keeps another thread's line out
// of the gap.
std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

void Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(LogMutex());
  base::WriteAll(STDERR_FILENO, text);  // nowhere to say that it failed
}

void LibraryLine(gpr_log_func_args* args) {
  const char* file = args->file != nullptr ? args->file : "";
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  std::string line = "grpc ";
  line += gpr_log_severity_string(args->severity);
  line += ' ';
  line += file;
  line += ':';
  line += std::to_string(args->line);
  line += ": ";
  if (args->message != nullptr) line += args->message;
  Log(line);
}

}  // namespace

void TakeLibraryLines() {
  gpr_set_log_function(LibraryLine);
}

void Log(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  base::AppendEscapingControls(text, line);
  text += '\n';
  Write(text);
}

void LogFrom(std::string_view peer, std::string_view what) {
  std::string text;
  text.reserve(peer.size() + 1 + what.size() + 1);
  base::AppendEscapingControls(text, peer);
  text += ' ';
  base::AppendEscapingControls(text, what);
  text += '\n';
  Write(text);
}

void LogLines(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 1);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    base::AppendEscapingControls(lines, line);
    lines += '\n';
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  Write(lines);
}

}  // namespace devcollector
