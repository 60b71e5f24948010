#include "update/state.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/fs.h"

namespace update {

namespace {

// Saves of one process take turns, whichever store object they come through.
std::mutex& SaveMutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

core::Result<State> StateStore::Load() const {
    auto bytes = platform::ReadFile(filePath_);
    if (!bytes) {
        if (bytes.error().Is(std::errc::no_such_file_or_directory)) return State{};
        return core::Fail(bytes.error());
    }
    State s;
    if (auto r = json::Read(*bytes, s); !r) return core::Fail(r.error());
    return s;
}

core::Result<> StateStore::Save(const State& state) const {
    std::lock_guard lock(SaveMutex());
    const std::string dir = platform::DirName(filePath_);
    if (auto r = platform::MkdirAll(dir); !r) return r;
    // A whole new file renamed over the old one: a reader sees either.
    auto temp = platform::CreateTempFile(dir, platform::BaseName(filePath_) + ".");
    if (!temp) return core::Fail(temp.error());
    auto written = platform::WriteFile(*temp, json::Write(state), 0644);
    // Windows may refuse to replace a file that a reader has open at that
    // moment: try again for a while.
    for (int attempt = 0; written; ++attempt) {
        auto renamed = platform::Rename(*temp, filePath_);
        if (renamed || attempt == 100) {
            written = renamed;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!written) (void)platform::RemoveFile(*temp);
    return written;
}

}  // namespace update
