// Running deep work on a thread with a large stack.
#pragma once

#include <functional>

// KIV_ASAN: this build runs under AddressSanitizer (g++ and clang say so apart).
#if defined(__SANITIZE_ADDRESS__)
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ASAN 1
#endif
#endif

namespace kiv::kv {

// Runs fn to completion on a fresh thread whose stack reserves 1 GiB, so that the depth of
// nested input is bounded by memory rather than by the default stack; an exception thrown by
// fn is rethrown in the caller. When no such thread can be made, fn runs on the caller's, and
// so it does when the caller is itself such a thread.
void runBigStack(const std::function<void()>& fn);

// Like runBigStack, for a one-shot command's main thread: the large stack is switched to on
// the calling thread itself, which spares a thread's start, its wake-ups and its end. Work
// nested in fn runs inline, as on runBigStack's threads. The thread's own state (its
// thread-local values, its signal mask) is the caller's, so only a caller that has set none
// for fn may use it, and only one that ends soon after: the stack is kept as fn left it.
// Sanitized builds, which do not follow a switched stack, start a thread.
void runBigStackHere(const std::function<void()>& fn);

// Whether the caller runs on one of the large stacks of runBigStack or runBigStackHere.
bool onLargeStack();

// An address just below the caller's frame, taken before a throw that may come from deep in
// such a stack. Cheap in every build.
const void* stackMark();

// To be called where that throw is caught, with the mark: AddressSanitizer does not clear the
// records of the frames a throw skips once they span more than 64 MiB, and their stale
// redzones then read as overflows in whatever later runs there. This clears them, from the
// mark up to the caller's frame. Nothing in other builds.
void clearUnwound(const void* mark);

}  // namespace kiv::kv
