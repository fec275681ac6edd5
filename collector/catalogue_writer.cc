#include "collector/catalogue_writer.h"

#include <pthread.h>
#include <sched.h>

namespace devcollector {

CatalogueWriter::CatalogueWriter() : thread_([this] { Run(); }) {}

CatalogueWriter::~CatalogueWriter() {
  Stop();
}

void CatalogueWriter::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
}

void CatalogueWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  posted_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CatalogueWriter::Run() {
  // The lowest priority there is, this thread's alone: a rewrite costs CPU
  // in proportion to the catalogue, and the records come first. A thread
  // woken to take a record preempts a SCHED_IDLE thread at once, and a
  // processor that runs nothing else counts as idle for it. (nice 19
  // measured alike: a Modify loop left 8 TgLog clients 0.87 of their rate
  // with it, 0.86 with this, on 2 processors.)
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    posted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace devcollector
