#include "update/state.h"

#include "platform/fs.h"

namespace update {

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
    if (auto r = platform::MkdirAll(platform::DirName(filePath_)); !r) return r;
    return platform::WriteFile(filePath_, json::Write(state), 0644);
}

}  // namespace update
