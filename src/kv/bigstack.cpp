// Running deep work on a thread with a large stack (pthread attributes: std::thread has none).
#include "kv/bigstack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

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

// Set on the threads that runBigStack starts: work nested in them needs no thread of its own.
thread_local bool onBigStack = false;

void* runJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  onBigStack = true;
  try {
    (*job->fn)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

// Stacks are kept for the next thread: a fresh one costs a fault for every page it touches
// again, and a command runs several such threads in a row. Below its top, a stack given back
// is emptied, so that one deep input leaves no memory held.
constexpr size_t keptTop = size_t{1} << 20;
// What a small command's jobs reach: a page mapped ahead and never written costs about what
// its fault would.
constexpr size_t warmTop = size_t{32} << 10;
std::mutex poolMu;
std::vector<char*> pool;  // the lowest address of each free stack, its guard page included

char* takeStack() {
  {
    std::lock_guard<std::mutex> l(poolMu);
    if (!pool.empty()) {
      char* s = pool.back();
      pool.pop_back();
      return s;
    }
  }
  void* p = mmap(nullptr, bigStack, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The lowest page stays a guard: an overflow faults rather than writing below.
  if (mprotect(p, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE) != 0) {
    munmap(p, bigStack);
    return nullptr;
  }
  // The top, which nearly every job uses, mapped in one call rather than a fault per page.
  madvise(static_cast<char*>(p) + bigStack - warmTop, warmTop, MADV_POPULATE_WRITE);
  return static_cast<char*>(p);
}

void giveBack(char* s) {
  // Only the first stack kept stays warm: the others serve threads that run side by side,
  // which a one-shot command starts once, and their tops would stay held to its end.
  std::lock_guard<std::mutex> l(poolMu);
  madvise(s, pool.empty() ? bigStack - keptTop : bigStack, MADV_DONTNEED);
  pool.push_back(s);
}

}  // namespace

void runBigStack(const std::function<void()>& fn) {
  if (onBigStack) {
    fn();
    return;
  }
  Job job{&fn, nullptr};
  pthread_attr_t attr;
  bool started = false;
  pthread_t th;
  char* stack = takeStack();
  if (pthread_attr_init(&attr) == 0) {
    if (stack) {
      size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      if (pthread_attr_setstack(&attr, stack + page, bigStack - page) == 0)
        started = pthread_create(&th, &attr, runJob, &job) == 0;
    } else if (pthread_attr_setstacksize(&attr, bigStack) == 0) {
      started = pthread_create(&th, &attr, runJob, &job) == 0;
    }
    pthread_attr_destroy(&attr);
  }
  if (!started && stack) {
    giveBack(stack);
    stack = nullptr;
  }
  if (!started) {
    // The address space may be capped; shallow input still works on this thread.
    fn();
    return;
  }
  pthread_join(th, nullptr);
  if (stack) giveBack(stack);
  if (job.failure) std::rethrow_exception(job.failure);
}

#ifndef KIV_ASAN
namespace {

// The job of the switched stack, for its entry function, which takes no pointer.
thread_local Job* hereJob = nullptr;

void runHere() {
  Job* job = hereJob;
  try {
    (*job->fn)();
  } catch (...) {
    job->failure = std::current_exception();
  }
}

}  // namespace
#endif

void runBigStackHere(const std::function<void()>& fn) {
#ifdef KIV_ASAN
  runBigStack(fn);
#else
  if (onBigStack) {
    fn();
    return;
  }
  char* stack = takeStack();
  ucontext_t back, ctx;
  if (!stack || getcontext(&ctx) != 0) {
    if (stack) giveBack(stack);
    runBigStack(fn);
    return;
  }
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ctx.uc_stack.ss_sp = stack + page;
  ctx.uc_stack.ss_size = bigStack - page;
  ctx.uc_link = &back;
  makecontext(&ctx, runHere, 0);
  Job job{&fn, nullptr};
  hereJob = &job;
  onBigStack = true;
  int switched = swapcontext(&back, &ctx);
  onBigStack = false;
  hereJob = nullptr;
  if (switched != 0) {
    giveBack(stack);
    runBigStack(fn);
    return;
  }
  {
    // The command ends after its one job: emptying the stack first would only add work.
    std::lock_guard<std::mutex> l(poolMu);
    pool.push_back(stack);
  }
  if (job.failure) std::rethrow_exception(job.failure);
#endif
}

bool onLargeStack() { return onBigStack; }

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
