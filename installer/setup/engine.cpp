#include "setup/engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>
#include <set>

#include "core/io.h"
#include "core/text.h"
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

// Manifest paths may use either slash; on disk they take this platform's separator.
std::string NativeSlashes(std::string_view p) {
    std::string out(p);
    const char other = platform::kPathSeparator == '\\' ? '/' : '\\';
    std::ranges::replace(out, other, platform::kPathSeparator);
    return out;
}

std::string ForwardSlashes(std::string_view p) {
    std::string out(p);
    std::ranges::replace(out, '\\', '/');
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
    if (!program) {
        out.error = program.error();
        return out;
    }
    platform::ProcessOptions o;
    o.program = *program;
    o.args = std::move(args);
    o.hidden = true;
    o.combinedOutput = true;
    o.onStdout = [&out](std::string_view chunk) { out.output.append(chunk); };
    auto r = platform::RunProcess(o);
    if (!r) {
        out.error = r.error();
        return out;
    }
    out.output = platform::ConsoleOutputText(out.output);
    if (!r->Succeeded()) {
        out.error = core::Error(platform::ExitStatusText(*r));
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace

EngineSystem DefaultEngineSystem() {
    return EngineSystem{[] { return isElevated(); }, [] { return std::chrono::steady_clock::now(); }};
}

bool needsElevation(std::string_view installDir, const vlpackage::Manifest& m) {
    if (m.Install.RequireAdmin) return true;
    constexpr std::array<const char*, 3> kProtected = {"ProgramFiles", "ProgramFiles(x86)", "ProgramData"};
    return std::ranges::any_of(kProtected, [&](const char* name) {
        const std::string base(core::TrimSpace(platform::Getenv(name)));
        return !base.empty() && installguard::sameOrInside(installDir, base);
    });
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

namespace {

class StringReader final : public core::Reader {
public:
    explicit StringReader(std::string data) : data_(std::move(data)) {}
    core::Result<std::size_t> Read(char* buf, std::size_t n) override {
        n = std::min(n, data_.size() - pos_);
        std::copy_n(data_.data() + pos_, n, buf);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

// Hands on the first half of a file's data, then asks the fault hook whether
// the write goes on.
class FaultReader final : public core::Reader {
public:
    FaultReader(core::Reader& in, std::uint64_t size, std::string_view name,
                const std::function<core::Result<>(std::string_view)>& fault)
        : in_(in), half_(size / 2), name_(name), fault_(fault) {}
    core::Result<std::size_t> Read(char* buf, std::size_t n) override {
        if (!asked_) {
            if (given_ >= half_) {
                asked_ = true;
                if (auto r = fault_(name_); !r) return core::Fail(r.error());
            } else {
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, half_ - given_));
            }
        }
        auto got = in_.Read(buf, n);
        if (got) given_ += *got;
        return got;
    }

private:
    core::Reader& in_;
    std::uint64_t half_;
    std::uint64_t given_ = 0;
    bool asked_ = false;
    std::string_view name_;
    const std::function<core::Result<>(std::string_view)>& fault_;
};

bool Absent(const core::Error& e) {
    return e.Is(std::errc::no_such_file_or_directory) || e.Is(std::errc::not_a_directory);
}

// Reads until n bytes or the end of the data.
core::Result<std::size_t> ReadFull(core::Reader& r, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        auto k = r.Read(buf + got, n - got);
        if (!k) return core::Fail(k.error());
        if (*k == 0) break;
        got += *k;
    }
    return got;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool SameContent(const std::string& a, const std::string& b) {
    auto fa = platform::File::Open(a, platform::File::Mode::Read);
    auto fb = platform::File::Open(b, platform::File::Mode::Read);
    if (!fa || !fb) return false;
    std::string ba(64 << 10, '\0'), bb(64 << 10, '\0');
    for (;;) {
        auto na = ReadFull(*fa, ba.data(), ba.size());
        auto nb = ReadFull(*fb, bb.data(), bb.size());
        if (!na || !nb || *na != *nb) return false;
        if (*na == 0) return true;
        if (ba.compare(0, *na, bb, 0, *nb) != 0) return false;
    }
}

}  // namespace

// What one installation changed below the install folder, so that a failure
// can put back what was there before: the folders it made, the files it made,
// and the earlier content of the files it overwrote. That content is copied
// aside (into a folder of its own in the install folder) just before the file
// is rewritten in place, and goes once the installation stands. Copying rather
// than moving keeps overwriting as it was: a file in use still stops the
// installation, and a replaced file keeps its identity and permissions.
class Undo {
public:
    explicit Undo(std::string installDir) : installDir_(std::move(installDir)) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    // MkdirAll, remembering the folders it made.
    core::Result<> MakeDirs(const std::string& dir) {
        std::vector<std::string> missing;
        for (std::string d = dir; !platform::Stat(d);) {
            missing.push_back(d);
            std::string parent = platform::DirName(d);
            if (parent == d) break;
            d = std::move(parent);
        }
        auto r = platform::MkdirAll(dir);
        // Outermost first, so that putting back removes the innermost first.
        for (auto& it : std::ranges::reverse_view(missing))
            if (auto st = platform::Stat(it); st && st->isDir) madeDirs_.push_back(it);
        return r;
    }

    // Called just before target is written.
    core::Result<> Keep(const std::string& target) {
        auto st = platform::Stat(target);
        if (!st) {
            if (!Absent(st.error())) return core::Fail(st.error());
            changes_.push_back({target, {}});
            return {};
        }
        if (st->isDir) return {};  // the write fails by itself and changes nothing
        if (keepDir_.empty()) {
            std::string dir = platform::JoinPath({installDir_, "vl-install.undo"});
            for (int i = 2; platform::Stat(dir); ++i)
                dir = platform::JoinPath({installDir_, "vl-install.undo-" + std::to_string(i)});
            if (auto r = platform::MkdirAll(dir, 0700); !r) return r;
            keepDir_ = dir;
        }
        const std::string kept = platform::JoinPath({keepDir_, std::to_string(changes_.size())});
        auto in = platform::File::Open(target, platform::File::Mode::Read);
        if (!in) return core::Fail(in.error());
        if (auto r = writeFileFromReader(kept, *in, {}, 0600); !r) {
            (void)platform::RemoveFile(kept);
            return r;
        }
        changes_.push_back({target, kept});
        return {};
    }

    // Puts back what was there, last change first. A file whose earlier
    // content cannot be put back keeps its copy, and the error says where.
    core::Result<> Rollback() {
        std::string problems;
        for (auto& change : std::ranges::reverse_view(changes_)) {
            if (change.kept.empty()) {
                if (auto r = platform::RemoveFile(change.target); !r && !Absent(r.error()))
                    problems += "\n" + r.error().Text();
                continue;
            }
            // A file the write never changed (it could not be opened, say)
            // needs nothing, and may not even be writable.
            core::Result<> r;
            if (!SameContent(change.target, change.kept)) {
                auto in = platform::File::Open(change.kept, platform::File::Mode::Read);
                r = in ? writeFileFromReader(change.target, *in, {}) : core::Result<>(core::Fail(in.error()));
            }
            if (!r) {
                problems += "\n" + r.error().Text() + " (önceki içerik: " + change.kept + ")";
                continue;
            }
            (void)platform::RemoveFile(change.kept);
        }
        changes_.clear();
        for (auto& madeDir : std::ranges::reverse_view(madeDirs_)) (void)platform::RemoveDir(madeDir);
        madeDirs_.clear();
        if (!keepDir_.empty()) (void)platform::RemoveDir(keepDir_);  // stays when it still holds something
        if (problems.empty()) return {};
        return core::Fail("önceki dosyalar geri yüklenemedi:" + problems);
    }

    // The installation stands: the copies of the earlier content go.
    void Commit() {
        if (!keepDir_.empty()) (void)platform::RemoveAll(keepDir_);
        changes_.clear();
        madeDirs_.clear();
    }

    // Commits on success; on failure puts back what was there and returns
    // the failure, with what could not be put back, if anything.
    core::Result<> Finish(core::Result<> outcome) {
        if (outcome) {
            Commit();
            return outcome;
        }
        if (auto r = Rollback(); !r) return core::Fail(core::Errorf("%w\n%s", outcome.error(), r.error().Text()));
        return outcome;
    }

private:
    struct Change {
        std::string target;
        std::string kept;  // the copy of the earlier content; "" for a new file
    };
    std::string installDir_;
    std::string keepDir_;
    std::vector<std::string> madeDirs_;
    std::vector<Change> changes_;
};

core::Result<> Engine::writeTracked(Undo& undo, std::string_view name, const std::string& target, core::Reader& reader,
                                    std::uint64_t size, const std::function<void(std::size_t)>& onChunk,
                                    unsigned perm) const {
    if (auto r = undo.Keep(target); !r) return core::Fail(core::Errorf("%s yedeklenemedi: %w", name, r.error()));
    core::Result<> r;
    if (sys_.writeFault) {
        FaultReader faulty(reader, size, name, sys_.writeFault);
        r = writeFileFromReader(target, faulty, onChunk, perm);
    } else {
        r = writeFileFromReader(target, reader, onChunk, perm);
    }
    if (!r) return core::Fail(core::Errorf("%s yazılamadı: %w", name, r.error()));
    return {};
}

core::Result<> Engine::writeInstallRecord(Undo& undo, const std::string& path, const vlpackage::Manifest& m) {
    std::string text = vlpackage::EncodeManifest(m);
    const std::uint64_t size = text.size();
    StringReader in(std::move(text));
    return writeTracked(undo, kRecordName, path, in, size, {}, 0644);
}

core::Result<> registerUninstall(std::string_view installDir, const vlpackage::Manifest& m) {
    const std::string key = uninstallKey(m);
    const std::string uninstaller = platform::JoinPath({installDir, vlpackage::kUninstallerName});
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayName", m.Product.Name},
        {"DisplayVersion", m.Product.Version},
        {"Publisher", m.Product.Publisher},
        {"InstallLocation", std::string(installDir)},
        {"UninstallString", platform::BuildWindowsCommandLine(uninstaller, {})},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& [name, value] : texts) runs.push_back({"add", key, "/v", name, "/d", value, "/f"});
    for (const char* name : {"NoModify", "NoRepair"})
        runs.push_back({"add", key, "/v", name, "/t", "REG_DWORD", "/d", "1", "/f"});
    for (auto& args : runs) {
        ToolRun r = RunTool("reg.exe", std::move(args));
        if (!r.ok) return core::Fail(core::Errorf("%s: %w", core::TrimSpace(r.output), r.error));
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
    return core::Fail(
        core::Errorf("hedef klasörde bu kurulumun güvenle üzerine yazamayacağı dosyalar var:\n%s\n\n"
                     "Farklı bir kurulum klasörü seçin veya klasörü temizleyin",
                     list));
}

core::Result<> Engine::validateRuntimeInstallDir(std::string_view installDir, const vlpackage::Manifest& m) const {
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
    const std::string dir(installDir);
    Undo undo(dir);
    return undo.Finish(extract(packageBytes, dir, progress, undo));
}

core::Result<> Engine::extract(std::string_view packageBytes, const std::string& installDir,
                               const ProgressFunc& progress, Undo& undo) {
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
        if (total > 0)
            percent =
                20 + static_cast<int>(std::floor(55.0 * static_cast<double>(copied) / static_cast<double>(total)));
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
        if (auto r = undo.MakeDirs(platform::DirName(*target)); !r) return r;
        if (auto r = installguard::ValidateTargetParent(installDir, *target); !r) return r;
        auto reader = archive->Open(*e);
        if (!reader) return core::Fail(core::Errorf("%s yazılamadı: %w", rel, reader.error()));
        const auto size = static_cast<std::int64_t>(e->UncompressedSize);
        // Permission bits matter only where the system has them (the Linux build).
        const unsigned perm = (e->Mode() & 0100) != 0 ? 0755 : 0644;
        auto r = writeTracked(
            undo, rel, *target, **reader, e->UncompressedSize,
            [&](std::size_t n) {
                written += static_cast<std::int64_t>(n);
                copied += static_cast<std::int64_t>(n);
                report(false, copyProgressLabel(e->Name, written, size));
            },
            perm);
        reader->reset();
        if (!r) return r;
        report(true, WithoutPayloadPrefix(e->Name));
    }
    if (progress) progress(1, 75, "Dosyalar kopyalandı.");
    return {};
}

core::Result<std::vector<std::string>> Engine::performInstall(const ProgressFunc& progress, const installContext& ctx) {
    auto say = [&](int stage, int percent, const char* status) {
        if (progress) progress(stage, percent, status);
    };
    const vlpackage::Manifest& m = ctx.manifest;
    if (auto r = vlpackage::ValidateProductName(m.Product.Name); !r)
        return core::Fail(core::Errorf("paket bilgisi geçersiz: %w", r.error()));
    if (auto r = validateRuntimeInstallDir(ctx.installDir, m); !r) return core::Fail(r.error());
    // The registry, the shortcuts and the started program need the folder
    // itself, not one relative to whatever the working folder is then.
    auto absolute = platform::AbsPath(core::TrimSpace(ctx.installDir));
    if (!absolute) return core::Fail(core::Errorf("kurulum klasörü çözümlenemedi: %w", absolute.error()));
    const std::string& dir = *absolute;

    say(0, 5, "Kurulum klasörü hazırlanıyor...");
    if (auto r = platform::MkdirAll(dir); !r)
        return core::Fail(core::Errorf("kurulum klasörü oluşturulamadı: %w", r.error()));

    say(0, 12, "Hedef klasör kontrol ediliyor...");
    if (auto r = checkInstallConflicts(dir, m); !r) return core::Fail(r.error());

    // From here until the record is written, a failure puts back what was
    // there before: no half-copied files, and no record claiming files that
    // are not as it says.
    Undo undo(dir);
    say(1, 18, "Dosyalar hazırlanıyor...");
    auto copied = extract(ctx.packageBytes, dir, progress, undo);
    if (copied) {
        say(2, 78, "Kurulum kaydı yazılıyor...");
        copied = writeInstallRecord(undo, platform::JoinPath({dir, kRecordName}), m);
    }
    if (auto r = undo.Finish(std::move(copied)); !r) return core::Fail(r.error());

    std::vector<std::string> warnings;
    say(2, 84, "Windows kaldırma kaydı oluşturuluyor...");
    if (auto r = registerUninstall(dir, m); !r)
        warnings.push_back("Windows kaldırma kaydı yazılamadı: " + r.error().Text());

    const std::string target = mainExePath(dir, m);
    if (m.Install.DesktopShortcut) {
        say(2, 90, "Masaüstü kısayolu oluşturuluyor...");
        const std::string shortcut = desktopShortcutPath(m);
        if (shortcut.empty()) warnings.emplace_back("Masaüstü kısayolu oluşturulamadı: USERPROFILE tanımlı değil");
        else if (auto r = createShortcut(shortcut, target, dir); !r)
            warnings.push_back("Masaüstü kısayolu oluşturulamadı: " + r.error().Text());
    }
    if (m.Install.StartMenu) {
        say(2, 94, "Başlat menüsü kısayolu oluşturuluyor...");
        const std::string folder = startMenuFolder(m);
        if (folder.empty()) {
            warnings.emplace_back("Başlat menüsü kısayolu oluşturulamadı: APPDATA tanımlı değil");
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

core::Result<std::vector<std::string>> performInstall(const ProgressFunc& progress, const installContext& ctx) {
    return Engine(DefaultEngineSystem()).performInstall(progress, ctx);
}

core::Result<> validateRuntimeInstallDir(std::string_view installDir, const vlpackage::Manifest& m) {
    return Engine(DefaultEngineSystem()).validateRuntimeInstallDir(installDir, m);
}

}  // namespace setup
