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

// What the updater takes from its surroundings, so tests can run it without
// waiting in real time or being a particular program.
struct Runtime {
    Sleeper sleep;                                    // empty: the real clock
    std::function<core::Result<std::string>()> self;  // empty: the running program's path
    void Sleep(std::chrono::milliseconds d) const;
    core::Result<std::string> SelfPath() const;
};

// The whole run: the exit code (0 applied or handed to the elevated copy,
// 1 failed, 2 no plan or bad options).
int run(const std::vector<std::string>& args, const Runtime& rt = {});

core::Result<updatePlan> readPlan(const std::string& planPath);
bool isWritableDirectory(const std::string& directory);
core::Result<> relaunchElevated(const std::string& planPath);
// The parameters of the elevated copy: --plan "PATH" --elevated.
std::string elevatedParameters(const std::string& planPath);

core::Result<> applyUpdate(const updatePlan& plan, const Runtime& rt = {});
// Waits until the process parentPID has ended (ids of zero and below: none),
// polling every 250 ms for at most 30 seconds; a process still running then
// is an error, and nothing may be replaced under it.
core::Result<> waitForApplicationExit(std::int64_t parentPID, const Runtime& rt = {});
void waitForUnlockedExecutable(const std::string& executablePath, const Runtime& rt = {});
bool isSafeRelativePath(const std::string& relativePath);
bool isCurrentUpdater(const std::string& destinationPath, const Runtime& rt = {});
core::Result<> backupExistingFile(const std::string& sourcePath, const std::string& backupPath, const Runtime& rt = {});
core::Result<> replaceFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt = {});
// Puts every backed-up file back, each with the retries of the other file
// steps, going on past a failure; gives one line for each file that could
// not be put back ("<path>: <error>"), empty when all came back.
std::vector<std::string> restoreBackup(const updatePlan& plan, const Runtime& rt = {});
core::Result<> moveFile(const std::string& sourcePath, const std::string& destinationPath);
core::Result<> copyFile(const std::string& sourcePath, const std::string& destinationPath);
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
