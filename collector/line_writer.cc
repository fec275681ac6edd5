#include "collector/line_writer.h"

#include <cstdio>
#include <cstring>

#include "base/write_all.h"
#include "collector/error_log.h"

namespace devcollector {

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
    done = shared_->changed.wait_for(lock, patience, [&] { return shared_->done; });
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
    int error = shared->failed ? 0 : base::WriteAll(fd, lines);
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
