/*
 * Set and Unset note the old value before each change, and the destructor undoes the changes for
 * the whole process.
 */
#pragma once
// Sets environment variables for one test and restores them afterwards.

#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace testsupport {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void Set(const std::string& name, const std::string& value) {
        saved_.emplace_back(name, platform::Getenv(name));
        (void)platform::Setenv(name, value);
    }
    void Unset(const std::string& name) {
        saved_.emplace_back(name, platform::Getenv(name));
        (void)platform::Unsetenv(name);
    }
    ~EnvGuard() {
        // Newest first, so a name changed twice gets its first value back: with A=1, Set 2 and Set
        // 3 save 1 and 2, and the loop writes 2, then 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.empty()) (void)platform::Unsetenv(it->first);
            else (void)platform::Setenv(it->first, it->second);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace testsupport
