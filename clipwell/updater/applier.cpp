#include "updater/applier.h"

#include <algorithm>
#include <ranges>
#include <thread>

#include <map>
#include <set>

#include "core/text.h"
#include "crypto/sha256.h"
#include "installguard/guard.h"
#include "json/json.h"
#include "platform/dialog.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#include "platform/process.h"
#include "update/manifest.h"
#include "update/unpack.h"
#include "update/version.h"
#include "vlpackage/package.h"

namespace updater {

namespace {

constexpr std::chrono::milliseconds kStep{250};

core::Result<> walkFrom(const std::string& root, const std::string& rel,
                        const std::function<core::Result<>(const std::string&)>& visit) {
    const std::string dir = rel.empty() ? root : platform::JoinPath({root, rel});
    auto names = platform::ListDir(dir);
    if (!names) return core::Fail(names.error());
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        const std::string childRel = rel.empty() ? name : platform::JoinPath({rel, name});
        auto info = platform::Stat(platform::JoinPath({root, childRel}));
        if (!info) return core::Fail(info.error());
        auto r = info->isDir ? walkFrom(root, childRel, visit) : visit(childRel);
        if (!r) return r;
    }
    return {};
}

bool Missing(const std::string& path) {
    auto info = platform::Stat(path);
    return !info && info.error().Is(std::errc::no_such_file_or_directory);
}

core::Result<> removeFile(const std::string& path, const Runtime& rt) {
    if (auto r = rt.Step("remove", path); !r) return r;
    return platform::RemoveFile(path);
}

core::Result<> renameFile(const std::string& from, const std::string& to, const Runtime& rt) {
    if (auto r = rt.Step("rename", from, to); !r) return r;
    return platform::Rename(from, to);
}

// Creates folder with its missing parents; the ones it made are noted
// (outermost first) so that a failed run can take them away again.
core::Result<> makeFolder(const std::string& folder, const Runtime& rt, Changes* changes) {
    std::vector<std::string> missing;
    for (std::string p = folder; Missing(p);) {
        missing.push_back(p);
        std::string parent = platform::DirName(p);
        if (parent == p) break;
        p = std::move(parent);
    }
    if (missing.empty()) return platform::MkdirAll(folder);  // there already (or not a folder: says so)
    if (auto r = rt.Step("mkdir", folder); !r) return r;
    if (changes) changes->folders.insert(changes->folders.end(), missing.rbegin(), missing.rend());
    return platform::MkdirAll(folder);
}

}  // namespace

void Runtime::Sleep(std::chrono::milliseconds d) const {
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

core::Result<std::string> Runtime::SelfPath() const { return self ? self() : platform::ExecutablePath(); }

core::Result<> Runtime::Step(std::string_view kind, const std::string& path, const std::string& to) const {
    return fileStep ? fileStep(kind, path, to) : core::Result<>();
}

core::Result<Options> parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;  // the options end at the first plain argument
        if (a == "--") break;
        a.remove_prefix(a[1] == '-' ? 2 : 1);
        if (a.empty() || a[0] == '-' || a[0] == '=') return core::Fail(core::Errorf("bad flag syntax: %s", args[i]));
        std::string_view name = a, value;
        bool hasValue = false;
        if (auto eq = a.find('='); eq != std::string_view::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (name == "plan") {
            if (!hasValue) {
                if (i + 1 >= args.size()) return core::Fail(core::Error("flag needs an argument: -plan"));
                value = args[++i];
            }
            o.plan = std::string(value);
        } else if (name == "elevated") {
            if (!hasValue || value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
                value == "True") {
                o.elevated = true;
            } else if (value == "false" || value == "0" || value == "f" || value == "F" || value == "FALSE" ||
                       value == "False") {
                o.elevated = false;
            } else {
                return core::Fail(core::Errorf("invalid boolean value \"%s\" for -elevated", value));
            }
        } else {
            return core::Fail(core::Errorf("flag provided but not defined: -%s", name));
        }
    }
    return o;
}

core::Result<updatePlan> readPlan(const std::string& planPath) {
    auto bytes = platform::ReadFile(planPath);
    if (!bytes) return core::Fail(bytes.error());
    updatePlan plan;
    if (auto r = json::Read(*bytes, plan); !r) return core::Fail(r.error());
    if (plan.AppDirectory.empty() || plan.StagingDir.empty() || plan.BackupDir.empty() || plan.LaunchAfter.empty())
        return core::Fail(core::Error("update plan eksik"));
    return plan;
}

bool isWritableDirectory(const std::string& directory) {
    auto probe = platform::CreateTempFile(directory, ".update-write-test-");
    if (!probe) return false;
    (void)platform::RemoveFile(*probe);
    return true;
}

std::vector<std::string> elevatedArguments(const std::string& planPath) { return {"--plan", planPath, "--elevated"}; }

core::Result<> retry(int maxAttempts, std::chrono::milliseconds delay, const std::function<core::Result<>()>& action,
                     const Runtime& rt) {
    core::Result<> last;
    for (int i = 0; i < maxAttempts; ++i) {
        last = action();
        if (last) return last;
        rt.Sleep(delay);
    }
    return last;
}

core::Result<> waitForApplicationExit(std::int64_t parentPID, const Runtime& rt) {
    constexpr int kPolls = 120;  // 30 seconds
    for (int i = 0; i < kPolls; ++i) {
        if (!platform::ProcessRunning(static_cast<long>(parentPID))) return {};
        rt.Sleep(kStep);
    }
    if (!platform::ProcessRunning(static_cast<long>(parentPID))) return {};
    return core::Fail(core::Errorf("uygulama kapanmadı (işlem %d hâlâ çalışıyor)", static_cast<long long>(parentPID)));
}

void waitForUnlockedExecutable(const std::string& executablePath, const Runtime& rt) {
    // The application has exited once its executable can be opened for writing;
    // after about ten seconds the update goes on regardless. A file that is not
    // there (an earlier run was stopped after moving it aside) holds nothing.
    (void)retry(
        40, kStep,
        [&]() -> core::Result<> {
            if (Missing(executablePath)) return {};
            return openForWriting(executablePath);
        },
        rt);
}

bool isSafeRelativePath(const std::string& relativePath) {
    const std::string c = winpath::Clean(relativePath);
    return c != "." && c != ".." && !winpath::IsAbs(c) && !c.starts_with("..\\") && winpath::VolumeNameLength(c) == 0;
}

bool isCurrentUpdater(const std::string& destinationPath, const Runtime& rt) {
    auto self = rt.SelfPath();
    if (!self) return false;
    return winpath::EqualFold(platform::CleanPath(*self), platform::CleanPath(destinationPath));
}

core::Result<> copyFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt) {
    auto bytes = platform::ReadFile(sourcePath);
    if (!bytes) return core::Fail(bytes.error());
    if (auto r = rt.Step("write", destinationPath); !r) return r;
    return platform::WriteFile(destinationPath, *bytes, 0755);
}

core::Result<> moveFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt) {
    if (renameFile(sourcePath, destinationPath, rt)) return {};
    // Renaming fails across volumes: copy, then remove the original. The copy
    // gets its name only when it is whole, so a run stopped half-way never
    // leaves a torn file under the destination's name. A source that cannot
    // be removed (held open) was not moved: the copy goes again, or a
    // roll-back would later "restore" a file that was never replaced.
    const std::string partPath = destinationPath + ".part";
    if (auto r = copyFile(sourcePath, partPath, rt); !r) {
        (void)platform::RemoveFile(partPath);
        return r;
    }
    if (auto r = renameFile(partPath, destinationPath, rt); !r) {
        (void)platform::RemoveFile(partPath);
        return r;
    }
    auto removed = removeFile(sourcePath, rt);
    if (!removed) (void)platform::RemoveFile(destinationPath);
    return removed;
}

core::Result<> backupExistingFile(const std::string& sourcePath, const std::string& backupPath, const Runtime& rt) {
    if (Missing(sourcePath)) return {};
    // The backup folder starts empty for every prepared update: a file there
    // already was moved there by an earlier run of this plan that was stopped
    // before it finished. It is the previous version and stays; what lies at
    // sourcePath now is that run's half-done work, which putInPlace overwrites.
    if (platform::Stat(backupPath)) return {};
    if (auto r = makeFolder(platform::DirName(backupPath), rt, nullptr); !r) return r;
    // A copy, whole before it gets its name: the installed file itself stays
    // where it is until its new version replaces it in one rename.
    const std::string partPath = backupPath + ".part";
    return retry(
        20, kStep,
        [&]() -> core::Result<> {
            auto r = copyFile(sourcePath, partPath, rt);
            if (r) r = renameFile(partPath, backupPath, rt);
            if (!r) (void)platform::RemoveFile(partPath);
            return r;
        },
        rt);
}

core::Result<> stageFile(const std::string& sourcePath, const std::string& destinationPath, const Runtime& rt) {
    if (auto r = makeFolder(platform::DirName(destinationPath), rt, nullptr); !r) return r;
    return copyFile(sourcePath, destinationPath + ".new", rt);
}

core::Result<> putInPlace(const std::string& destinationPath, const Runtime& rt) {
    const std::string tempPath = destinationPath + ".new";
    return retry(
        20, kStep,
        [&]() -> core::Result<> {
            // rename(2), or MoveFileExW with MOVEFILE_REPLACE_EXISTING: the
            // old file keeps its name until the new one takes it.
            return renameFile(tempPath, destinationPath, rt);
        },
        rt);
}

core::Result<> walkFiles(const std::string& root, const std::function<core::Result<>(const std::string&)>& visit) {
    return walkFrom(root, "", visit);
}

core::Result<> applyUpdate(const updatePlan& plan, const Runtime& rt, Changes* changes, const std::string& markerDir,
                           bool replaceSelf) {
    if (auto r = makeFolder(plan.BackupDir, rt, nullptr); !r) return r;
    // The application closes itself after starting us: nothing is replaced while it runs.
    if (auto r = waitForApplicationExit(plan.ParentPID, rt); !r) return r;
    waitForUnlockedExecutable(plan.AppExecutable, rt);
    // Written before the first change, so that a run stopped by force is
    // found and finished at the application's next start.
    const std::string marker =
        platform::JoinPath({markerDir.empty() ? plan.BackupDir : markerDir, std::string(update::kUnfinishedMarker)});
    if (auto r = platform::WriteFile(marker, "", 0644); !r) return r;
    auto walked = walkFiles(plan.StagingDir, [&](const std::string& rel) -> core::Result<> {
        if (!isSafeRelativePath(rel)) return core::Fail(core::Errorf("güvenli olmayan güncelleme yolu: %s", rel));
        const std::string destination = platform::JoinPath({plan.AppDirectory, rel});
        const bool self = isCurrentUpdater(destination, rt);
        if (self && !replaceSelf) return {};
        const std::string backup = platform::JoinPath({plan.BackupDir, rel});
        // Nothing there and nothing kept from an earlier run: the file is new.
        const bool added = Missing(destination) && Missing(backup);
        if (auto r = makeFolder(platform::DirName(destination), rt, changes); !r) return r;
        // The new file is copied in beside the old one before the old one
        // moves aside, so the application's files are missing only between
        // two renames, never for the length of a copy.
        if (changes) changes->temps.push_back(destination + ".new");
        if (auto r = stageFile(platform::JoinPath({plan.StagingDir, rel}), destination, rt); !r) return r;
        if (auto r = backupExistingFile(destination, backup, rt); !r) return r;
        // The running updater cannot be written over (Windows holds its
        // image), but it can be renamed: it steps aside, and the install
        // record names it, so the next update removes it as a file its
        // version no longer has, and Uninstall removes it too.
        if (self) {
            const std::string aside = destination + std::string(kAsideSuffix);
            (void)platform::RemoveFile(aside);
            if (auto r = renameFile(destination, aside, rt); !r) return r;
        }
        if (changes && added) changes->added.push_back(destination);
        return putInPlace(destination, rt);
    });
    if (!walked) return walked;
    return updateInstallRecord(plan, rt, changes);
}

namespace {

std::string RecordPath(std::string rel) {
    std::ranges::replace(rel, '\\', '/');
    return rel;
}

}  // namespace

core::Result<> updateInstallRecord(const updatePlan& plan, const Runtime& rt, Changes* changes) {
    const std::string recordPath = platform::JoinPath({plan.AppDirectory, std::string(kRecordName)});
    const std::string backupRecord = platform::JoinPath({plan.BackupDir, std::string(kRecordName)});
    // An earlier run of this plan that was stopped may have written the new
    // record already: the backup then holds the one setup wrote.
    auto text = platform::ReadFile(platform::Stat(backupRecord) ? backupRecord : recordPath);
    if (!text) return {};  // not installed by setup: no record to keep
    vlpackage::Manifest record;
    if (auto r = json::Read(*text, record); !r)
        return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));
    // The version the update brings is the feed's that offered it (plans of
    // older versions carry no feed: the record keeps the version it names).
    if (auto feed = update::decodeManifest(plan.Feed); !plan.Feed.empty() && feed && !feed->LatestVersion.empty())
        record.Product.Version = feed->LatestVersion;

    std::set<std::string> staged;
    if (auto r = walkFiles(plan.StagingDir,
                           [&](const std::string& rel) -> core::Result<> {
                               staged.insert(RecordPath(rel));
                               return {};
                           });
        !r)
        return r;
    if (auto r = backupExistingFile(recordPath, backupRecord, rt); !r) return r;

    std::map<std::string, vlpackage::PayloadFile> fresh;
    for (const auto& rel : staged) {
        const std::string path = platform::JoinPath({plan.AppDirectory, rel});
        auto digest = crypto::FileSum256(path);
        if (!digest) return core::Fail(digest.error());
        auto info = platform::Stat(path);
        if (!info) return core::Fail(info.error());
        fresh[rel] = {rel, info->size, crypto::Hex(*digest)};
        if (const std::string aside = path + std::string(kAsideSuffix); isCurrentUpdater(path, rt)) {
            auto asideDigest = crypto::FileSum256(aside);
            auto asideInfo = platform::Stat(aside);
            if (asideDigest && asideInfo) {
                const std::string asideRel = rel + std::string(kAsideSuffix);
                fresh[asideRel] = {asideRel, asideInfo->size, crypto::Hex(*asideDigest)};
            }
        }
    }
    // Setup's entries keep their order; what the update added follows.
    std::vector<vlpackage::PayloadFile> ordered;
    for (const auto& f : record.Files) {
        const std::string rel = RecordPath(f.Path);
        if (auto it = fresh.find(rel); it != fresh.end()) {
            ordered.push_back(std::move(it->second));
            fresh.erase(it);
            continue;
        }
        auto target = installguard::SafeTarget(plan.AppDirectory, rel);
        if (!target || Missing(*target)) continue;  // not ours to look at, or gone already
        auto digest = crypto::FileSum256(*target);
        if (!digest || !core::EqualFoldASCII(crypto::Hex(*digest), f.SHA256) || isCurrentUpdater(*target, rt)) {
            // Changed by the user since it was installed: it stays, and so does its entry.
            if (changes) changes->kept.push_back(*target);
            ordered.push_back(f);
            continue;
        }
        // The new version no longer has it: it goes, by way of the backup.
        if (auto r = backupExistingFile(*target, platform::JoinPath({plan.BackupDir, rel}), rt); !r) return r;
        if (auto r = retry(20, kStep, [&] { return removeFile(*target, rt); }, rt); !r) return r;
    }
    for (auto& [rel, f] : fresh) ordered.push_back(std::move(f));
    record.Files = std::move(ordered);

    const std::string temp = recordPath + ".new";
    if (changes) changes->temps.push_back(temp);
    if (auto r = rt.Step("write", temp); !r) return r;
    if (auto r = platform::WriteFile(temp, vlpackage::EncodeManifest(record), 0644); !r) return r;
    return putInPlace(recordPath, rt);
}

bool isUpdaterFile(const std::string& relativePath) {
    return relativePath == "updater-error.log" || relativePath == update::kUnfinishedMarker ||
           relativePath == update::kRunLock || relativePath == kDeclinedNote || relativePath == kKeptLog;
}

void markFinished(const std::string& markerDir) {
    (void)platform::RemoveFile(platform::JoinPath({markerDir, std::string(update::kUnfinishedMarker)}));
}

std::vector<std::string> restoreBackup(const updatePlan& plan, const Runtime& rt, const Changes* changes) {
    // Every file that can come back does: stopping at the first failure would
    // leave the application half old, half new.
    std::vector<std::string> failed;
    auto takeAway = [&](const std::string& path) {
        if (Missing(path)) return;
        auto r = retry(20, kStep, [&] { return removeFile(path, rt); }, rt);
        if (!r) failed.push_back(path + ": " + r.error().Text());
    };
    if (changes) {
        for (const auto& path : changes->temps) takeAway(path);
        for (const auto& path : changes->added) takeAway(path);
    }
    auto walked = walkFiles(plan.BackupDir, [&](const std::string& rel) -> core::Result<> {
        if (!isSafeRelativePath(rel) || isUpdaterFile(rel)) return {};
        const std::string destination = platform::JoinPath({plan.AppDirectory, rel});
        const std::string kept = platform::JoinPath({plan.BackupDir, rel});
        // The backup is a copy: a file never replaced (its rename failed) is
        // already as it was, and may well be the one held open.
        if (auto now = crypto::FileSum256(destination), old = crypto::FileSum256(kept); now && old && *now == *old) {
            (void)platform::RemoveFile(kept);
            return {};
        }
        auto r = retry(
            20, kStep,
            [&]() -> core::Result<> {
                if (auto made = makeFolder(platform::DirName(destination), rt, nullptr); !made) return made;
                return moveFile(platform::JoinPath({plan.BackupDir, rel}), destination, rt);
            },
            rt);
        if (!r) failed.push_back(destination + ": " + r.error().Text());
        return {};
    });
    if (!walked) failed.push_back(walked.error().Text());
    if (changes) {
        // Innermost first; a folder that still holds something stays.
        for (const auto& folder : std::ranges::reverse_view(changes->folders)) {
            if (Missing(folder)) continue;
            auto r = rt.Step("rmdir", folder);
            if (r) r = platform::RemoveDir(folder);
            if (!r) failed.push_back(folder + ": " + r.error().Text());
        }
    }
    return failed;
}

core::Result<> launchApplication(const std::string& path) {
    platform::ProcessOptions o;
    o.program = path;
    o.workingDir = platform::DirName(path);
    o.hidden = false;  // the application shows its window
    o.ownGroup = false;
    return platform::StartDetached(o);
}

void writeLog(const std::string& directory, const core::Error* err) {
    if (err == nullptr) return;
    const std::string dir = directory.empty() ? std::string(".") : directory;
    (void)platform::MkdirAll(dir);
    (void)platform::WriteFile(platform::JoinPath({dir, "updater-error.log"}), err->Text(), 0644);
}

namespace {

bool SamePath(std::string_view a, std::string_view b) {
    return winpath::EqualFold(platform::CleanPath(a), platform::CleanPath(b));
}

constexpr unsigned kMbInformation = 64;
constexpr std::string_view kProductID = "velantra-clipwell";  // MB_OK | MB_ICONINFORMATION

void Tell(const Runtime& rt, const std::string& text) {
    if (rt.tell) rt.tell(text);
    else (void)platform::ShowMessageBox("Velantra Clipwell", text, kMbInformation);
}

core::Result<> Launch(const Runtime& rt, const std::string& program) {
    return rt.launch ? rt.launch(program) : launchApplication(program);
}

// The run after the application folder proved to need administrator rights:
// the updater installed there is started elevated, on the same plan.
int handOver(const updatePlan& plan, const std::string& planPath, const Runtime& rt) {
    auto self = rt.SelfPath();
    if (!self) {
        writeLog(plan.BackupDir, &self.error());
        return 1;
    }
    const std::string installed = platform::JoinPath({plan.AppDirectory, platform::BaseName(*self)});
    auto r = rt.elevate ? rt.elevate(installed, planPath) : relaunchElevated(installed, planPath);
    if (r) return 0;
    writeLog(plan.BackupDir, &r.error());
    if (!r.error().Is(std::errc::operation_canceled)) return 1;
    // Declined: the application opens as it is, and its next start does not
    // ask again at once (the note says so); a later start offers the update again.
    Tell(rt,
         "Güncelleme için yönetici izni verilmedi, Velantra Clipwell güncellenmedi. Uygulama şimdiki sürümüyle "
         "açılıyor; güncellemeyi daha sonra yeniden deneyebilirsiniz.");
    (void)platform::WriteFile(platform::JoinPath({plan.BackupDir, std::string(kDeclinedNote)}), "", 0644);
    if (auto started = Launch(rt, plan.LaunchAfter); !started) {
        auto e = core::Errorf("%s\nuygulama başlatılamadı: %w", r.error().Text(), started.error());
        writeLog(plan.BackupDir, &e);
    }
    return 1;
}

// The plan's feed, checked as the application checks it, and offering no
// older version than installed (the install record's; none: any).
core::Result<update::Manifest> checkedFeed(const updatePlan& plan, const Runtime& rt, const std::string& installed) {
    if (plan.Feed.empty() || plan.Package.empty())
        return core::Fail(core::Error(
            "güncelleme planı eski biçimde, paketin imzalı bilgisi yok; güncellemeyi uygulamadan yeniden başlatın"));
    auto feed = update::decodeManifest(plan.Feed);
    if (!feed) return core::Fail(feed.error());
    if (auto r = feed->Validate(kProductID); !r) return core::Fail(r.error());
    const std::string key = rt.publicKey.empty() ? std::string(CLIPWELL_UPDATE_PUBLIC_KEY) : rt.publicKey;
    if (auto r = update::VerifyManifestSignature(key, *feed); !r) return core::Fail(r.error());
    if (!installed.empty() && update::CompareVersions(feed->LatestVersion, installed) < 0)
        return core::Fail(
            core::Errorf("güncelleme planı kurulu sürümden eski bir sürüm getiriyor: %s", feed->LatestVersion));
    return feed;
}

// Brings the package into the elevated copy's own folder, checks the copy
// against the feed's digest and unpacks it there; the staged files the plan
// names must be what the package holds (the elevated copy applies the
// package's, but a difference means someone changed them: nothing is applied).
core::Result<> copyChecked(const updatePlan& plan, const update::Manifest& feed, const updatePlan& trusted) {
    (void)platform::RemoveAll(trusted.StagingDir);
    if (auto r = platform::MkdirAll(trusted.StagingDir); !r) return r;
    auto bytes = platform::ReadFile(plan.Package);
    if (!bytes) return core::Fail(bytes.error());
    const auto digest = crypto::Sum256(*bytes);
    if (!update::ManifestSHA256Matches(feed.SHA256,
                                       std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())))
        return core::Fail(
            core::Errorf("güncelleme paketi doğrulanamadı: beklenen %s, gelen %s", feed.SHA256, crypto::Hex(digest)));
    if (auto r = platform::WriteFile(trusted.Package, *bytes, 0644); !r) return r;
    if (auto r = update::unpackArchive(trusted.Package, trusted.StagingDir); !r) return r;
    return walkFiles(plan.StagingDir, [&](const std::string& rel) -> core::Result<> {
        auto mine = crypto::FileSum256(platform::JoinPath({trusted.StagingDir, rel}));
        auto theirs = crypto::FileSum256(platform::JoinPath({plan.StagingDir, rel}));
        if (!mine || !theirs || *mine != *theirs)
            return core::Fail(core::Errorf("hazırlanan dosya güncelleme paketindekinden farklı: %s", rel));
        return {};
    });
}

}  // namespace

core::Result<updatePlan> trustedPlan(const updatePlan& plan, const Runtime& rt) {
    auto self = rt.SelfPath();
    if (!self) return core::Fail(self.error());
    const std::string appDir = platform::DirName(platform::CleanPath(*self));
    if (!platform::IsAbsPath(plan.AppDirectory) || !SamePath(plan.AppDirectory, appDir))
        return core::Fail(core::Errorf("güncelleme planı bu kurulumun klasörünü göstermiyor: %s", plan.AppDirectory));
    // The program to restart is the one setup recorded here, or at least one
    // lying right here that is not the updater.
    std::string program = plan.AppExecutable, version;
    if (auto text = platform::ReadFile(platform::JoinPath({appDir, std::string(kRecordName)}))) {
        vlpackage::Manifest record;
        if (json::Read(*text, record)) {
            version = record.Product.Version;
            if (!record.Product.MainEXE.empty() && record.Product.MainEXE.find_first_of("/\\:") == std::string::npos)
                program = platform::JoinPath({appDir, record.Product.MainEXE});
        }
    }
    for (const std::string* p : {&plan.AppExecutable, &plan.LaunchAfter}) {
        if (!platform::IsAbsPath(*p) || !SamePath(*p, program) || !SamePath(platform::DirName(*p), appDir) ||
            SamePath(*p, *self))
            return core::Fail(core::Errorf("güncelleme planı bu kurulumun programını göstermiyor: %s", *p));
    }
    auto feed = checkedFeed(plan, rt, version);
    if (!feed) return core::Fail(feed.error());
    for (const std::string* p : {&plan.StagingDir, &plan.Package}) {
        if (!platform::IsAbsPath(*p)) return core::Fail(core::Errorf("güncelleme planında göreli yol: %s", *p));
    }

    updatePlan trusted = plan;
    trusted.AppDirectory = appDir;
    trusted.AppExecutable = program;
    trusted.LaunchAfter = program;
    const std::string work = platform::JoinPath({appDir, std::string(kElevatedWorkDir)});
    trusted.StagingDir = platform::JoinPath({work, "staging"});
    trusted.BackupDir = platform::JoinPath({work, "backup"});  // kept across an interrupted run
    trusted.Package = platform::JoinPath({work, "package.zip"});
    auto copied = copyChecked(plan, *feed, trusted);
    if (!copied) {
        // The backup of an interrupted run stays; what this one brought goes.
        (void)platform::RemoveAll(trusted.StagingDir);
        (void)platform::RemoveFile(trusted.Package);
        (void)platform::RemoveDir(work);
        return core::Fail(copied.error());
    }
    return trusted;
}

int run(const std::vector<std::string>& args, const Runtime& rt) {
    auto opts = parseOptions(args);
    if (!opts || core::TrimSpace(opts->plan).empty()) return 2;
    auto plan = readPlan(opts->plan);
    if (!plan) {
        writeLog("", &plan.error());
        return 1;
    }
    // The marker, the run lock and the log stay where the application looks
    // for them, also when the elevated copy works elsewhere.
    const std::string markerDir = plan->BackupDir;
    if (!opts->elevated && !isWritableDirectory(plan->AppDirectory)) return handOver(*plan, opts->plan, rt);
    (void)platform::MkdirAll(markerDir);
    auto lock = update::TryRunLock(markerDir);
    if (!lock) {
        writeLog(markerDir, &lock.error());
        return 1;
    }
    if (!*lock) return 3;  // another updater is at work on this plan: nothing here is ours to touch
    updatePlan work = *plan;
    if (opts->elevated) {
        auto trusted = trustedPlan(*plan, rt);
        if (!trusted) {
            writeLog(markerDir, &trusted.error());
            return 1;
        }
        work = std::move(*trusted);
    }
    const std::string workDir = opts->elevated ? platform::DirName(work.BackupDir) : std::string();
    Changes changes;
    if (auto r = applyUpdate(work, rt, &changes, markerDir, opts->elevated); !r) {
        // Restore first: the log must stay in the backup folder, not be
        // carried into the application folder with the backed-up files.
        const auto unrestored = restoreBackup(work, rt, &changes);
        markFinished(markerDir);
        if (unrestored.empty()) {
            writeLog(markerDir, &r.error());
            if (!workDir.empty()) (void)platform::RemoveAll(workDir);
        } else {
            std::string text = r.error().Text() + "\ngeri yüklenemeyen dosyalar:";
            for (const auto& line : unrestored) text += "\n" + line;
            core::Error e(text);
            writeLog(markerDir, &e);
        }
        return 1;
    }
    markFinished(markerDir);
    if (!changes.kept.empty()) {
        std::string text = "yeni sürümde olmayan, ama değiştirildiği için bırakılan dosyalar:";
        for (const auto& path : changes.kept) text += "\n" + path;
        (void)platform::WriteFile(platform::JoinPath({markerDir, std::string(kKeptLog)}), text, 0644);
    }
    if (!workDir.empty()) (void)platform::RemoveAll(workDir);
    lock->reset();  // the application may look at the marker's lock at once
    if (auto r = Launch(rt, work.LaunchAfter); !r) {
        auto e = core::Errorf("uygulama yeniden başlatılamadı: %w", r.error());
        writeLog(markerDir, &e);
    }
    return 0;
}

}  // namespace updater
