#pragma once
// What installing and upgrading the tools share.

#include <string>

#include "core/error.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace engine::detail {

// Removes a file when the scope ends, whatever the way out.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveOnExit() { (void)platform::RemoveFile(path_); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::string path_;
};

// A name beside target that is this process's own: "<target>.<pid>.<suffix>".
inline std::string TempName(const std::string& target, const char* suffix) {
    return core::Sprintf("%s.%d.%s", target, platform::CurrentProcessId(), suffix);
}

}  // namespace engine::detail
