#include "setup/engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ranges>
#include <set>

#include "core/io.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "installguard/guard.h"
#include "installguard/links.h"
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

// The install record in dir, when it is one of ours.
std::optional<vlpackage::Manifest> ReadRecord(std::string_view dir) {
    auto text = platform::ReadFile(platform::JoinPath({dir, kRecordName}));
    if (!text) return std::nullopt;
    vlpackage::Manifest record;
    if (!json::Read(*text, record) || record.Schema != vlpackage::kSchema) return std::nullopt;
    return record;
}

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
    auto f = platform::File::OpenPlain(target, platform::File::Mode::Create, perm);
    if (!f) return core::Fail(f.error());
    std::string buf(kCopyBuffer, '\0');
    for (;;) {
        auto got = reader.Read(buf.data(), buf.size());
        if (!got) return core::Fail(got.error());
        if (*got == 0) break;
        if (auto w = f->Write(buf.data(), *got); !w) return core::Fail(w.error());
        if (onChunk) onChunk(*got);
    }
    // On the disk before the journal that could undo it goes.
    if (auto r = f->Sync(); !r) return r;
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
    auto fa = platform::File::OpenPlain(a, platform::File::Mode::Read);
    auto fb = platform::File::OpenPlain(b, platform::File::Mode::Read);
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

// Where an installation keeps what it needs to undo itself: a folder in the
// install folder holding the journal and the saved copies of earlier content.
constexpr std::string_view kUndoName = "vl-install.undo";
constexpr std::string_view kJournalName = "journal";

// One line of the journal: one change, written down (and on the disk) before
// it is made. "dir": a folder the run made; "new": a file the run made;
// "kept": a file whose earlier content is in the copy named Copy; "rmdir": a
// folder the run removed. Path is below the install folder, "/" between parts.
struct JournalEntry {
    std::string Op;
    std::string Path;
    std::string Copy;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("op", s.Op);
        v("path", s.Path);
        v("copy", s.Copy);
    }
};

// The entry at path, refused when it is a link or a file with more than one
// name: writing, copying or removing through either would reach outside.
core::Result<installguard::Entry> PlainEntry(const std::string& path, std::string_view shown) {
    auto e = installguard::Inspect(path);
    if (!e) return core::Fail(e.error());
    if (e->isLink)
        return core::Fail(core::Errorf(
            "%s bir bağlantı (sembolik bağlantı veya bağlantı noktası); kurulum bağlantı üzerinden yazmaz", shown));
    if (e->exists && !e->isDir && e->names > 1)
        return core::Fail(
            core::Errorf("%s başka bir dosyaya bağlı (birden çok adı var); kurulum bu dosyanın üzerine yazmaz", shown));
    return *e;
}

core::Result<> CopyPlain(const std::string& from, const std::string& to, unsigned perm) {
    auto in = platform::File::OpenPlain(from, platform::File::Mode::Read);
    if (!in) return core::Fail(in.error());
    return writeFileFromReader(to, *in, {}, perm);
}

bool IsCopyName(std::string_view name) {
    return !name.empty() && name.size() < 12 && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Undoes entries, the latest first. The journal and the copies stay until
// everything is back, so that a stop in the middle of this can be undone
// again; a file whose earlier content cannot be put back keeps its copy, and
// the error says where.
core::Result<> RollBack(const std::string& installDir, const std::string& undoDir,
                        const std::vector<JournalEntry>& entries) {
    std::string problems;
    for (const auto& e : std::ranges::reverse_view(entries)) {
        auto target = installguard::SafeTarget(installDir, e.Path);
        if (!target) {
            problems += "\n" + target.error().Text();
            continue;
        }
        core::Result<> r;
        if (e.Op == "kept") {
            if (!IsCopyName(e.Copy)) {
                problems += "\n" + core::Sprintf("kurulum günlüğünde geçersiz kopya adı: %s", e.Copy);
                continue;
            }
            const std::string copy = platform::JoinPath({undoDir, e.Copy});
            // A file the write never changed (it could not be opened, say)
            // needs nothing, and may not even be writable.
            if (!SameContent(*target, copy)) r = CopyPlain(copy, *target, 0644);
            if (!r) problems += "\n" + r.error().Text() + " (önceki içerik: " + copy + ")";
            continue;
        }
        if (e.Op == "new") {
            // A link in its place is removed itself, never what it names.
            auto st = installguard::Inspect(*target);
            if (!st) r = core::Fail(st.error());
            else if (st->exists && !st->isDir) r = platform::RemoveFile(*target);
        } else if (e.Op == "dir") {
            (void)platform::RemoveDir(*target);  // stays when something not ours is in it
        } else if (e.Op == "rmdir") {
            r = platform::MkdirAll(*target);
        } else {
            r = core::Fail(core::Errorf("kurulum günlüğünde bilinmeyen kayıt: %s", e.Op));
        }
        if (!r) problems += "\n" + r.error().Text();
    }
    if (!problems.empty()) return core::Fail("önceki dosyalar geri yüklenemedi:" + problems);
    // The journal goes first: without it what is left is only leftovers.
    (void)platform::RemoveFile(platform::JoinPath({undoDir, kJournalName}));  // then undone again: no harm
    (void)platform::RemoveAll(undoDir);  // leftovers of a finished run only
    return {};
}

// The files' paths as the system compares them.
std::string PathKey(std::string_view rel) {
    std::string key = platform::CleanPath(NativeSlashes(rel));
    return platform::kPathSeparator == '\\' ? core::LowerASCII(key) : key;
}

}  // namespace

core::Result<> recoverUnfinished(std::string_view installDir) {
    const std::string base = platform::CleanPath(installDir);
    const std::string undoDir = platform::JoinPath({base, kUndoName});
    auto e = installguard::Inspect(undoDir);
    if (!e) return core::Fail(e.error());
    if (!e->exists) return {};
    if (e->isLink || !e->isDir)
        return core::Fail(core::Errorf("%s bir klasör değil ya da bir bağlantı; kurulum onu kullanmaz", undoDir));
    auto journal = platform::File::OpenPlain(platform::JoinPath({undoDir, kJournalName}), platform::File::Mode::Read);
    if (!journal) {
        if (!Absent(journal.error())) return core::Fail(journal.error());
        // A run that finished and stopped while clearing up.
        return platform::RemoveAll(undoDir);
    }
    std::string text;
    std::string buf(64 << 10, '\0');
    for (;;) {
        auto n = journal->Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        text.append(buf, 0, *n);
    }
    (void)journal->Close();  // read only
    std::vector<JournalEntry> entries;
    // A line without its end was being written when the run stopped: its
    // change had not begun.
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        JournalEntry entry;
        if (auto r = json::Read(std::string_view(text).substr(pos, nl - pos), entry); !r)
            return core::Fail(core::Errorf("kurulum günlüğü okunamadı: %w", r.error()));
        entries.push_back(std::move(entry));
    }
    return RollBack(base, undoDir, entries);
}

// What one installation changes below the install folder, written down
// before each change in a journal on the disk, so that a failure, or the next
// run after a crash or a power cut, can put back what was there before: the
// folders it made or removed, the files it made, and the earlier content of
// the files it overwrote or removed. That content is copied aside just before
// the file is rewritten in place, and goes once the installation stands.
// Copying rather than moving keeps overwriting as it was: a file in use still
// stops the installation, and a replaced file keeps its identity and
// permissions. Nothing is done through a link (see PlainEntry).
class Undo {
public:
    explicit Undo(std::string_view installDir)
        : installDir_(platform::CleanPath(installDir)), undoDir_(platform::JoinPath({installDir_, kUndoName})) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    // Makes dir (the install folder or below it) and the folders on the way,
    // each checked before it is made or used.
    core::Result<> MakeDirs(const std::string& dir) {
        const std::string rel = Rel(dir);
        std::string sofar;
        for (std::size_t pos = 0; pos < rel.size();) {
            std::size_t slash = rel.find('/', pos);
            if (slash == std::string::npos) slash = rel.size();
            sofar = rel.substr(0, slash);
            pos = slash + 1;
            const std::string path = Target(sofar);
            auto e = PlainEntry(path, sofar);
            if (!e) return core::Fail(e.error());
            if (e->exists) {
                if (!e->isDir)
                    return core::Fail(core::Errorf("klasör oluşturulamadı, aynı adda bir dosya var: %s", path));
                continue;
            }
            if (auto r = Note({"dir", sofar, ""}); !r) return r;
            if (auto r = platform::MkdirAll(path); !r) return r;
        }
        return {};
    }

    // Called just before target is written or removed.
    core::Result<> Keep(const std::string& target) {
        const std::string rel = Rel(target);
        auto e = PlainEntry(target, rel);
        if (!e) return core::Fail(e.error());
        if (!e->exists) return Note({"new", rel, ""});
        if (e->isDir) return {};  // the write fails by itself and changes nothing
        if (auto r = Open(); !r) return r;
        const std::string copy = std::to_string(copies_++);
        if (auto r = CopyPlain(target, platform::JoinPath({undoDir_, copy}), 0600); !r) return r;
        return Note({"kept", rel, copy});
    }

    // Removes the empty folder dir, noted first.
    core::Result<> RemoveDir(const std::string& dir) {
        if (auto r = Note({"rmdir", Rel(dir), ""}); !r) return r;
        return platform::RemoveDir(dir);
    }

    // The installation stands: the journal goes (from then on nothing is
    // undone), then the copies of the earlier content.
    void Commit() {
        if (!journal_.IsOpen()) return;
        (void)journal_.Close();  // every line was synced as it was written
        // Should the journal stay, the next run undoes this installation
        // completely, which leaves the folder as it was: no harm.
        (void)platform::RemoveFile(platform::JoinPath({undoDir_, kJournalName}));
        (void)platform::RemoveAll(undoDir_);
        entries_.clear();
    }

    // Commits on success; on failure puts back what was there and returns
    // the failure, with what could not be put back, if anything.
    core::Result<> Finish(core::Result<> outcome) {
        if (outcome) {
            Commit();
            return outcome;
        }
        if (!journal_.IsOpen()) return outcome;  // nothing was changed
        (void)journal_.Close();
        if (auto r = RollBack(installDir_, undoDir_, entries_); !r)
            return core::Fail(core::Errorf("%w\n%s", outcome.error(), r.error().Text()));
        return outcome;
    }

private:
    std::string Target(std::string_view rel) const { return platform::JoinPath({installDir_, NativeSlashes(rel)}); }
    // target's path below the install folder, "/" between its parts.
    std::string Rel(std::string_view target) const {
        std::string_view rest = target;
        if (rest.starts_with(installDir_)) rest.remove_prefix(installDir_.size());
        while (!rest.empty() && (rest.front() == '/' || rest.front() == platform::kPathSeparator))
            rest.remove_prefix(1);
        return ForwardSlashes(rest);
    }

    // The journal is made with the first change; a run always starts
    // without one (the last one's was undone first).
    core::Result<> Open() {
        if (journal_.IsOpen()) return {};
        auto e = PlainEntry(undoDir_, kUndoName);
        if (!e) return core::Fail(e.error());
        if (e->exists)
            return core::Fail(core::Errorf("%s zaten var: yarım kalan bir kurulum önce geri alınmalı", undoDir_));
        if (auto r = platform::MkdirAll(undoDir_, 0700); !r) return r;
        auto f =
            platform::File::OpenPlain(platform::JoinPath({undoDir_, kJournalName}), platform::File::Mode::Create, 0600);
        if (!f) return core::Fail(f.error());
        journal_ = std::move(*f);
        return {};
    }

    core::Result<> Note(JournalEntry entry) {
        if (auto r = Open(); !r) return r;
        const std::string line = json::Write(entry, json::Style::Compact) + "\n";
        if (auto r = journal_.Write(line.data(), line.size()); !r) return r;
        if (auto r = journal_.Sync(); !r) return r;
        entries_.push_back(std::move(entry));
        return {};
    }

    std::string installDir_;
    std::string undoDir_;
    platform::File journal_;
    std::vector<JournalEntry> entries_;
    int copies_ = 0;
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

namespace {

// Files of the previous installation that this package no longer has would
// be left outside any record, for ever: they go when they are still as
// installed. Changed ones (and links) stay, each with a warning.
core::Result<> RemoveDropped(Undo& undo, const std::string& installDir, const vlpackage::Manifest& previous,
                             const vlpackage::Manifest& m, std::vector<std::string>& warnings) {
    std::set<std::string> current;
    for (const auto& f : m.Files) current.insert(PathKey(f.Path));
    for (std::string_view ours : {kRecordName, vlpackage::kUninstallerName, kUndoName}) current.insert(PathKey(ours));
    for (const auto& f : previous.Files) {
        const std::string key = PathKey(f.Path);
        if (current.contains(key) || key.starts_with(PathKey(kUndoName) + platform::kPathSeparator)) continue;
        auto target = installguard::SafeTarget(installDir, f.Path);
        if (!target) continue;  // not ours: never looked at
        auto e = installguard::Inspect(*target);
        if (!e || !e->exists || e->isDir) continue;
        if (e->isLink || e->names > 1) {
            warnings.push_back(core::Sprintf("Yeni sürümde olmayan %s bir bağlantı olduğu için silinmedi", f.Path));
            continue;
        }
        auto digest = crypto::FileSum256(*target);
        if (!digest || !core::EqualFoldASCII(crypto::Hex(*digest), f.SHA256)) {
            warnings.push_back(
                core::Sprintf("Yeni sürümde olmayan %s kurulumdan sonra değiştirildiği için silinmedi", f.Path));
            continue;
        }
        if (auto r = undo.Keep(*target); !r) return core::Fail(core::Errorf("%s yedeklenemedi: %w", f.Path, r.error()));
        if (auto r = platform::RemoveFile(*target); !r) {
            warnings.push_back(core::Sprintf("Yeni sürümde olmayan %s silinemedi: %s", f.Path, r.error().Text()));
            continue;
        }
        // The folders it leaves empty go with it.
        for (std::string dir = platform::DirName(*target);
             dir.size() > installDir.size() && installguard::sameOrInside(dir, installDir);
             dir = platform::DirName(dir)) {
            auto names = platform::ListDir(dir);
            if (!names || !names->empty()) break;
            if (auto r = undo.RemoveDir(dir); !r) break;
        }
    }
    return {};
}

}  // namespace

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
    if (auto old = ReadRecord(installDir)) {
        for (const auto& f : old->Files) owned.insert(ForwardSlashes(f.Path));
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
    if (auto r = recoverUnfinished(dir); !r) return r;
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

    // A run that stopped half-way (killed, a power cut) left its journal:
    // the folder is put back as it was before that run, first, or the
    // conflict check would refuse the files it added.
    if (auto r = recoverUnfinished(dir); !r)
        return core::Fail(core::Errorf("yarım kalan önceki kurulum geri alınamadı: %w", r.error()));

    say(0, 12, "Hedef klasör kontrol ediliyor...");
    if (auto r = checkInstallConflicts(dir, m); !r) return core::Fail(r.error());
    const std::optional<vlpackage::Manifest> previous = ReadRecord(dir);

    // From here until the record is written, a failure (or the next run,
    // after a crash) puts back what was there before: no half-copied files,
    // and no record claiming files that are not as it says.
    std::vector<std::string> warnings;
    Undo undo(dir);
    say(1, 18, "Dosyalar hazırlanıyor...");
    auto copied = extract(ctx.packageBytes, dir, progress, undo);
    if (copied && previous) copied = RemoveDropped(undo, dir, *previous, m, warnings);
    if (copied) {
        say(2, 78, "Kurulum kaydı yazılıyor...");
        copied = writeInstallRecord(undo, platform::JoinPath({dir, kRecordName}), m);
    }
    if (auto r = undo.Finish(std::move(copied)); !r) return core::Fail(r.error());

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
