#pragma once
// The update service: checks the signed feed (at startup at most once in
// seven days, on demand always), turns the outcome into a Status for the
// page, and prepares an installation: download with resume and retries,
// verification, unpacking, the plan file and the start of the updater.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "config/paths.h"
#include "core/error.h"
#include "core/io.h"
#include "http/http.h"
#include "platform/process.h"
#include "report/progress.h"
#include "report/sink.h"
#include "update/manifest.h"
#include "update/plan.h"
#include "update/state.h"
#include "update/timestamp.h"
#include "update/unpack.h"

namespace update {

// Why a check runs.
using CheckMode = std::string;
inline const CheckMode kStartup = "startup";
inline const CheckMode kManual = "manual";

inline constexpr std::int64_t kCheckInterval = std::int64_t{7} * 24 * 3600;  // seconds

struct Status {
    std::string CurrentVersion;
    std::string LatestVersion;
    std::string MinimumVersion;
    std::string Title;
    std::string Message;
    std::string ReleaseNotesURL;
    bool UpdateAvailable = false;
    bool UpdateRequired = false;
    bool CanRun = false;
    bool Checked = false;
    bool CheckSkipped = false;
    bool CheckFailed = false;
    std::string ErrorMessage;
    std::string LastCheckedAt;
    std::string NextCheckAt;
    std::string PackageURL;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("currentVersion", s.CurrentVersion);
        v("latestVersion", s.LatestVersion);
        v("minimumVersion", s.MinimumVersion);
        v("title", s.Title);
        v("message", s.Message);
        v("releaseNotesUrl", s.ReleaseNotesURL);
        v("updateAvailable", s.UpdateAvailable);
        v("updateRequired", s.UpdateRequired);
        v("canRun", s.CanRun);
        v("checked", s.Checked);
        v("checkSkipped", s.CheckSkipped);
        v("checkFailed", s.CheckFailed);
        v("errorMessage", s.ErrorMessage);
        v("lastCheckedAt", s.LastCheckedAt);
        v("nextCheckAt", s.NextCheckAt);
        v("packageUrl", s.PackageURL);
    }
};

// Waits, returning early when stop is requested.
using Sleeper = std::function<void(std::stop_token, std::chrono::milliseconds)>;

// Everything the service takes from outside; NewService fills in the product's own.
struct ServiceConfig {
    std::string feedURL;
    std::string productID;
    std::string version;
    std::string publicKey;  // standard Base64 of the 32-byte Ed25519 key
    Clock now;
    Sleeper sleep;
    std::shared_ptr<http::Client> client;    // the feed: 4 s per request
    std::shared_ptr<http::Client> download;  // packages: no limit of its own
    std::chrono::milliseconds downloadDeadline = std::chrono::minutes(30);
    // The running executable's full path.
    std::function<core::Result<std::string>()> executablePath;
    // Starts the updater without waiting for it.
    std::function<core::Result<>(const platform::ProcessOptions&)> start;
    std::function<long()> processID;
};

// The built-in values: the feed of the maker's site, the product, "1.0.1", the
// build's public key, the system clock and real clients.
ServiceConfig productionConfig();

class Service {
public:
    Service(platform::Paths paths, ServiceConfig config);

    void SetEventSink(std::shared_ptr<report::Sink> sink) { sink_ = std::move(sink); }

    core::Result<Status> Check(std::stop_token stop, const CheckMode& mode);
    core::Result<> PrepareAndLaunch(std::stop_token stop);
    // At the application's start: an updater that was stopped half-way (its
    // marker still in a backup folder) is started again on the same plan, now
    // waiting for this process, to finish the update. Only for the same
    // executable, never to an older version than this one, and not right
    // after the user declined its elevation prompt. Gives whether the
    // application closes: an updater was started, or one is still at work
    // (it holds the run lock) and starts the application when it is done.
    core::Result<bool> ResumeInterruptedUpdate();

    // Steps, reachable for tests.
    core::Result<Manifest> fetchManifest(std::stop_token stop);
    bool shouldCheck(const State& state) const;
    Status statusFromKnownState(bool skipped, const State& state) const;
    Status statusFromManifest(bool checked, const Manifest& manifest) const;

    core::Result<std::string> downloadPackage(std::stop_token stop, const Manifest& manifest);
    core::Result<> downloadPackageAttempt(std::stop_token stop, const std::string& packageURL,
                                          const std::string& partialPath);
    core::Result<std::string> extractPackage(const std::string& packagePath, const std::string& version) const;
    // The plan for the updater, carrying the signed feed and the package it names.
    core::Result<std::string> writePlan(const std::string& stagingDir, const Manifest& feed,
                                        const std::string& packagePath) const;
    core::Result<> launchUpdater(const std::string& planPath, const std::string& stagingDir);
    std::string currentExecutableName() const;
    void emitProgress(const std::string& stage, const std::string& message, std::int64_t downloaded, std::int64_t total,
                      double percent);

    // updates\<kind> under the data folder.
    std::string updatesDir(std::string_view kind) const;
    const StateStore& Store() const { return store_; }

private:
    platform::Paths paths_;
    StateStore store_;
    ServiceConfig config_;
    std::shared_ptr<report::Sink> sink_;
};

Service NewService(const platform::Paths& paths);

// Whether the file's SHA-256 is the manifest's "sha256" text.
core::Result<bool> packageMatchesSHA256(const std::string& path, const std::string& expected);
core::Result<std::string> fileSHA256Bytes(const std::string& path);
// Size of a regular file; 0 when missing or a folder.
std::int64_t fileSize(const std::string& path);

}  // namespace update
