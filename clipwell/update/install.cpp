// Preparing an installation: download with resume and retries, verification,
// unpacking into staging, the plan file and the start of the updater.

#include <algorithm>
#include <thread>

#include "core/context.h"
#include "crypto/sha256.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#include "update/names.h"
#include "update/plan.h"
#include "update/service.h"
#include "update/unpack.h"
#include "update/version.h"

namespace update {

namespace {

// Tries within one call of downloadPackage. The wait grows with the attempt: one second after the
// first, two after the second.
constexpr int kAttempts = 5;

// A stop token that ends when the parent does or when the time is up.
class Deadline {
public:
    // Two things can request the stop: the parent's callback, or the timer thread once its sleep
    // returns true. If the parent has already stopped, the callback runs during construction and
    // the token starts out stopped.
    Deadline(std::stop_token parent, std::chrono::milliseconds limit)
        : link_(parent, Stopper{&source_}), timer_([this, limit](std::stop_token own) {
              if (core::SleepFor(own, limit)) source_.request_stop();
          }) {}
    std::stop_token Token() const { return source_.get_token(); }
    bool Ended() const { return source_.stop_requested(); }

private:
    struct Stopper {
        std::stop_source* s;
        void operator()() const { s->request_stop(); }
    };
    // Declared first because both members below use it: it's built before them and destroyed after
    // them.
    std::stop_source source_;
    std::stop_callback<Stopper> link_;
    std::jthread timer_;  // stopped and joined first on the way out
};

// The download fills the bar up to 90; the later stages report 92, 94 and 98. Half of a known
// total gives 45, and an unknown total stays at 0.
double DownloadPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 0;
    return std::min(static_cast<double>(done) / static_cast<double>(total) * 90, 90.0);
}

// The version names folders and files: it must be one plain name.
core::Result<> CheckVersionName(const std::string& v) {
    // Separators, a colon and the dot names could lead a joined path out of its folder. "1.2.0"
    // passes, "../1.2.0" fails.
    if (v.empty() || v == "." || v == ".." || v.find_first_of("/\\:") != std::string::npos)
        return core::Fail(core::Errorf("paket hedef klasör dışına çıkıyor: %s", v));
    return {};
}

// The plan is read by another process that may start at any moment: it
// gets its name only when it is whole.
core::Result<> writeReplacing(const std::string& path, std::string_view data) {
    // The temporary file lies next to its target, so the rename stays within one folder. A failed
    // rename removes it again.
    const std::string temp = path + ".tmp";
    if (auto r = platform::WriteFile(temp, data, 0644); !r) return r;
    if (auto r = platform::Rename(temp, path); !r) {
        (void)platform::RemoveFile(temp);
        return r;
    }
    return {};
}

}  // namespace

// A missing file and a folder both count as 0, which downloadPackageAttempt takes as a start from
// the first byte.
std::int64_t fileSize(const std::string& path) {
    auto info = platform::Stat(path);
    if (!info || info->isDir) return 0;
    return info->size;
}

// Returns the 32 raw digest bytes in a string, not hex text; ManifestSHA256Matches is given them
// in this form.
core::Result<std::string> fileSHA256Bytes(const std::string& path) {
    auto d = crypto::FileSum256(path);
    if (!d) return core::Fail(d.error());
    return std::string(reinterpret_cast<const char*>(d->data()), d->size());
}

// An error means the file couldn't be hashed; false means that it was hashed and differs.
core::Result<bool> packageMatchesSHA256(const std::string& path, const std::string& expected) {
    auto d = fileSHA256Bytes(path);
    if (!d) return core::Fail(d.error());
    return ManifestSHA256Matches(expected, *d);
}

// Runs the steps in order and ends at the first failure: check, manifest, package, staging, plan,
// updater. The updater is started last because it needs both the unpacked files and the finished
// plan.
core::Result<> Service::PrepareAndLaunch(std::stop_token stop) {
    auto status = Check(stop, kManual);
    if (!status) return core::Fail(status.error());
    if (!status->UpdateAvailable) return core::Fail(core::Error("kurulacak yeni sürüm bulunamadı"));
    auto manifest = fetchManifest(stop);
    if (!manifest) return core::Fail(manifest.error());
    // The feed may have changed since the check: never install an older or the same version.
    if (CompareVersions(manifest->LatestVersion, config_.version) <= 0)
        return core::Fail(core::Error("kurulacak yeni sürüm bulunamadı"));
    auto package = downloadPackage(stop, *manifest);
    if (!package) return core::Fail(package.error());
    emitProgress("extract", "Güncelleme paketi hazırlanıyor", 0, 0, 94);
    auto staging = extractPackage(*package, manifest->LatestVersion);
    if (!staging) return core::Fail(staging.error());
    emitProgress("launch", "Güncelleyici başlatılıyor", 0, 0, 98);
    auto plan = writePlan(*staging, *manifest, *package);
    if (!plan) return core::Fail(plan.error());
    return launchUpdater(*plan, *staging);
}

// Returns true when an updater is at work or was just started, false when there is nothing to
// finish. An error ends the search without looking at the remaining versions.
core::Result<bool> Service::ResumeInterruptedUpdate() {
    const std::string backups = updatesDir("backup");
    auto versions = platform::ListDir(backups);
    if (!versions) return false;  // no update was ever prepared
    // Gives the search a fixed order, by text. The first version that passes every test below is
    // the one launched.
    std::sort(versions->begin(), versions->end());
    for (const std::string& version : *versions) {
        const std::string backup = platform::JoinPath({backups, version});
        if (!platform::Stat(platform::JoinPath({backup, std::string(kUnfinishedMarker)}))) continue;
        // Never back to an older version than this one (installed by hand since).
        if (CompareVersions(version, config_.version) < 0) continue;
        // Held while the plan is read and rewritten, so that an updater taking the same lock can't
        // work on this backup meanwhile.
        auto lock = TryRunLock(backup);
        if (!lock) return core::Fail(lock.error());
        // An updater still at work on it: it starts the application when it is done.
        if (!*lock) return true;
        // The user declined the elevation prompt: this start opens the application.
        if (platform::RemoveFile(platform::JoinPath({backup, std::string(kDeclinedNote)}))) continue;
        const std::string planPath = platform::JoinPath({updatesDir("plans"), "update-plan-" + version + ".json"});
        auto bytes = platform::ReadFile(planPath);
        if (!bytes) return core::Fail(bytes.error());
        Plan plan;
        if (auto r = json::Read(*bytes, plan); !r) return core::Fail(r.error());
        // Only the installation that prepared it finishes it.
        auto exe = config_.executablePath();
        if (!exe) return core::Fail(exe.error());
        if (!winpath::EqualFold(platform::CleanPath(*exe), platform::CleanPath(plan.AppExecutable))) continue;
        // The application that wrote the plan is gone; its process id may
        // belong to another program by now. The updater waits for this one.
        plan.ParentPID = config_.processID();
        // Must come before the launch, since the updater is given only the plan's path and reads
        // the process id from the file.
        if (auto r = writeReplacing(planPath, json::Write(plan)); !r) return core::Fail(r.error());
        lock->reset();  // the updater takes it
        if (auto r = launchUpdater(planPath, plan.StagingDir); !r) return core::Fail(r.error());
        return true;
    }
    return false;
}

// Bytes collect under the ".download" name, and the package gets its final name only after its
// digest matches. The partial file survives a failed call, so the next call goes on from it.
core::Result<std::string> Service::downloadPackage(std::stop_token stop, const Manifest& manifest) {
    if (auto r = CheckVersionName(manifest.LatestVersion); !r) return core::Fail(r.error());
    // One limit covers all attempts together, including the waits between them.
    Deadline deadline(stop, config_.downloadDeadline);
    const std::string dir = updatesDir("downloads");
    if (auto r = platform::MkdirAll(dir); !r) return core::Fail(r.error());
    std::string complete = platform::JoinPath({dir, "update-" + manifest.LatestVersion + ".zip"});
    const std::string partial = complete + ".download";

    // A package left by an earlier call is used again without a request if its digest still
    // matches; otherwise it is removed and fetched.
    if (platform::Stat(complete)) {
        auto same = packageMatchesSHA256(complete, manifest.SHA256);
        if (same && *same) return complete;
    }
    (void)platform::RemoveFile(complete);

    core::Result<> last;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        last = downloadPackageAttempt(deadline.Token(), manifest.PackageURL, partial);
        if (last) break;
        // Also true when the caller asked to stop, so neither a cancelled nor an expired download
        // is retried.
        if (deadline.Ended()) return core::Fail(last.error());
        emitProgress("retry", core::Sprintf("Bağlantı koptu, tekrar deneniyor (%d/%d)", attempt, kAttempts), 0, 0, 0);
        config_.sleep(deadline.Token(), std::chrono::seconds(attempt));
    }
    if (!last) return core::Fail(last.error());

    // Hashes the whole file, including bytes that arrived in earlier attempts or calls, since the
    // server's file may have changed in between.
    auto digest = fileSHA256Bytes(partial);
    if (!digest) return core::Fail(digest.error());
    emitProgress("verify", "Güncelleme paketi doğrulanıyor", 0, 0, 92);
    // The partial file must go as well: otherwise the next call would resume behind the same wrong
    // bytes and fail again.
    if (!ManifestSHA256Matches(manifest.SHA256, *digest)) {
        (void)platform::RemoveFile(partial);
        return core::Fail(core::Errorf("paket doğrulaması başarısız: beklenen %s, gelen %s", manifest.SHA256,
                                       crypto::Hex(digest->data(), digest->size())));
    }
    (void)platform::RemoveFile(complete);
    if (auto r = platform::Rename(partial, complete); !r) return core::Fail(r.error());
    return complete;
}

// Makes one request and appends what arrives to the partial file. The file's size is the only
// record of progress, so each attempt measures it anew.
core::Result<> Service::downloadPackageAttempt(std::stop_token stop, const std::string& packageURL,
                                               const std::string& partialPath) {
    std::int64_t offset = fileSize(partialPath);
    http::Request req{.URL = packageURL, .Stop = stop};
    // With 200000 bytes on disk this asks for "bytes=200000-", the first byte still absent.
    if (offset > 0) req.Headers.emplace_back("Range", core::Sprintf("bytes=%d-", offset));
    auto resp = config_.download->Get(req);
    if (!resp) return core::Fail(resp.error());
    // The range was refused, so the partial file is dropped and the next attempt asks for the
    // whole package.
    if (resp->StatusCode == 416) {
        (void)platform::RemoveFile(partialPath);
        return core::Fail(core::Error("sunucu kaldığı yerden devam etmeyi reddetti"));
    }
    if (!resp->OK()) return core::Fail(core::Errorf("paket indirilemedi: HTTP %d", resp->StatusCode));
    if (offset > 0 && resp->StatusCode != 206) {
        // The server sent the whole file: start it anew.
        (void)platform::RemoveFile(partialPath);
        offset = 0;
    }
    auto file = platform::File::Open(partialPath,
                                     offset == 0 ? platform::File::Mode::Create : platform::File::Mode::Append, 0644);
    if (!file) return core::Fail(file.error());
    std::int64_t total = resp->ContentLength;
    // A 206 answer announces only the rest: offset 200000 and length 400000 make a total of
    // 600000. An unknown length is left as it is.
    if (total > 0 && resp->StatusCode == 206) total += offset;
    auto copied = report::CopyWithProgress(stop, *file, *resp->Body, offset, total, [&](std::int64_t count) {
        emitProgress("download", "Güncelleme indiriliyor", count, total, DownloadPercent(count, total));
    });
    // Closed on failure too, keeping what was written for the next attempt. A copy error takes
    // precedence, but a failing close alone also fails the attempt.
    auto closed = file->Close();
    if (!copied) return copied;
    return closed;
}

core::Result<std::string> Service::extractPackage(const std::string& packagePath, const std::string& version) const {
    if (auto r = CheckVersionName(version); !r) return core::Fail(r.error());
    // Emptied first, so that files from an earlier unpacking of this version can't mix with the
    // new ones.
    std::string staging = platform::JoinPath({updatesDir("staging"), version});
    (void)platform::RemoveAll(staging);
    if (auto r = platform::MkdirAll(staging); !r) return core::Fail(r.error());
    if (auto r = unpackArchive(packagePath, staging); !r) return core::Fail(r.error());
    const std::string exe = currentExecutableName();
    // The package must hold the application under the name it runs by here, so a renamed
    // executable isn't found.
    if (!platform::Stat(platform::JoinPath({staging, exe})))
        return core::Fail(core::Errorf("paket içinde %s bulunamadı", exe));
    return staging;
}

// Gathers in one file what the updater needs and returns its path. It also creates an empty backup
// folder named after the version, which is where ResumeInterruptedUpdate later looks for versions.
core::Result<std::string> Service::writePlan(const std::string& stagingDir, const Manifest& feed,
                                             const std::string& packagePath) const {
    const std::string& version = feed.LatestVersion;
    if (auto r = CheckVersionName(version); !r) return core::Fail(r.error());
    auto exe = config_.executablePath();
    if (!exe) return core::Fail(exe.error());
    const std::string backup = platform::JoinPath({updatesDir("backup"), version});
    (void)platform::RemoveAll(backup);
    if (auto r = platform::MkdirAll(backup); !r) return core::Fail(r.error());
    Plan plan;
    plan.AppExecutable = *exe;
    plan.LaunchAfter = *exe;
    plan.AppDirectory = platform::DirName(*exe);
    plan.StagingDir = stagingDir;
    plan.BackupDir = backup;
    plan.ParentPID = config_.processID();
    plan.Feed = json::Write(feed);
    plan.Package = packagePath;
    const std::string plans = updatesDir("plans");
    if (auto r = platform::MkdirAll(plans); !r) return core::Fail(r.error());
    // ResumeInterruptedUpdate builds the same name from the backup folder's name, so the two must
    // change together.
    std::string path = platform::JoinPath({plans, "update-plan-" + version + ".json"});
    if (auto r = writeReplacing(path, json::Write(plan)); !r) return core::Fail(r.error());
    return path;
}

core::Result<> Service::launchUpdater(const std::string& planPath, const std::string& stagingDir) {
    std::string program = platform::JoinPath({stagingDir, kUpdaterFileName});
    // Prefers the updater that came with the package. If it's absent or a folder, the one in the
    // application's folder is used, and if that is absent too the launch fails.
    if (auto staged = platform::Stat(program); !staged || staged->isDir) {
        program = platform::JoinPath({paths_.AppDir, kUpdaterFileName});
        auto installed = platform::Stat(program);
        if (!installed) return core::Fail(core::Errorf("%s bulunamadı: %w", kUpdaterFileName, installed.error()));
    }
    platform::ProcessOptions o;
    o.program = program;
    o.args = {"--plan", planPath};
    o.hidden = true;  // no window, CREATE_NO_WINDOW
    return config_.start(o);
}

// Falls back to a fixed name when the running executable's path can't be found.
std::string Service::currentExecutableName() const {
    auto exe = config_.executablePath();
    if (!exe) return "VelantraClipwell.exe";
    return platform::BaseName(*exe);
}

}  // namespace update
