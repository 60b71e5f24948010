#include "uninstall/uninstall.h"

#include <algorithm>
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

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::string TempFolder() {
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    return platform::CleanPath(reinterpret_cast<const char*>(temp.u8string().c_str()));
}

bool SameFolder(std::string_view a, std::string_view b) {
    return platform::kPathSeparator == '\\' ? winpath::EqualFoldUnicode(a, b) : a == b;
}

}  // namespace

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

void removeRegistry(const vlpackage::Manifest& record) {
    auto reg = platform::FindInPath("reg.exe");
    if (!reg) return;
    platform::ProcessOptions o;
    o.program = *reg;
    o.args = {"delete", setup::uninstallKey(record), "/f"};
    o.hidden = true;
    (void)platform::RunProcess(o);
}

bool fileMatchesHash(std::string_view path, std::string_view expected) {
    if (IsBlank(expected)) return false;
    auto digest = crypto::FileSum256(path);
    if (!digest) return false;
    return core::EqualFoldASCII(crypto::Hex(*digest), expected);
}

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

std::vector<std::string> removeInstalledFiles(std::string_view installDir, const vlpackage::Manifest& record) {
    std::vector<std::string> stayed;
    for (const auto& File : std::ranges::reverse_view(record.Files)) {
        auto target = installguard::SafeTarget(installDir, File.Path);
        if (!target) continue;  // not ours: never looked at
        if (fileMatchesHash(*target, File.SHA256) && platform::RemoveFile(*target)) {
            removeEmptyParents(platform::DirName(*target), installDir);
            continue;
        }
        auto info = platform::Stat(*target);
        if (info || !info.error().Is(std::errc::no_such_file_or_directory)) stayed.push_back(File.Path);
    }
    std::ranges::reverse(stayed);
    return stayed;
}

void removeRuntimeFiles(std::string_view installDir) {
    for (std::string_view name : {setup::kRecordName, vlpackage::kUninstallerName}) {
        auto target = installguard::SafeTarget(installDir, name);
        if (!target) continue;
        (void)platform::RemoveFile(*target);  // the running uninstaller cannot go yet
        removeEmptyParents(platform::DirName(*target), installDir);
    }
}

std::string selfCleanupScript(long pid, std::string_view exePath, std::string_view installDir) {
    return core::Sprintf(
        "Wait-Process -Id %d -ErrorAction SilentlyContinue; Remove-Item -LiteralPath %s -Force -ErrorAction "
        "SilentlyContinue; Remove-Item -LiteralPath %s -Force -ErrorAction SilentlyContinue",
        pid, setup::psQuote(exePath), setup::psQuote(installDir));
}

void scheduleSelfCleanup(std::string_view exePath, std::string_view installDir) {
    auto ps = platform::FindInPath("powershell.exe");
    if (!ps) return;
    platform::ProcessOptions o;
    o.program = *ps;
    // -NonInteractive: removing a folder that is not empty would otherwise ask
    // for a confirmation nobody can see (and input at its end could answer it).
    o.args = {"-NoProfile",       "-NonInteractive",
              "-ExecutionPolicy", "Bypass",
              "-WindowStyle",     "Hidden",
              "-Command",         selfCleanupScript(platform::CurrentProcessId(), exePath, installDir)};
    o.hidden = true;
    o.workingDir = TempFolder();
    (void)platform::StartDetached(o);
}

void leaveFolder(std::string_view installDir) {
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    if (ec) return;
    const std::string cwd = reinterpret_cast<const char*>(here.u8string().c_str());
    if (!installguard::sameOrInside(cwd, installDir)) return;
    std::filesystem::current_path(std::filesystem::u8path(TempFolder()), ec);
}

Elevation SystemElevation(bool relaunched) {
    return Elevation{[] { return setup::isElevated(); }, [](std::string_view exe) { return relaunchElevated(exe); },
                     relaunched};
}

core::Result<> run(Dialogs& ui, std::string_view exePath) { return run(ui, exePath, SystemElevation(false)); }

core::Result<> run(Dialogs& ui, std::string_view exePath, const Elevation& elevation) {
    const std::string installDir = platform::DirName(exePath);
    const std::string recordPath = platform::JoinPath({installDir, setup::kRecordName});
    auto text = platform::ReadFile(recordPath);
    if (!text) return core::Fail(core::Errorf("kurulum kaydı okunamadı: %w", text.error()));
    vlpackage::Manifest record;
    if (auto r = json::Read(*text, record); !r)
        return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));
    if (auto r = installguard::ValidateInstallDir(installDir); !r) return r;
    // A blank or path-like name would aim the removal at the shared uninstall
    // key and the Programs folder itself.
    if (auto r = vlpackage::ValidateProductName(record.Product.Name); !r)
        return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));

    const std::string& name = record.Product.Name;

    // Unelevated, every removal in a protected folder would fail: the
    // elevated copy does the work, or nothing is done.
    if (setup::needsElevation(installDir, record) && !elevation.relaunched) {
        auto elevated = elevation.isElevated();
        if (!elevated || !*elevated) {
            if (auto r = elevation.relaunch(exePath); !r) {
                if (r.error().Is(std::errc::operation_canceled))
                    return core::Fail(name + " kaldırılmadı: yönetici izni verilmedi. Hiçbir şey değiştirilmedi.");
                return core::Fail(core::Errorf("yönetici olarak yeniden başlatılamadı: %w", r.error()));
            }
            return {};
        }
    }

    if (ui.messageBox(name, name + " kaldırılacak.\n\nDevam edilsin mi?", kMbYesNoWarning) != kIdYes) return {};

    const std::vector<std::string> notes = removeShortcuts(record);
    const std::vector<std::string> stayed = removeInstalledFiles(installDir, record);
    if (!stayed.empty()) {
        // The entry, the record and this program stay, so the removal can be
        // finished once the files are closed or deleted.
        constexpr std::size_t kListed = 5;
        std::string list;
        for (std::size_t i = 0; i < stayed.size() && i < kListed; ++i) list += "\n" + stayed[i];
        if (stayed.size() > kListed) list += "\n...";
        return core::Fail(core::Sprintf(
            "%s tam kaldırılamadı: %d dosya silinemedi (kullanımda ya da kurulumdan sonra değişmiş) ve şu klasörde "
            "kaldı:\n%s\n%s\n\nWindows kaldırma kaydı silinmedi; dosyaları kapatıp ya da silip kaldırmayı yeniden "
            "başlatabilirsiniz.",
            name, static_cast<int>(stayed.size()), installDir, list));
    }
    removeRegistry(record);
    removeRuntimeFiles(installDir);
    (void)platform::RemoveFile(recordPath);
    leaveFolder(installDir);
    (void)platform::RemoveDir(installDir);

    std::string done = "Kaldırma tamamlandı.";
    for (const std::string& note : notes) done += "\n\n" + note;
    ui.messageBox(name, done, kMbInformation);
    scheduleSelfCleanup(exePath, installDir);
    return {};
}

int main(Dialogs& ui, const std::vector<std::string>& args) {
    const bool relaunched = std::ranges::find(args, "--elevated") != args.end();
    auto exe = platform::ExecutablePath();
    core::Result<> r = exe ? run(ui, *exe, SystemElevation(relaunched)) : core::Result<>(core::Fail(exe.error()));
    if (!r) {
        ui.messageBox("Velantra Uninstaller", r.error().Text(), kMbIconError);
        return 1;
    }
    return 0;
}

}  // namespace uninstall
