#pragma once
// The plan file's record: written by the application, read by the updater.

#include <cstdint>
#include <string>
#include <string_view>

namespace update {

// The plan file: the only message from the application to the updater.
struct Plan {
    std::string AppExecutable;
    std::string AppDirectory;
    std::string StagingDir;
    std::string BackupDir;
    std::string LaunchAfter;
    std::int64_t ParentPID = 0;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("appExecutable", s.AppExecutable);
        v("appDirectory", s.AppDirectory);
        v("stagingDir", s.StagingDir);
        v("backupDir", s.BackupDir);
        v("launchAfter", s.LaunchAfter);
        v("parentPid", s.ParentPID);
    }
};

// Lies in the plan's backup folder while the updater is changing the
// application folder; an updater that ends by itself (done, or failed and
// rolled back) takes it away. Found at the application's start, it means the
// updater was stopped half-way, and the same plan is run again to finish.
inline constexpr std::string_view kUnfinishedMarker = "update-unfinished";

}  // namespace update
