#pragma once
// What the last update check learned, kept in "update-state.json" so that a
// startup check can be skipped while it is recent and a forced update stays
// in force when the feed cannot be reached.

#include <string>

#include "core/error.h"
#include "update/timestamp.h"

namespace update {

struct State {
    Timestamp LastCheckedAt;             // unset: never
    std::string LastKnownLatestVersion;
    std::string LastKnownMinimumSupported;
    bool LastKnownMandatory = false;     // recorded only; no decision uses it
    Timestamp LastCheckFailedAt;
    std::string LastCheckFailure;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("lastCheckedAt", s.LastCheckedAt);
        v("lastKnownLatestVersion", s.LastKnownLatestVersion);
        v("lastKnownMinimumSupportedVersion", s.LastKnownMinimumSupported);
        v("lastKnownMandatory", s.LastKnownMandatory);
        v("lastCheckFailedAt", s.LastCheckFailedAt);
        v("lastCheckFailure", s.LastCheckFailure);
    }
};

class StateStore {
public:
    explicit StateStore(std::string filePath) : filePath_(std::move(filePath)) {}

    // A missing file reads as a fresh State; an unreadable or malformed one is
    // an error (with a fresh State).
    core::Result<State> Load() const;
    // Replaces the whole file at once (a reader sees the old or the new one,
    // never a mix), creating its folder first. Saves take turns.
    core::Result<> Save(const State& state) const;

    const std::string& FilePath() const { return filePath_; }

private:
    std::string filePath_;
};

}  // namespace update
