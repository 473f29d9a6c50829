// Running deep work on a thread with a large stack (pthread attributes: std::thread has none).
#include "kv/bigstack.h"

#include <pthread.h>

#include <cstddef>
#include <exception>

namespace kiv::kv {

namespace {

constexpr size_t bigStack = size_t{1} << 30;

struct Job {
  const std::function<void()>* fn;
  std::exception_ptr failure;
};

void* runJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void runBigStack(const std::function<void()>& fn) {
  Job job{&fn, nullptr};
  pthread_attr_t attr;
  bool started = false;
  pthread_t th;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, bigStack) == 0)
      started = pthread_create(&th, &attr, runJob, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    // The address space may be capped; shallow input still works on this thread.
    fn();
    return;
  }
  pthread_join(th, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace kiv::kv
