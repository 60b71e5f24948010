#include "setup/engine.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/io.h"
#include "installguard/guard.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "zip/zip.h"

namespace setup {

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(250);

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

// Manifest paths may use either slash; on disk they take this platform's separator.
std::string NativeSlashes(std::string_view p) {
    std::string out(p);
    const char other = platform::kPathSeparator == '\\' ? '/' : '\\';
    std::replace(out.begin(), out.end(), other, platform::kPathSeparator);
    return out;
}

std::string ForwardSlashes(std::string_view p) {
    std::string out(p);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string WithoutPayloadPrefix(std::string_view name) {
    if (name.starts_with(vlpackage::kPayloadPrefix)) name.remove_prefix(vlpackage::kPayloadPrefix.size());
    return std::string(name);
}

bool Exists(std::string_view path) { return platform::Stat(path).has_value(); }

struct ToolRun {
    bool ok = false;
    std::string output;
    core::Error error;
};

// Runs an outside program found through PATH, hidden, and waits for it.
ToolRun RunTool(std::string_view name, std::vector<std::string> args) {
    ToolRun out;
    auto program = platform::FindInPath(name);
    if (!program) { out.error = program.error(); return out; }
    platform::ProcessOptions o;
    o.program = *program;
    o.args = std::move(args);
    o.hidden = true;
    o.combinedOutput = true;
    o.onStdout = [&out](std::string_view chunk) { out.output.append(chunk); };
    auto r = platform::RunProcess(o);
    if (!r) { out.error = r.error(); return out; }
    out.output = platform::ConsoleOutputText(out.output);
    if (!r->Succeeded()) { out.error = core::Error(platform::ExitStatusText(*r)); return out; }
    out.ok = true;
    return out;
}

}  // namespace

EngineSystem DefaultEngineSystem() {
    return EngineSystem{[] { return isElevated(); }, [] { return std::chrono::steady_clock::now(); }};
}

bool needsElevation(std::string_view installDir, const vlpackage::Manifest& m) {
    if (m.Install.RequireAdmin) return true;
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
        std::string base = Trim(platform::Getenv(name));
        if (base.empty()) continue;
        if (installguard::sameOrInside(installDir, base)) return true;
    }
    return false;
}

std::string uninstallKey(const vlpackage::Manifest& m) { return std::string(kUninstallKeyBase) + m.Product.Name; }

namespace {

// A folder variable that can be built on: set and absolute. Anything else
// would put shortcuts below the working folder.
std::string FolderVariable(const char* name) {
    std::string v = platform::Getenv(name);
    return platform::IsAbsPath(v) ? v : std::string();
}

}  // namespace

std::string desktopShortcutPath(const vlpackage::Manifest& m) {
    const std::string profile = FolderVariable("USERPROFILE");
    if (profile.empty()) return {};
    return platform::JoinPath({profile, "Desktop", m.Product.Name + ".lnk"});
}

std::string startMenuFolder(const vlpackage::Manifest& m) {
    const std::string appData = FolderVariable("APPDATA");
    if (appData.empty()) return {};
    return platform::JoinPath({appData, "Microsoft", "Windows", "Start Menu", "Programs", m.Product.Name});
}

std::string mainExePath(std::string_view installDir, const vlpackage::Manifest& m) {
    return platform::JoinPath({installDir, NativeSlashes(m.Product.MainEXE)});
}

std::string copyProgressLabel(std::string_view entryName, std::int64_t written, std::int64_t size) {
    std::string name = WithoutPayloadPrefix(entryName);
    if (size < 1) return name;
    return core::Sprintf("%s (%.1f / %.1f MB)", name, static_cast<double>(written) / 1048576.0,
                         static_cast<double>(size) / 1048576.0);
}

core::Result<> writeFileFromReader(const std::string& target, core::Reader& reader,
                                   const std::function<void(std::size_t)>& onChunk, unsigned perm) {
    auto f = platform::File::Open(target, platform::File::Mode::Create, perm);
    if (!f) return core::Fail(f.error());
    std::string buf(kCopyBuffer, '\0');
    for (;;) {
        auto got = reader.Read(buf.data(), buf.size());
        if (!got) return core::Fail(got.error());
        if (*got == 0) break;
        if (auto w = f->Write(buf.data(), *got); !w) return core::Fail(w.error());
        if (onChunk) onChunk(*got);
    }
    (void)f->Close();  // the data is written; a failing close changes nothing for the caller
    return {};
}

core::Result<> writeInstallRecord(const std::string& path, const vlpackage::Manifest& m) {
    return platform::WriteFile(path, vlpackage::EncodeManifest(m));
}

core::Result<> registerUninstall(std::string_view installDir, const vlpackage::Manifest& m) {
    const std::string key = uninstallKey(m);
    std::string uninstaller = platform::JoinPath({installDir, vlpackage::kUninstallerName});
    std::string quoted = "\"";
    for (char c : uninstaller) {
        if (c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayName", m.Product.Name},
        {"DisplayVersion", m.Product.Version},
        {"Publisher", m.Product.Publisher},
        {"InstallLocation", std::string(installDir)},
        {"UninstallString", quoted},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& [name, value] : texts) runs.push_back({"add", key, "/v", name, "/d", value, "/f"});
    for (const char* name : {"NoModify", "NoRepair"}) runs.push_back({"add", key, "/v", name, "/t", "REG_DWORD", "/d", "1", "/f"});
    for (auto& args : runs) {
        ToolRun r = RunTool("reg.exe", std::move(args));
        if (!r.ok) return core::Fail(core::Errorf("%s: %w", Trim(r.output), r.error));
    }
    return {};
}

std::string psQuote(std::string_view value) {
    // PowerShell reads the typographic single quotes U+2018 to U+201B as
    // quotes too (a Turkish "Ali’nin" has one), so they are doubled like "'";
    // left alone they would end the literal early.
    static constexpr std::string_view kTypographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\'') {
            out += "''";
            continue;
        }
        bool doubled = false;
        for (auto q : kTypographic) {
            if (value.substr(i).starts_with(q)) {
                out.append(q).append(q);
                i += q.size() - 1;
                doubled = true;
                break;
            }
        }
        if (!doubled) out.push_back(value[i]);
    }
    out.push_back('\'');
    return out;
}

std::string shortcutScript(std::string_view shortcutPath, std::string_view targetPath, std::string_view workingDir) {
    return core::Sprintf(
        "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(%s);$s.TargetPath=%s;$s.WorkingDirectory=%s;$s.Save()",
        psQuote(shortcutPath), psQuote(targetPath), psQuote(workingDir));
}

core::Result<> createShortcut(std::string_view shortcutPath, std::string_view targetPath, std::string_view workingDir) {
    ToolRun r = RunTool("powershell.exe", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                           shortcutScript(shortcutPath, targetPath, workingDir)});
    if (!r.ok) return core::Fail(r.error);
    return {};
}

core::Result<> checkInstallConflicts(std::string_view installDir, const vlpackage::Manifest& m) {
    // Files listed by an earlier installation of the same kind may be overwritten.
    std::set<std::string> owned;
    if (auto text = platform::ReadFile(platform::JoinPath({installDir, kRecordName}))) {
        vlpackage::Manifest old;
        if (json::Read(*text, old) && old.Schema == vlpackage::kSchema) {
            for (const auto& f : old.Files) owned.insert(ForwardSlashes(f.Path));
        }
    }
    constexpr std::size_t kMaxListed = 5;
    std::vector<std::string> conflicts;
    for (std::string_view name : {vlpackage::kUninstallerName, kRecordName}) {
        auto target = installguard::SafeTarget(installDir, name);
        if (!target) return core::Fail(target.error());
        if (Exists(*target) && owned.empty()) conflicts.emplace_back(name);
    }
    for (const auto& f : m.Files) {
        if (conflicts.size() >= kMaxListed) break;
        auto target = installguard::SafeTarget(installDir, f.Path);
        if (!target) return core::Fail(target.error());
        if (Exists(*target) && !owned.contains(ForwardSlashes(f.Path))) conflicts.push_back(f.Path);
    }
    if (conflicts.empty()) return {};
    std::string list;
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
        if (i > 0) list += "\n";
        list += conflicts[i];
    }
    return core::Fail(core::Errorf(
        "hedef klasörde bu kurulumun güvenle üzerine yazamayacağı dosyalar var:\n%s\n\n"
        "Farklı bir kurulum klasörü seçin veya klasörü temizleyin",
        list));
}

core::Result<> Engine::validateRuntimeInstallDir(std::string_view installDir, const vlpackage::Manifest& m) {
    if (auto r = installguard::ValidateInstallDir(installDir); !r) return r;
    if (!needsElevation(installDir, m)) return {};
    auto elevated = sys_.isElevated();
    if (!elevated) return core::Fail(core::Errorf("yönetici yetkisi kontrol edilemedi: %w", elevated.error()));
    if (!*elevated)
        return core::Fail(
            "seçilen klasör yönetici yetkisi gerektiriyor. Kurulumu yönetici olarak başlatın veya kullanıcı "
            "klasörü altında farklı bir konum seçin");
    return {};
}

core::Result<> Engine::extractPackage(std::string_view packageBytes, std::string_view installDir,
                                      const ProgressFunc& progress) {
    auto archive = zip::Archive::OpenMemory(packageBytes);
    if (!archive) return core::Fail(archive.error());
    std::vector<const zip::Entry*> selected;
    std::int64_t total = 0;
    for (const zip::Entry& e : archive->Entries()) {
        if (e.Name == vlpackage::kManifestName || e.Name == vlpackage::kLicenseName) continue;
        if (e.Name != vlpackage::kUninstallerName && !e.Name.starts_with(vlpackage::kPayloadPrefix)) continue;
        selected.push_back(&e);
        total += static_cast<std::int64_t>(e.UncompressedSize);
    }
    if (selected.empty()) return core::Fail("paket içinde kurulacak dosya bulunamadı");

    std::int64_t copied = 0;
    int lastPercent = -1;
    std::optional<std::chrono::steady_clock::time_point> lastAt;
    auto report = [&](bool forced, const std::string& label) {
        int percent = 20;
        if (total > 0) percent = 20 + static_cast<int>(std::floor(55.0 * static_cast<double>(copied) / static_cast<double>(total)));
        percent = std::min(percent, 75);
        const auto now = sys_.now();
        if (!forced && percent == lastPercent && lastAt && now - *lastAt < kReportInterval) return;
        lastPercent = percent;
        lastAt = now;
        if (progress) progress(1, percent, "Kopyalanıyor: " + label);
    };

    for (const zip::Entry* e : selected) {
        std::int64_t written = 0;
        report(true, WithoutPayloadPrefix(e->Name));
        const std::string rel = WithoutPayloadPrefix(e->Name);
        if (rel.empty() || rel.ends_with("/")) continue;  // a folder entry
        auto target = installguard::SafeTarget(installDir, rel);
        if (!target) return core::Fail(target.error());
        if (auto r = platform::MkdirAll(platform::DirName(*target)); !r) return r;
        if (auto r = installguard::ValidateTargetParent(installDir, *target); !r) return r;
        auto reader = archive->Open(*e);
        if (!reader) return core::Fail(reader.error());
        const auto size = static_cast<std::int64_t>(e->UncompressedSize);
        // Permission bits matter only where the system has them (the Linux build).
        const unsigned perm = (e->Mode() & 0100) != 0 ? 0755 : 0644;
        auto r = writeFileFromReader(*target, **reader, [&](std::size_t n) {
            written += static_cast<std::int64_t>(n);
            copied += static_cast<std::int64_t>(n);
            report(false, copyProgressLabel(e->Name, written, size));
        }, perm);
        reader->reset();
        if (!r) return r;
        report(true, WithoutPayloadPrefix(e->Name));
    }
    if (progress) progress(1, 75, "Dosyalar kopyalandı.");
    return {};
}

core::Result<std::vector<std::string>> Engine::performInstall(const ProgressFunc& progress, installContext ctx) {
    auto say = [&](int stage, int percent, const char* status) {
        if (progress) progress(stage, percent, status);
    };
    const vlpackage::Manifest& m = ctx.manifest;
    if (auto r = vlpackage::ValidateProductName(m.Product.Name); !r)
        return core::Fail(core::Errorf("paket bilgisi geçersiz: %w", r.error()));
    if (auto r = validateRuntimeInstallDir(ctx.installDir, m); !r) return core::Fail(r.error());
    // The registry, the shortcuts and the started program need the folder
    // itself, not one relative to whatever the working folder is then.
    auto absolute = platform::AbsPath(Trim(ctx.installDir));
    if (!absolute) return core::Fail(core::Errorf("kurulum klasörü çözümlenemedi: %w", absolute.error()));
    const std::string dir = *absolute;

    say(0, 5, "Kurulum klasörü hazırlanıyor...");
    if (auto r = platform::MkdirAll(dir); !r) return core::Fail(core::Errorf("kurulum klasörü oluşturulamadı: %w", r.error()));

    say(0, 12, "Hedef klasör kontrol ediliyor...");
    if (auto r = checkInstallConflicts(dir, m); !r) return core::Fail(r.error());

    say(1, 18, "Dosyalar hazırlanıyor...");
    if (auto r = extractPackage(ctx.packageBytes, dir, progress); !r) return core::Fail(r.error());

    say(2, 78, "Kurulum kaydı yazılıyor...");
    if (auto r = writeInstallRecord(platform::JoinPath({dir, kRecordName}), m); !r) return core::Fail(r.error());

    std::vector<std::string> warnings;
    say(2, 84, "Windows kaldırma kaydı oluşturuluyor...");
    if (auto r = registerUninstall(dir, m); !r) warnings.push_back("Windows kaldırma kaydı yazılamadı: " + r.error().Text());

    const std::string target = mainExePath(dir, m);
    if (m.Install.DesktopShortcut) {
        say(2, 90, "Masaüstü kısayolu oluşturuluyor...");
        const std::string shortcut = desktopShortcutPath(m);
        if (shortcut.empty())
            warnings.push_back("Masaüstü kısayolu oluşturulamadı: USERPROFILE tanımlı değil");
        else if (auto r = createShortcut(shortcut, target, dir); !r)
            warnings.push_back("Masaüstü kısayolu oluşturulamadı: " + r.error().Text());
    }
    if (m.Install.StartMenu) {
        say(2, 94, "Başlat menüsü kısayolu oluşturuluyor...");
        const std::string folder = startMenuFolder(m);
        if (folder.empty()) {
            warnings.push_back("Başlat menüsü kısayolu oluşturulamadı: APPDATA tanımlı değil");
        } else if (auto r = platform::MkdirAll(folder); !r) {
            warnings.push_back("Başlat menüsü klasörü oluşturulamadı: " + r.error().Text());
        } else if (auto s = createShortcut(platform::JoinPath({folder, m.Product.Name + ".lnk"}), target, dir); !s) {
            warnings.push_back("Başlat menüsü kısayolu oluşturulamadı: " + s.error().Text());
        }
    }
    if (m.Install.RunAfterInstall) {
        say(2, 98, "Uygulama başlatılıyor...");
        platform::ProcessOptions o;
        o.program = target;
        o.workingDir = dir;
        o.hidden = false;  // the product shows its own window
        if (auto r = platform::StartDetached(o); !r)
            warnings.push_back("Kurulum sonrası uygulama başlatılamadı: " + r.error().Text());
    }
    say(3, 100, "Kurulum tamamlandı.");
    return warnings;
}

core::Result<std::vector<std::string>> performInstall(const ProgressFunc& progress, installContext ctx) {
    return Engine(DefaultEngineSystem()).performInstall(progress, std::move(ctx));
}

core::Result<> validateRuntimeInstallDir(std::string_view installDir, const vlpackage::Manifest& m) {
    return Engine(DefaultEngineSystem()).validateRuntimeInstallDir(installDir, m);
}

}  // namespace setup
