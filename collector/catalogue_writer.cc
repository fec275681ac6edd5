#include "collector/catalogue_writer.h"

#include <sys/resource.h>
#include <unistd.h>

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
  // The lowest priority, this thread's alone (Linux gives each thread a
  // nice value of its own): a rewrite costs CPU in proportion to the
  // catalogue, and the records come first when the processors are busy.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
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
