#pragma once
// The plan file's record: written by the application, read by the updater.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/install_lock.h"
#include "platform/fs.h"

namespace update {

// The plan file: the only message from the application to the updater.
struct Plan {
    std::string AppExecutable;
    std::string AppDirectory;
    std::string StagingDir;
    std::string BackupDir;
    std::string LaunchAfter;
    std::int64_t ParentPID = 0;
    // The signed feed document that offered this version, and the package it
    // names (its "sha256"): the elevated updater checks both again itself.
    // Plans written before they were carried leave them empty.
    std::string Feed;
    std::string Package;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("appExecutable", s.AppExecutable);
        v("appDirectory", s.AppDirectory);
        v("stagingDir", s.StagingDir);
        v("backupDir", s.BackupDir);
        v("launchAfter", s.LaunchAfter);
        v("parentPid", s.ParentPID);
        v("feed", s.Feed);
        v("package", s.Package);
    }
};

// Lies in the plan's backup folder while the updater is changing the
// application folder; an updater that ends by itself (done, or failed and
// rolled back) takes it away. Found at the application's start, it means the
// updater was stopped half-way, and the same plan is run again to finish.
inline constexpr std::string_view kUnfinishedMarker = "update-unfinished";

// Beside the marker: an updater holds this file's lock for its whole run, and
// the system lets go of it when that process ends, however it ends. A marker
// whose lock someone holds belongs to an updater still at work.
inline constexpr std::string_view kRunLock = "update.lock";

// Left beside the marker by an updater whose elevation prompt the user
// declined: the application's next start opens it instead of asking again.
inline constexpr std::string_view kDeclinedNote = "update-declined";

// Takes the run lock in folder without waiting; empty when another holds it.
inline core::Result<std::optional<engine::installLock>> TryRunLock(const std::string& folder) {
    auto file = platform::File::Open(platform::JoinPath({folder, std::string(kRunLock)}),
                                     platform::File::Mode::ReadWrite, 0644);
    if (!file) return core::Fail(file.error());
    auto taken = engine::lockFileEx(*file);
    if (!taken) return core::Fail(taken.error());
    if (!*taken) return std::optional<engine::installLock>();
    return std::optional<engine::installLock>(engine::installLock(std::move(*file)));
}

}  // namespace update
