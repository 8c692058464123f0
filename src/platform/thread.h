#pragma once
// A thread with a stack of a chosen size, for work whose stack use the default size might not fit.
#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace qv::platform {

/// Runs `work` on a new thread with a stack of `stack_bytes`, named `name` (at most 15
/// characters are kept), and waits for it to end. Fails only when the thread cannot be created:
/// "unable to create thread with {size} stack: {system error}".
Status run_on_sized_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> work);

/// The size of the calling thread's stack in bytes, or 0 when the system does not tell.
std::size_t current_thread_stack_size();

}  // namespace qv::platform
