/*
 * Removes an installed product, guided by the record that lies beside the running uninstaller.
 * main reads the switches and calls run, which checks the record, gets administrator rights
 * through a second copy if needed, asks the user, and then removes shortcuts, files, registry
 * entry and record in that order. Files whose content no longer matches the recorded hash are kept
 * and reported. If a file cannot be removed, run stops before the registry entry and the record
 * are touched, so that the removal can be repeated. The uninstaller itself is left to a detached
 * script that waits for this process to end.
 */
#include "uninstall/uninstall.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <ranges>

#include "core/text.h"
#include "crypto/sha256.h"
#include "installguard/guard.h"
#include "json/json.h"
#include "platform/dialog.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#include "platform/process.h"
#include "setup/engine.h"

namespace uninstall {

namespace {

// True for an empty string as well as for one made up of white space.
bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Gives an empty string when the system names no temporary folder.
std::string TempFolder() {
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    return platform::CleanPath(reinterpret_cast<const char*>(temp.u8string().c_str()));
}

// Windows paths are compared without regard to case, others byte for byte.
bool SameFolder(std::string_view a, std::string_view b) {
    return platform::kPathSeparator == '\\' ? winpath::EqualFoldUnicode(a, b) : a == b;
}

// Up to five paths, one a line, each after a line break.
std::string ListPaths(const std::vector<std::string>& paths) {
    // With seven paths the list shows five and then "..."; with exactly five there is no "...".
    constexpr std::size_t kListed = 5;
    std::string list;
    for (std::size_t i = 0; i < paths.size() && i < kListed; ++i) list += "\n" + paths[i];
    if (paths.size() > kListed) list += "\n...";
    return list;
}

// Empty when nothing was kept, so callers can append the result without a check of their own.
std::string KeptText(const std::vector<std::string>& kept, std::string_view installDir) {
    if (kept.empty()) return {};
    return core::Sprintf(
        "\n\nKurulumdan sonra değiştirildiği için %d dosya silinmedi ve şu klasörde bırakıldı:\n%s\n%s",
        static_cast<int>(kept.size()), installDir, ListPaths(kept));
}

}  // namespace

// The results of the deletions are dropped, so a shortcut the user has already deleted is no
// error. The notes returned tell of places that could not be searched at all.
std::vector<std::string> removeShortcuts(const vlpackage::Manifest& record) {
    std::vector<std::string> notes;
    // Without its folder variable a shortcut path would be relative to the
    // working folder: nothing is looked for then.
    if (const std::string desktop = setup::desktopShortcutPath(record); !desktop.empty())
        (void)platform::RemoveFile(desktop);
    else notes.emplace_back("Masaüstü kısayolu aranmadı: USERPROFILE tanımlı değil");
    if (const std::string folder = setup::startMenuFolder(record); !folder.empty()) {
        (void)platform::RemoveFile(platform::JoinPath({folder, record.Product.Name + ".lnk"}));
        (void)platform::RemoveDir(folder);
    } else {
        notes.emplace_back("Başlat menüsü kısayolu aranmadı: APPDATA tanımlı değil");
    }
    return notes;
}

// The /f switch suppresses reg.exe's confirmation question, which nobody could answer in a hidden
// process. Nothing is reported if reg.exe is not found or fails.
void removeRegistry(const vlpackage::Manifest& record) {
    auto reg = platform::FindInPath("reg.exe");
    if (!reg) return;
    platform::ProcessOptions o;
    o.program = *reg;
    o.args = {"delete", setup::uninstallKey(record), "/f"};
    o.hidden = true;
    (void)platform::RunProcess(o);
}

// False stands for a missing hash, an unreadable file and a changed one alike.
// removeInstalledFiles needs to tell these apart and therefore does the steps itself.
bool fileMatchesHash(std::string_view path, std::string_view expected) {
    if (IsBlank(expected)) return false;
    auto digest = crypto::FileSum256(path);
    if (!digest) return false;
    return core::EqualFoldASCII(crypto::Hex(*digest), expected);
}

// Climbs from start towards installDir and stops at the first folder that cannot be removed; it
// relies on RemoveDir refusing a folder that still has entries. For start C:\App\data\x and
// installDir C:\App it tries x, then data, and ends at C:\App, which is left for run to remove.
// The length test ends the climb once the path has become shorter than installDir.
void removeEmptyParents(std::string_view start, std::string_view installDir) {
    const std::string base = platform::CleanPath(installDir);
    std::string cur(start);
    for (;;) {
        cur = platform::CleanPath(cur);
        if (SameFolder(cur, base) || cur.size() < base.size()) return;
        if (!platform::RemoveDir(cur)) return;
        cur = platform::DirName(cur);
    }
}

// Sorts the recorded files into three groups: removed or already gone, kept because they are not
// provably unchanged, and failed. A file that is missing belongs to neither list, so a repeated
// run gets past what an earlier one removed.
RemovedFiles removeInstalledFiles(std::string_view installDir, const vlpackage::Manifest& record,
                                  const RemoveFault& removeFault) {
    RemovedFiles out;
    auto gone = [](const core::Error& e) { return e.Is(std::errc::no_such_file_or_directory); };
    for (const auto& File : std::ranges::reverse_view(record.Files)) {
        auto target = installguard::SafeTarget(installDir, File.Path);
        if (!target) continue;  // not ours: never looked at
        // Without a recorded hash nothing shows that the file is still the installed one, so it is
        // kept, unless it is definitely absent.
        if (IsBlank(File.SHA256)) {
            if (auto info = platform::Stat(*target); info || !gone(info.error())) out.kept.push_back(File.Path);
            continue;
        }
        auto digest = crypto::FileSum256(*target);
        if (!digest) {
            // A file that cannot be read cannot be shown to be changed: it
            // counts as one that could not be removed.
            if (!gone(digest.error())) out.failed.push_back(File.Path);
            continue;
        }
        if (!core::EqualFoldASCII(crypto::Hex(*digest), File.SHA256)) {
            out.kept.push_back(File.Path);
            continue;
        }
        // An empty removeFault counts as success and the real deletion follows; an error returned
        // by it takes the place of the deletion.
        core::Result<> removed = removeFault ? removeFault(File.Path) : core::Result<>();
        if (removed) removed = platform::RemoveFile(*target);
        // A file that vanished after its hash was taken is as good as removed, and its folders are
        // tidied up too.
        if (removed || gone(removed.error())) {
            removeEmptyParents(platform::DirName(*target), installDir);
            continue;
        }
        out.failed.push_back(File.Path);
    }
    // The record was walked backwards, so the lists are turned round to match its order: kept
    // files a and c of a, b, c were collected as c, a.
    std::ranges::reverse(out.failed);
    std::ranges::reverse(out.kept);
    return out;
}

void removeRuntimeFiles(std::string_view installDir) {
    for (std::string_view name : {setup::kRecordName, vlpackage::kUninstallerName}) {
        auto target = installguard::SafeTarget(installDir, name);
        if (!target) continue;
        (void)platform::RemoveFile(*target);  // the running uninstaller cannot go yet
        removeEmptyParents(platform::DirName(*target), installDir);
    }
}

// Builds one PowerShell line. With pid 40 and parentPid 12 it waits for 12, then for 40, then
// deletes the program and last the folder; with parentPid 0 the first wait is left out. The parent
// was started from the same program file, which Windows keeps locked until both have ended.
// -LiteralPath keeps brackets in a path from being read as wildcards.
std::string selfCleanupScript(long pid, std::string_view exePath, std::string_view installDir, long parentPid) {
    const std::string waitParent =
        parentPid > 0 ? core::Sprintf("Wait-Process -Id %d -ErrorAction SilentlyContinue; ", parentPid) : "";
    return waitParent +
           core::Sprintf(
               "Wait-Process -Id %d -ErrorAction SilentlyContinue; Remove-Item -LiteralPath %s -Force -ErrorAction "
               "SilentlyContinue; Remove-Item -LiteralPath %s -Force -ErrorAction SilentlyContinue",
               pid, setup::psQuote(exePath), setup::psQuote(installDir));
}

// The script must outlive this process, since it waits for its end, and is therefore started
// detached. Without powershell.exe the cleanup is skipped silently.
void scheduleSelfCleanup(std::string_view exePath, std::string_view installDir, long parentPid) {
    auto ps = platform::FindInPath("powershell.exe");
    if (!ps) return;
    platform::ProcessOptions o;
    o.program = *ps;
    // -NonInteractive: removing a folder that is not empty would otherwise ask
    // for a confirmation nobody can see (and input at its end could answer it).
    o.args = {"-NoProfile",       "-NonInteractive",
              "-ExecutionPolicy", "Bypass",
              "-WindowStyle",     "Hidden",
              "-Command",         selfCleanupScript(platform::CurrentProcessId(), exePath, installDir, parentPid)};
    o.hidden = true;
    // A process working inside the install folder would block its removal on Windows, so the
    // script starts elsewhere.
    o.workingDir = TempFolder();
    (void)platform::StartDetached(o);
}

// Windows does not remove a folder that is a process's current one, so run calls this just before
// it removes installDir. A current folder outside installDir is left as it is.
void leaveFolder(std::string_view installDir) {
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    if (ec) return;
    const std::string cwd = reinterpret_cast<const char*>(here.u8string().c_str());
    if (!installguard::sameOrInside(cwd, installDir)) return;
    std::filesystem::current_path(std::filesystem::u8path(TempFolder()), ec);
}

// Bundles the real elevation calls with what the command line said; run reaches them only through
// this object, so a caller can supply others.
Elevation SystemElevation(bool relaunched, long parentPid) {
    return Elevation{[] { return setup::isElevated(); }, [](std::string_view exe) { return relaunchElevated(exe); },
                     relaunched, parentPid};
}

core::Result<> run(Dialogs& ui, std::string_view exePath) { return run(ui, exePath, SystemElevation(false)); }

core::Result<> run(Dialogs& ui, std::string_view exePath, const Elevation& elevation, const RemoveFault& removeFault) {
    // The folder to clear is derived from where the program lies, not from the record.
    const std::string installDir = platform::DirName(exePath);
    const std::string recordPath = platform::JoinPath({installDir, setup::kRecordName});
    auto text = platform::ReadFile(recordPath);
    if (!text) return core::Fail(core::Errorf("kurulum kaydı okunamadı: %w", text.error()));
    vlpackage::Manifest record;
    if (auto r = json::Read(*text, record); !r)
        return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));
    // Comes before the first deletion, so a folder that fails the check is left untouched.
    if (auto r = installguard::ValidateInstallDir(installDir); !r) return r;
    // A blank or path-like name would aim the removal at the shared uninstall
    // key and the Programs folder itself.
    if (auto r = vlpackage::ValidateProductName(record.Product.Name); !r)
        return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));

    const std::string& name = record.Product.Name;

    // Unelevated, every removal in a protected folder would fail: the
    // elevated copy removes the files, or nothing is done. It may run as
    // another account (an administrator's), so the shortcuts and the uninstall
    // entry of this user are removed here, once it has finished the removal.
    if (setup::needsElevation(installDir, record) && !elevation.relaunched) {
        // A failed query is treated like "not elevated" and leads to the relaunch.
        auto elevated = elevation.isElevated();
        if (!elevated || !*elevated) {
            auto exitCode = elevation.relaunch(exePath);
            if (!exitCode) {
                if (exitCode.error().Is(std::errc::operation_canceled))
                    return core::Fail(name + " kaldırılmadı: yönetici izni verilmedi. Hiçbir şey değiştirilmedi.");
                return core::Fail(core::Errorf("yönetici olarak yeniden başlatılamadı: %w", exitCode.error()));
            }
            // The copy has told the user how it went; a kept record means it
            // was answered No or files stayed.
            auto recordLeft = platform::Stat(recordPath);
            // The exit code alone is not enough, because a copy answered No also ends with 0. The
            // per-user items go only if the record is definitely absent; a Stat that fails for
            // another reason counts as "still there".
            if (*exitCode != 0 || recordLeft || !recordLeft.error().Is(std::errc::no_such_file_or_directory)) return {};
            // The record was read into memory before the relaunch, so it is still usable although
            // the copy has deleted the file.
            const std::vector<std::string> notes = removeShortcuts(record);
            removeRegistry(record);
            if (!notes.empty()) {
                std::string shown;
                for (const std::string& note : notes) shown += (shown.empty() ? "" : "\n\n") + note;
                ui.messageBox(name, shown, kMbInformation);
            }
            return {};
        }
    }
    // A copy started by elevation leaves the per-user items to the copy that
    // started it.
    const bool perUserHere = !elevation.relaunched;

    // Any other answer is a normal end, not an error: main returns 0 and nothing has been changed.
    if (ui.messageBox(name, name + " kaldırılacak.\n\nDevam edilsin mi?", kMbYesNoWarning) != kIdYes) return {};

    const std::vector<std::string> notes = perUserHere ? removeShortcuts(record) : std::vector<std::string>{};
    const RemovedFiles files = removeInstalledFiles(installDir, record, removeFault);
    if (!files.failed.empty()) {
        // The entry, the record and this program stay, so the removal can be
        // finished once the files are closed.
        return core::Fail(core::Sprintf(
            "%s tam kaldırılamadı: %d dosya silinemedi (kullanımda ya da erişim engellendi) ve şu klasörde "
            "kaldı:\n%s\n%s\n\nWindows kaldırma kaydı silinmedi; dosyaları kapatıp kaldırmayı yeniden "
            "başlatabilirsiniz.%s",
            name, static_cast<int>(files.failed.size()), installDir, ListPaths(files.failed),
            KeptText(files.kept, installDir)));
    }
    // Reached only when no file failed; from here on the removal can no longer be repeated from
    // the Windows entry.
    if (perUserHere) removeRegistry(record);
    removeRuntimeFiles(installDir);
    (void)platform::RemoveFile(recordPath);
    leaveFolder(installDir);
    (void)platform::RemoveDir(installDir);

    // The notes were collected before the files were removed and are shown here, after the text on
    // kept files.
    std::string done = "Kaldırma tamamlandı." + KeptText(files.kept, installDir);
    for (const std::string& note : notes) done += "\n\n" + note;
    ui.messageBox(name, done, kMbInformation);
    scheduleSelfCleanup(exePath, installDir, elevation.parentPid);
    return {};
}

// Turns the outcome of run into an exit code, which a waiting parent copy reads: 1 after showing
// an error, otherwise 0.
int main(Dialogs& ui, const std::vector<std::string>& args) {
    const bool relaunched = std::ranges::find(args, "--elevated") != args.end();
    long parentPid = 0;
    if (auto it = std::ranges::find(args, "--parent"); it != args.end() && std::next(it) != args.end()) {
        const std::string& value = *std::next(it);
        // Text that is no number or is out of range leaves parentPid at 0, and the cleanup script
        // then has no parent to wait for.
        std::from_chars(value.data(), value.data() + value.size(), parentPid);
    }
    auto exe = platform::ExecutablePath();
    core::Result<> r =
        exe ? run(ui, *exe, SystemElevation(relaunched, parentPid)) : core::Result<>(core::Fail(exe.error()));
    if (!r) {
        ui.messageBox("Velantra Uninstaller", r.error().Text(), kMbIconError);
        return 1;
    }
    return 0;
}

}  // namespace uninstall
