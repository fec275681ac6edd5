#include "collector/catalogue_writer.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>

namespace devcollector {

namespace {

// How long the writer rests after a job, in the processor time that the job
// took: a tenth of a processor at most. Even at the lowest priority the
// writer's work slowed the records beside it (a Modify loop left 8 TgLog
// clients 0.65 of their rate on 2 processors, the writer busy most of the
// time); a Modify is answered before the rest, so only calls that come one
// on another's heels wait for it.
constexpr int kRestPerWork = 9;

std::chrono::nanoseconds ThreadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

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
    std::chrono::nanoseconds start = ThreadTime();
    job();
    std::chrono::nanoseconds rest = (ThreadTime() - start) * kRestPerWork;
    lock.lock();
    posted_.wait_for(lock, rest, [this] { return stopping_; });
  }
}

}  // namespace devcollector
