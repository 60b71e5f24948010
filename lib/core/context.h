#pragma once
// Cancellation: std::stop_token stands for the caller's context. These are the
// errors an operation gives when that context has ended.

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

#include "core/error.h"

namespace core {

inline Error Cancelled() {
    return Error("context canceled", std::make_error_code(std::errc::operation_canceled)).Tag("cancelled");
}

// Waits d or until stop is requested; true when the whole wait passed.
//
// Short steps instead of a condition_variable_any wait with the token: in the
// MinGW libstdc++ 12 runtime a stop request that runs the wake-up callback
// just as the waiter leaves can lose the semaphore release the waiter's
// stop_callback then waits for, and the waiter hangs for good. A stop still
// ends the wait within one step.
inline bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds d) {
    constexpr std::chrono::milliseconds kStep{20};
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kStep));
    }
    return false;
}

}  // namespace core
