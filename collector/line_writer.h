// Lines written to a descriptor by a thread of their own, so that the calls
// that make them wait for the descriptor only when it falls behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace devcollector {

// At most this many bytes wait to be written; a caller that would add more
// waits until the descriptor has taken some, so a reader that falls behind
// slows the clients down instead of filling the memory.
constexpr size_t kMaxWaitingBytes = size_t{4} << 20;

// How long the lines that follow the first of a batch have to join it: too
// short for a person to see, long enough for a client that sends thousands
// of records a second to have them written a few hundred at a time.
constexpr std::chrono::milliseconds kBatchTime{1};

class LineWriter {
 public:
  // Writes to `fd`, which stays open. A write that fails (a reader that has
  // gone, a full disk) is logged once on standard error, with `what` naming
  // the descriptor, and every line from then on is dropped.
  LineWriter(int fd, std::string what);
  ~LineWriter();  // Close(), waiting as long as it takes
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Adds `lines` (whole lines) to what is written, in the order of the calls.
  void Write(std::string_view lines);

  // From now on Write() adds its lines without waiting for room, so that
  // no caller is held by a reader that has stopped reading.
  void StopWaiting();

  // Writes what waits and ends the writing thread. Returns false when the
  // descriptor has taken nothing for `patience` before it took it all (a
  // slow terminal is waited for as long as it takes lines); the thread is
  // then left to finish on its own, or to end with the process. Write()
  // after Close() drops its lines.
  bool Close(std::chrono::milliseconds patience = std::chrono::milliseconds::max());

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::string waiting;  // lines not yet taken by the thread
    bool closing = false;
    bool unbounded = false;  // StopWaiting() was called
    bool failed = false;
    bool done = false;    // the thread has ended
    uint64_t writes = 0;  // writes the thread has made
  };
  static void Run(std::shared_ptr<Shared> shared, int fd, std::string what);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace devcollector
