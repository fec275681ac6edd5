#include "collector/error_log.h"

#include <unistd.h>

#include <mutex>
#include <string>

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

void Write(std::string text) {
  text += '\n';
  std::lock_guard<std::mutex> lock(LogMutex());
  base::WriteAll(STDERR_FILENO, text);  // nowhere to say that it failed
}

}  // namespace

void Log(std::string_view line) {
  Write(std::string(line));
}

void LogFrom(std::string_view peer, std::string_view what) {
  std::string line;
  line.reserve(peer.size() + 1 + what.size());
  line.append(peer).append(" ").append(what);
  Write(std::move(line));
}

}  // namespace devcollector
