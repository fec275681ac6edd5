// The thread that does the work of each Modify call: reading the
// catalogue, rewriting its file and flushing it to disk, and finding out
// who the caller is. On the serving thread that work held every record
// back: one client adding a field a call took 8 TgLog clients from 32,700
// records a second to 1,700 (collector on 2 processors); here, from 32,500
// to 30,900.
// The serving thread hands each call over here and answers it when its job
// is done; it bounds how many it hands over at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace devcollector {

class CatalogueWriter {
 public:
  CatalogueWriter();
  ~CatalogueWriter();  // Stop()
  CatalogueWriter(const CatalogueWriter&) = delete;
  CatalogueWriter& operator=(const CatalogueWriter&) = delete;

  // Runs `job` on the writer's thread, after the jobs posted before it.
  void Post(std::function<void()> job);

  // Runs the jobs posted so far, then ends the thread. Nothing may be
  // posted afterwards.
  void Stop();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace devcollector
