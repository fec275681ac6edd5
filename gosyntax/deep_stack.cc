// Under AddressSanitizer the deep stack is a thread's, since the sanitizer
// follows threads better than switched contexts; otherwise it is one mapping
// per thread, kept for the next run and entered with swapcontext.

#include "gosyntax/deep_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstddef>

#include "base/sanitizers.h"

namespace gosyntax {
namespace {

constexpr size_t kDeepStackSize = size_t{1} << 30;

struct Job {
  bool (*run)(void*);
  void* arg;
  bool deep = false;
};

#if BASE_ADDRESS_SANITIZER
void* ThreadMain(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->deep = job->run(job->arg);
  return nullptr;
}
#else
// What stays resident of the stack after a deep run.
constexpr size_t kKeptStack = size_t{8} << 20;

struct DeepStack {
  void* base = nullptr;
  ucontext_t caller;
  ucontext_t callee;
  Job* job = nullptr;
};

thread_local DeepStack deep_stack;

void ContextMain() {
  Job* job = deep_stack.job;
  job->deep = job->run(job->arg);
  // Returning resumes the caller through uc_link.
}
#endif

}  // namespace

#if BASE_ADDRESS_SANITIZER
void RunOnDeepStack(bool (*run)(void*), void* arg) {
  Job job{run, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kDeepStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, ThreadMain, &job) != 0) {
    run(arg);
  } else {
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attr);
}
#else
void RunOnDeepStack(bool (*run)(void*), void* arg) {
  DeepStack& ds = deep_stack;
  if (ds.base == nullptr) {
    void* p = mmap(nullptr, kDeepStackSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) {
      run(arg);
      return;
    }
    ds.base = p;
  }
  Job job{run, arg};
  ds.job = &job;
  getcontext(&ds.callee);
  ds.callee.uc_stack.ss_sp = ds.base;
  ds.callee.uc_stack.ss_size = kDeepStackSize;
  ds.callee.uc_link = &ds.caller;
  makecontext(&ds.callee, ContextMain, 0);
  swapcontext(&ds.caller, &ds.callee);
  // Give back the pages a deep run touched, keeping the top of the stack.
  if (job.deep) madvise(ds.base, kDeepStackSize - kKeptStack, MADV_DONTNEED);
}
#endif

}  // namespace gosyntax
