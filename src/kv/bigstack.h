// Running deep work on a thread with a large stack.
#pragma once

#include <functional>

namespace kiv::kv {

// Runs fn to completion on a fresh thread whose stack reserves 1 GiB, so that the depth of
// nested input is bounded by memory rather than by the default stack; an exception thrown by
// fn is rethrown in the caller. When no such thread can be made, fn runs on the caller's, and
// so it does when the caller is itself such a thread.
void runBigStack(const std::function<void()>& fn);

}  // namespace kiv::kv
