#include "collector/line_writer.h"

#include <cstdio>
#include <cstring>

#include "base/write_all.h"
#include "collector/error_log.h"

namespace devcollector {

namespace {

// The most bytes given to one write. A terminal takes one write whole
// before another writer's (the collector's standard error on the same
// terminal), so a write of megabytes to a slow terminal held every log line
// up, the stop's included, for seconds.
constexpr size_t kMaxWriteBytes = 64 << 10;

}  // namespace

LineWriter::LineWriter(int fd, std::string what) {
  thread_ = std::thread(Run, shared_, fd, std::move(what));
}

LineWriter::~LineWriter() {
  Close();
}

void LineWriter::Write(std::string_view lines) {
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->changed.wait(lock, [&] {
    return shared_->waiting.size() < kMaxWaitingBytes || shared_->unbounded || shared_->closing ||
           shared_->failed;
  });
  if (shared_->closing || shared_->failed) return;
  bool first = shared_->waiting.empty();
  shared_->waiting.append(lines);
  // The thread waits for the first line of a batch only; see Run.
  if (first) shared_->changed.notify_all();
}

void LineWriter::StopWaiting() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->unbounded = true;
  shared_->changed.notify_all();
}

bool LineWriter::Close(std::chrono::milliseconds patience) {
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->closing = true;
  shared_->changed.notify_all();
  bool done;
  if (patience == std::chrono::milliseconds::max()) {
    shared_->changed.wait(lock, [&] { return shared_->done; });
    done = true;
  } else {
    // As long as the descriptor keeps taking lines, however slowly.
    for (;;) {
      uint64_t writes = shared_->writes;
      done = shared_->changed.wait_for(lock, patience,
                                       [&] { return shared_->done || shared_->writes != writes; });
      if (done && !shared_->done) continue;
      break;
    }
  }
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    thread_.detach();  // it holds its own share of the state
  }
  return done;
}

void LineWriter::Run(std::shared_ptr<Shared> shared, int fd, std::string what) {
  std::string lines;
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    shared->changed.wait(lock, [&] { return !shared->waiting.empty() || shared->closing; });
    if (shared->waiting.empty()) break;  // closing, and all written
    if (!shared->closing) {
      // Lines that come close together go out in one write: waking the
      // thread and writing for each of them would cost more than making it.
      lock.unlock();
      std::this_thread::sleep_for(kBatchTime);
      lock.lock();
    }
    lines.clear();
    lines.swap(shared->waiting);
    shared->changed.notify_all();  // room for writers
    lock.unlock();
    int error = 0;
    for (std::string_view rest(lines); !rest.empty() && error == 0;) {
      // Whole lines where they fit, so that a log line on the same
      // terminal comes between two record lines.
      size_t size = rest.size();
      if (size > kMaxWriteBytes) {
        size_t newline = rest.rfind('\n', kMaxWriteBytes - 1);
        size = newline != std::string_view::npos ? newline + 1 : kMaxWriteBytes;
      }
      error = shared->failed ? 0 : base::WriteAll(fd, rest.substr(0, size));
      rest.remove_prefix(size);
      std::lock_guard<std::mutex> progress(shared->mu);
      ++shared->writes;
      shared->changed.notify_all();
    }
    lock.lock();
    if (error != 0 && !shared->failed) {
      shared->failed = true;
      shared->waiting.clear();
      Log("writing " + what + ": " + std::strerror(error) + "; the lines from now on are dropped");
      shared->changed.notify_all();
    }
  }
  shared->done = true;
  shared->changed.notify_all();
}

}  // namespace devcollector
