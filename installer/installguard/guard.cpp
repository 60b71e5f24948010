#include "installguard/guard.h"

#include <algorithm>
#include <cctype>

#include "platform/env.h"
#include "platform/pathrules.h"

namespace installguard {

namespace {

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

// A bare share ("\\host\share") and its root ("\\host\share\") are one folder.
std::string WinClean(std::string_view p) {
    std::string c = winpath::Clean(p);
    if (c.size() > 2 && winpath::VolumeNameLength(c) == c.size()) c.push_back('\\');
    return c;
}

std::string WinVolumeRoot(std::string_view p) {
    std::string vol = winpath::VolumeName(winpath::Clean(p));
    return vol.empty() ? std::string() : vol + "\\";
}

bool WinPackageAbs(std::string_view r) {
    if (r.size() >= 2 && winpath::IsSeparator(r[0]) && winpath::IsSeparator(r[1])) return true;
    return r.size() >= 3 && std::isalpha(static_cast<unsigned char>(r[0])) && r[1] == ':' &&
           winpath::IsSeparator(r[2]);
}

std::string PosixVolumeRoot(std::string_view p) { return posixpath::IsAbs(p) ? "/" : ""; }
bool PosixEqual(std::string_view a, std::string_view b) { return a == b; }

}  // namespace

const PathStyle& WindowsStyle() {
    static const PathStyle s{'\\',           winpath::IsAbs, WinClean,
                             winpath::Dir,   WinVolumeRoot,  winpath::Rel,
                             winpath::EqualFoldUnicode, WinPackageAbs};
    return s;
}

const PathStyle& PosixStyle() {
    static const PathStyle s{'/',           posixpath::IsAbs, posixpath::Clean,
                             posixpath::Dir, PosixVolumeRoot,  posixpath::Rel,
                             PosixEqual,     posixpath::IsAbs};
    return s;
}

System NativeSystem() {
    System s;
    s.style = platform::kPathSeparator == '\\' ? &WindowsStyle() : &PosixStyle();
    s.getenv = [](std::string_view name) { return platform::Getenv(name); };
    s.abs = [](std::string_view p) { return platform::AbsPath(p); };
    s.stat = [](std::string_view p) { return platform::Stat(p); };
    s.resolveLinks = [](std::string_view p) { return platform::ResolveLinks(p); };
    return s;
}

std::string Guard::absOrGiven(std::string_view p) const {
    auto a = sys_.abs(p);
    return sys_.style->clean(a ? std::string_view(*a) : p);
}

bool Guard::samePath(std::string_view a, std::string_view b) const {
    if (IsBlank(b)) return false;
    return sys_.style->equal(absOrGiven(a), absOrGiven(b));
}

bool Guard::sameOrInside(std::string_view path, std::string_view base) const {
    if (samePath(path, base)) return true;
    auto p = sys_.abs(path);
    auto b = sys_.abs(base);
    if (!p || !b) return false;
    const PathStyle& st = *sys_.style;
    auto rel = st.rel(st.clean(*b), st.clean(*p));
    if (!rel) return false;
    if (*rel == "." || *rel == "..") return false;
    return !(rel->size() >= 3 && rel->starts_with("..") && (*rel)[2] == st.separator);
}

bool Guard::isVolumeRoot(std::string_view p) const {
    std::string root = sys_.style->volumeRoot(sys_.style->clean(p));
    if (root.empty()) return false;
    return samePath(p, root);
}

std::vector<std::string> Guard::blockedExactDirs() const {
    std::vector<std::string> out;
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramData", "USERPROFILE", "TEMP", "TMP"}) {
        std::string v = sys_.getenv(name);
        if (!v.empty()) out.push_back(v);
    }
    const std::string sep(1, sys_.style->separator);
    if (std::string profile = sys_.getenv("USERPROFILE"); !profile.empty()) {
        for (const char* sub : {"Desktop", "Documents", "Downloads"})
            out.push_back(sys_.style->clean(profile + sep + sub));
    }
    if (std::string drive = sys_.getenv("SystemDrive"); !drive.empty()) out.push_back(drive + sep + "Users");
    return out;
}

std::vector<std::string> Guard::blockedTrees() const {
    std::vector<std::string> out;
    for (const char* name : {"WINDIR", "SystemRoot"}) {
        std::string v = sys_.getenv(name);
        if (!v.empty()) out.push_back(v);
    }
    return out;
}

core::Result<> Guard::ValidateInstallDir(std::string_view dir) const {
    const std::string trimmed = Trim(dir);
    if (trimmed.empty()) return core::Fail("kurulum klasörü boş");
    auto abs = sys_.abs(trimmed);
    if (!abs) return core::Fail(core::Errorf("kurulum klasörü çözümlenemedi: %w", abs.error()));
    const std::string path = sys_.style->clean(*abs);
    if (isVolumeRoot(path)) return core::Fail(core::Errorf("disk kök dizinine kurulum yapılamaz: %s", path));
    if (auto st = sys_.stat(path); st && !st->isDir)
        return core::Fail(core::Errorf("kurulum yolu bir klasör değil: %s", path));
    for (const std::string& blocked : blockedExactDirs()) {
        if (samePath(path, blocked))
            return core::Fail(core::Errorf("bu klasöre doğrudan kurulum güvenli değil: %s", path));
    }
    for (const std::string& tree : blockedTrees()) {
        if (sameOrInside(path, tree))
            return core::Fail(core::Errorf("Windows sistem klasörlerine kurulum yapılamaz: %s", path));
    }
    return {};
}

core::Result<std::string> Guard::SafeTarget(std::string_view installDir, std::string_view rel) const {
    const PathStyle& st = *sys_.style;
    const std::string base = st.clean(installDir);
    std::string r(rel);
    // Package paths may use either separator; both mean the same on Windows.
    const char other = st.separator == '\\' ? '/' : '\\';
    std::replace(r.begin(), r.end(), other, st.separator);
    r = st.clean(r);
    const bool up = r == ".." || (r.size() >= 3 && r.starts_with("..") && r[2] == st.separator);
    if (r == "." || up || st.packageAbs(r)) return core::Fail(core::Errorf("geçersiz paket yolu: %s", rel));
    std::string target = st.clean(base + std::string(1, st.separator) + r);
    // A path of separators alone ("/", "\\") names the install folder itself.
    if (samePath(target, base)) return core::Fail(core::Errorf("geçersiz paket yolu: %s", rel));
    if (!sameOrInside(target, base))
        return core::Fail(core::Errorf("paket yolu kurulum klasörünün dışına çıkıyor: %s", rel));
    return target;
}

core::Result<> Guard::ValidateTargetParent(std::string_view installDir, std::string_view target) const {
    auto rb = sys_.resolveLinks(installDir);
    const std::string realBase = rb ? *rb : std::string(installDir);
    const std::string parent = sys_.style->dir(target);
    auto rp = sys_.resolveLinks(parent);
    const std::string realParent = rp ? *rp : parent;
    if (sameOrInside(realParent, realBase)) return {};
    return core::Fail(core::Errorf("hedef klasör kurulum alanının dışına yönleniyor: %s", parent));
}

core::Result<> ValidateInstallDir(std::string_view dir) { return Guard(NativeSystem()).ValidateInstallDir(dir); }
core::Result<std::string> SafeTarget(std::string_view installDir, std::string_view rel) {
    return Guard(NativeSystem()).SafeTarget(installDir, rel);
}
core::Result<> ValidateTargetParent(std::string_view installDir, std::string_view target) {
    return Guard(NativeSystem()).ValidateTargetParent(installDir, target);
}
bool sameOrInside(std::string_view path, std::string_view base) { return Guard(NativeSystem()).sameOrInside(path, base); }
bool samePath(std::string_view a, std::string_view b) { return Guard(NativeSystem()).samePath(a, b); }

}  // namespace installguard
