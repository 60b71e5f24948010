#pragma once
// The updater's work: read the plan the application wrote, wait for the
// application to exit, replace its files from the staging folder (each
// replaced file moved into the backup folder first), put the backup back when
// anything fails, and start the application again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "update/plan.h"
#include "vlpackage/package.h"

namespace updater {

// The plan the application wrote (AppExecutable and the process ParentPID are only waited for).
using updatePlan = update::Plan;

struct Options {
    std::string plan;
    bool elevated = false;
};
// "-plan X", "--plan X", "--plan=X", "-elevated", "--elevated=false"; the
// first argument that is not an option ends them.
core::Result<Options> parseOptions(const std::vector<std::string>& args);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Told before each change the updater makes to a file or folder: the kind
// ("mkdir", "write", "rename", "remove", "rmdir"), the path and, for a
// rename, where it goes. An error makes that change fail with it.
using FileStepHook =
    std::function<core::Result<>(std::string_view kind, const std::string& path, const std::string& to)>;

// What the updater takes from its surroundings, so tests can run it without
// waiting in real time or being a particular program, and can make any of its
// file changes fail.
struct Runtime {
    Sleeper sleep;                                    // empty: the real clock
    std::function<core::Result<std::string>()> self;  // empty: the running program's path
    FileStepHook fileStep;                            // empty: every change goes ahead
    // Starts the elevated copy on the plan (empty: relaunchElevated); a
    // declined prompt is an error that Is(operation_canceled).
    std::function<core::Result<>(const std::string& program, const std::string& planPath)> elevate;
    // Tells the user something (empty: the system's message box).
    std::function<void(const std::string& text)> tell;
    // Starts the application (empty: launchApplication).
    std::function<core::Result<>(const std::string& program)> launch;
    // The key the elevated copy checks the plan's feed with (empty: the build's own).
    std::string publicKey;
    void Sleep(std::chrono::milliseconds d) const;
    core::Result<std::string> SelfPath() const;
    core::Result<> Step(std::string_view kind, const std::string& path, const std::string& to = {}) const;
};

// What one run changed in the application folder beside the files it moved
// into the backup: added files, temporary copies and new folders. A failed
// run takes them away again, so the folder ends as it was before.
struct Changes {
    std::vector<std::string> added;    // files that did not exist before
    std::vector<std::string> temps;    // "<file>.new" copies
    std::vector<std::string> folders;  // created folders, outermost first
    std::vector<std::string> kept;     // dropped files left because the user changed them
};

using update::kDeclinedNote;
using vlpackage::kRecordName;
// Beside the marker: the dropped files the last run kept because they were changed.
inline constexpr std::string_view kKeptLog = "updater-kept.log";
// The elevated copy's own folder inside the application folder, which only
// administrators can write: the staged files and the backup are copied there.
inline constexpr std::string_view kElevatedWorkDir = "vl-update.work";
// Added to the running updater's name when it makes way for its new version.
inline constexpr std::string_view kAsideSuffix = ".old";

// The whole run: the exit code (0 applied or handed to the elevated copy,
// 1 failed, 2 no plan or bad options, 3 another updater holds the run lock:
// nothing was touched).
int run(const std::vector<std::string>& args, const Runtime& rt = {});

core::Result<updatePlan> readPlan(const std::string& planPath);
// The elevated copy trusts only where it runs from: the plan must name that
// folder and its program. Nor does it trust the staged files: the plan's
// feed must carry the product's signature and offer no older version than
// the one installed, the package is copied into kElevatedWorkDir there
// (which also holds the backup) and must have the feed's digest, and it is
// unpacked there; staged files that differ from it refuse the plan. Gives
// the plan to apply, working from that folder, or why the plan was refused
// (then nothing has moved). A plan without a feed (written by an older
// version) is refused too.
core::Result<updatePlan> trustedPlan(const updatePlan& plan, const Runtime& rt = {});
bool isWritableDirectory(const std::string& directory);
// Starts program (the updater installed in the application folder, which
// the elevated copy trusts for where it lies) with administrator rights.
core::Result<> relaunchElevated(const std::string& program, const std::string& planPath);
// The arguments of the elevated copy: --plan PATH --elevated.
std::vector<std::string> elevatedArguments(const std::string& planPath);

// A file already in the backup folder is the one an earlier, interrupted run
// of the same plan moved there: it stays, and the run goes on from where that
// one stopped. changes, when given, collects what the run added.
// markerDir holds the unfinished-run marker (empty: the backup folder).
// The running updater's own file is left alone unless replaceSelf (the
// elevated copy, which runs from the application folder): then it steps
// aside to "<name>.old" for its new version (recorded in the install record).
core::Result<> applyUpdate(const updatePlan& plan, const Runtime& rt = {}, Changes* changes = nullptr,
                           const std::string& markerDir = {}, bool replaceSelf = false);
// The last step of an update: files of the install record that the new
// version no longer has go when unchanged (changed ones stay, noted in
// changes->kept), and the record names the size and digest of every file
// the update put in place, and the version of the plan's feed. The old record goes into the backup first, so a
// roll-back puts it back. No record (a copy not installed by setup): nothing.
core::Result<> updateInstallRecord(const updatePlan& plan, const Runtime& rt = {}, Changes* changes = nullptr);
// Waits until the process parentPID has ended (ids of zero and below: none),
// polling every 250 ms for at most 30 seconds; a process still running then
// is an error, and nothing may be replaced under it.
core::Result<> waitForApplicationExit(std::int64_t parentPID, const Runtime& rt = {});
void waitForUnlockedExecutable(const std::string& executablePath, const Runtime& rt = {});
bool isSafeRelativePath(const std::string& relativePath);
bool isCurrentUpdater(const std::string& destinationPath, const Runtime& rt = {});
core::Result<> backupExistingFile(const std::string& sourcePath, const std::string& backupPath, const Runtime& rt = {});
// Copies the new file from staging to "<destination>.new", creating its folders.
// (The previous file is copied into the backup, never moved: it keeps its
// name until the new one takes it in one rename.)
core::Result<> stageFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt = {});
// Renames "<destination>.new" over destination, with the retries of a locked file.
core::Result<> putInPlace(const std::string& destinationPath, const Runtime& rt = {});
// Takes away what a failed run added (changes), then puts every backed-up file
// back, each with the retries of the other file steps, going on past a
// failure; gives one line for each file that could not be put back or taken
// away ("<path>: <error>"), empty when the folder is as it was.
std::vector<std::string> restoreBackup(const updatePlan& plan, const Runtime& rt = {},
                                       const Changes* changes = nullptr);
// The updater's own files in the backup folder, which are never put back.
bool isUpdaterFile(const std::string& relativePath);
// Takes the unfinished-run marker away: the run ended by itself.
void markFinished(const std::string& markerDir);
core::Result<> moveFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt = {});
core::Result<> copyFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt = {});
// Runs action up to maxAttempts times, sleeping delay after every failure
// (the last one too); gives the last failure.
core::Result<> retry(int maxAttempts, std::chrono::milliseconds delay, const std::function<core::Result<>()>& action,
                     const Runtime& rt = {});
core::Result<> launchApplication(const std::string& path);
// Writes "updater-error.log" with exactly err's text into directory (the
// working folder when empty); nothing for no error; failures are ignored.
void writeLog(const std::string& directory, const core::Error* err);

// Opens an existing file for reading and writing and closes it again; fails
// while a running program or another holder keeps it from being written.
core::Result<> openForWriting(const std::string& path);

// The relative paths of the files below root, each folder's entries in
// lexical order; the walk stops at the first error that visit returns.
core::Result<> walkFiles(const std::string& root, const std::function<core::Result<>(const std::string&)>& visit);

}  // namespace updater
