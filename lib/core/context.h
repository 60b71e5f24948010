#pragma once
// Cancellation: std::stop_token stands for the caller's context. These are the
// errors an operation gives when that context has ended.

#include <stop_token>

#include "core/error.h"

namespace core {

inline Error Cancelled() {
    return Error("context canceled", std::make_error_code(std::errc::operation_canceled)).Tag("cancelled");
}

}  // namespace core
