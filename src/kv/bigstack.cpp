// Running deep work on a thread with a large stack (pthread attributes: std::thread has none).
#include "kv/bigstack.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ASAN 1
#endif
#endif
#ifdef KIV_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

__attribute__((noinline)) const void* stackMark() { return __builtin_frame_address(0); }

__attribute__((noinline)) void clearUnwound(const void* mark) {
#ifdef KIV_ASAN
  // The callees of the thrower and the unwinder ran below the mark; a margin covers them.
  constexpr uintptr_t margin = 1 << 16;
  auto lo = reinterpret_cast<uintptr_t>(mark);
  auto hi = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  lo = lo > margin ? lo - margin : 0;
  if (mark && lo < hi) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(lo), hi - lo);
#else
  (void)mark;
#endif
}

}  // namespace kiv::kv
