#include "uninstall/uninstall.h"

#include "crypto/sha256.h"
#include "installguard/guard.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#include "platform/process.h"
#include "setup/engine.h"

namespace uninstall {

namespace {

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

bool SameFolder(std::string_view a, std::string_view b) {
    return platform::kPathSeparator == '\\' ? winpath::EqualFoldUnicode(a, b) : a == b;
}

}  // namespace

void removeShortcuts(const vlpackage::Manifest& record) {
    (void)platform::RemoveFile(setup::desktopShortcutPath(record));
    const std::string folder = setup::startMenuFolder(record);
    (void)platform::RemoveFile(platform::JoinPath({folder, record.Product.Name + ".lnk"}));
    (void)platform::RemoveDir(folder);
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
    return crypto::EqualHexFold(crypto::Hex(*digest), expected);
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

void removeInstalledFiles(std::string_view installDir, const vlpackage::Manifest& record) {
    for (auto it = record.Files.rbegin(); it != record.Files.rend(); ++it) {
        auto target = installguard::SafeTarget(installDir, it->Path);
        if (!target) continue;
        if (!fileMatchesHash(*target, it->SHA256)) continue;
        if (platform::RemoveFile(*target)) removeEmptyParents(platform::DirName(*target), installDir);
    }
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
    o.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command",
              selfCleanupScript(platform::CurrentProcessId(), exePath, installDir)};
    o.hidden = true;
    (void)platform::StartDetached(o);
}

core::Result<> run(Dialogs& ui, std::string_view exePath) {
    const std::string installDir = platform::DirName(exePath);
    const std::string recordPath = platform::JoinPath({installDir, setup::kRecordName});
    auto text = platform::ReadFile(recordPath);
    if (!text) return core::Fail(core::Errorf("kurulum kaydı okunamadı: %w", text.error()));
    vlpackage::Manifest record;
    if (auto r = json::Read(*text, record); !r) return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));
    if (auto r = installguard::ValidateInstallDir(installDir); !r) return r;
    // A blank or path-like name would aim the removal at the shared uninstall
    // key and the Programs folder itself.
    if (auto r = vlpackage::ValidateProductName(record.Product.Name); !r)
        return core::Fail(core::Errorf("kurulum kaydı geçersiz: %w", r.error()));

    const std::string& name = record.Product.Name;
    if (ui.messageBox(name, name + " kaldırılacak.\n\nDevam edilsin mi?", kMbYesNoWarning) != kIdYes) return {};

    removeShortcuts(record);
    removeRegistry(record);
    removeInstalledFiles(installDir, record);
    removeRuntimeFiles(installDir);
    (void)platform::RemoveFile(recordPath);
    (void)platform::RemoveDir(installDir);

    ui.messageBox(name, "Kaldırma tamamlandı.", kMbInformation);
    scheduleSelfCleanup(exePath, installDir);
    return {};
}

int main(Dialogs& ui) {
    auto exe = platform::ExecutablePath();
    core::Result<> r = exe ? run(ui, *exe) : core::Result<>(core::Fail(exe.error()));
    if (!r) {
        ui.messageBox("Velantra Uninstaller", r.error().Text(), kMbIconError);
        return 1;
    }
    return 0;
}

}  // namespace uninstall
