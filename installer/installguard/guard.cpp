/*
 * Decides whether a folder may take an installation and where a package's files may land inside
 * it. Guard's methods put paths into one comparable form and judge them by that, so that short
 * names, local shares and trailing dots don't make one folder look like two. The rules of path
 * text come from a PathStyle, and the environment and file system are reached through the
 * callables of a System. ValidateInstallDir judges the folder, SafeTarget turns a package path
 * into a target by its text, and ValidateTargetParent then looks at where links really lead.
 */
#include "installguard/guard.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "platform/env.h"
#include "platform/pathrules.h"

namespace installguard {

namespace {

// A bare share ("\\host\share") and its root ("\\host\share\") are one folder.
std::string WinClean(std::string_view p) {
    std::string c = winpath::Clean(p);
    // The length test leaves a bare drive such as "C:" alone: with a separator added it would name
    // the drive's root instead.
    if (c.size() > 2 && winpath::VolumeNameLength(c) == c.size()) c.push_back('\\');
    return c;
}

// Gives "C:\" for "C:\a\b", and an empty text when the path has no volume, which isVolumeRoot
// takes as "not a root".
std::string WinVolumeRoot(std::string_view p) {
    std::string vol = winpath::VolumeName(winpath::Clean(p));
    return vol.empty() ? std::string() : vol + "\\";
}

// A single leading separator doesn't count as absolute here: SafeTarget joins "\bin\x" below the
// install folder.
bool WinPackageAbs(std::string_view r) {
    if (r.size() >= 2 && winpath::IsSeparator(r[0]) && winpath::IsSeparator(r[1])) return true;
    return r.size() >= 3 && std::isalpha(static_cast<unsigned char>(r[0])) && r[1] == ':' && winpath::IsSeparator(r[2]);
}

// The limit of three digits also keeps the std::stoi in IsLocalHost within range, so it cannot
// throw.
bool IsDigits(std::string_view s) {
    return !s.empty() && s.size() <= 3 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Names by which a machine reaches itself over a share.
bool IsLocalHost(std::string_view host, std::string_view computerName) {
    if (winpath::EqualFold(host, "localhost") || host == "::1" || host == "[::1]" || host == "0:0:0:0:0:0:0:1" ||
        winpath::EqualFold(host, "0--1.ipv6-literal.net"))
        return true;
    if (!computerName.empty() && winpath::EqualFoldUnicode(host, computerName)) return true;
    // 127.0.0.0/8 in dotted form.
    std::size_t parts = 0, pos = 0;
    // With "<=" the empty text after a final dot is still looked at as a part, and IsDigits
    // refuses it; an empty host fails the same way.
    while (pos <= host.size()) {
        std::size_t dot = host.find('.', pos);
        std::string_view part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (!IsDigits(part) || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

// "\\host\C$\rest" on the local machine is "C:\rest".
std::string LocalShareAsDrive(const std::string& cleaned, std::string_view computerName) {
    const std::size_t vol = winpath::VolumeNameLength(cleaned);
    // The shortest share volume, "\\h\s", has five characters; drives and shorter volumes go back
    // unchanged.
    if (vol < 5 || !winpath::IsSeparator(cleaned[0]) || !winpath::IsSeparator(cleaned[1])) return cleaned;
    const std::string_view volume = std::string_view(cleaned).substr(2, vol - 2);
    const std::size_t sep = volume.find_first_of("\\/");
    if (sep == std::string_view::npos) return cleaned;
    const std::string_view host = volume.substr(0, sep), share = volume.substr(sep + 1);
    if (share.size() != 2 || share[1] != '$' || !std::isalpha(static_cast<unsigned char>(share[0]))) return cleaned;
    if (!IsLocalHost(host, computerName)) return cleaned;
    std::string rest = cleaned.substr(vol);
    // For "\\localhost\C$\Users" the rest is "\Users", so the joined text has a doubled separator,
    // which Clean reduces to give "C:\Users".
    return winpath::Clean(std::string(1, share[0]) + ":\\" + rest);
}

// Windows drops the dots and spaces that end a name ("Windows." is "Windows").
std::string WithoutTrailingDotsAndSpaces(const std::string& cleaned) {
    // The volume is copied untouched; only the names after it are trimmed, each by itself, so
    // "C:\Windows.\Temp " becomes "C:\Windows\Temp".
    const std::size_t vol = winpath::VolumeNameLength(cleaned);
    std::string out = cleaned.substr(0, vol);
    std::size_t i = vol;
    while (i < cleaned.size()) {
        if (winpath::IsSeparator(cleaned[i])) {
            out.push_back(cleaned[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < cleaned.size() && !winpath::IsSeparator(cleaned[end])) ++end;
        std::string_view name = std::string_view(cleaned).substr(i, end - i);
        std::string_view trimmed = name;
        while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
        out += trimmed.empty() ? name : trimmed;  // "..." stays as it is
        i = end;
    }
    return winpath::Clean(out);
}

// "\\?\...", "\\.\..." and "\??\...": the system's own namespaces.
bool IsDevicePath(std::string_view p) {
    return p.size() >= 4 && winpath::IsSeparator(p[0]) && (winpath::IsSeparator(p[1]) || p[1] == '?') &&
           (p[2] == '?' || p[2] == '.') && winpath::IsSeparator(p[3]);
}

std::string PosixVolumeRoot(std::string_view p) { return posixpath::IsAbs(p) ? "/" : ""; }
bool PosixEqual(std::string_view a, std::string_view b) { return a == b; }

}  // namespace

// The values are given by position and must follow the order of PathStyle's members. The object is
// static because System keeps a pointer to it.
const PathStyle& WindowsStyle() {
    static const PathStyle s{
        '\\',         winpath::IsAbs, WinClean, winpath::Dir, WinVolumeRoot, winpath::Rel, winpath::EqualFoldUnicode,
        WinPackageAbs};
    return s;
}

const PathStyle& PosixStyle() {
    static const PathStyle s{
        '/',        posixpath::IsAbs, posixpath::Clean, posixpath::Dir, PosixVolumeRoot, posixpath::Rel,
        PosixEqual, posixpath::IsAbs};
    return s;
}

System NativeSystem() {
    System s;
    s.style = platform::kPathSeparator == '\\' ? &WindowsStyle() : &PosixStyle();
    s.getenv = [](std::string_view name) { return platform::Getenv(name); };
    s.abs = [](std::string_view p) { return platform::AbsPath(p); };
    s.stat = [](std::string_view p) { return platform::Stat(p); };
    s.resolveLinks = [](std::string_view p) { return platform::ResolveLinks(p); };
    s.longFullPath = [](std::string_view p) { return platform::LongFullPath(p); };
    return s;
}

// The form used for comparing only, not for messages or results. The order matters: a local share
// first becomes a drive path, then name endings are trimmed, and only then is the long name asked
// for, whose answer is cleaned and trimmed again. "\\localhost\C$\Windows." thus becomes
// "C:\Windows". If no long name can be had, the form reached so far stands; nullopt means that the
// path could not be made absolute.
std::optional<std::string> Guard::comparable(std::string_view p) const {
    const PathStyle& st = *sys_.style;
    auto a = sys_.abs(p);
    if (!a) return std::nullopt;
    std::string c = st.clean(*a);
    if (!windows()) return c;
    c = WithoutTrailingDotsAndSpaces(LocalShareAsDrive(c, sys_.getenv("COMPUTERNAME")));
    if (sys_.longFullPath) {
        if (auto l = sys_.longFullPath(c)) c = WithoutTrailingDotsAndSpaces(st.clean(*l));
    }
    return c;
}

std::string Guard::comparableOrGiven(std::string_view p) const {
    auto c = comparable(p);
    return c ? *c : sys_.style->clean(p);
}

// The arguments are not equal in rank: a blank b matches nothing, not even a blank a.
bool Guard::samePath(std::string_view a, std::string_view b) const {
    if (core::IsBlank(b)) return false;
    return sys_.style->equal(comparableOrGiven(a), comparableOrGiven(b));
}

// Works on the relative path from base to path, not on a common prefix, so "C:\App2" is not taken
// to be inside "C:\App". Where either path has no comparable form, or no relative path exists, the
// answer is false.
bool Guard::sameOrInside(std::string_view path, std::string_view base) const {
    if (samePath(path, base)) return true;
    auto p = comparable(path);
    auto b = comparable(base);
    if (!p || !b) return false;
    const PathStyle& st = *sys_.style;
    auto rel = st.rel(*b, *p);
    if (!rel) return false;
    if (*rel == "." || *rel == "..") return false;
    // Only ".." followed by a separator leads out: "..\x" is outside, while a folder named
    // "..data" is inside. The size test comes first because index 2 needs three characters.
    return rel->size() < 3 || !rel->starts_with("..") || (*rel)[2] != st.separator;
}

bool Guard::isVolumeRoot(std::string_view p) const {
    std::string root = sys_.style->volumeRoot(sys_.style->clean(p));
    if (root.empty()) return false;
    return samePath(p, root);
}

// These folders are refused only as themselves, since ValidateInstallDir compares them with
// samePath: "C:\Program Files" is blocked, "C:\Program Files\App" is not. Unset variables add
// nothing.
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
    // SystemDrive holds "C:" without a separator, so one must be added to get "C:\Users" and not a
    // path relative to the drive's current folder.
    if (std::string drive = sys_.getenv("SystemDrive"); !drive.empty()) out.push_back(drive + sep + "Users");
    return out;
}

// Unlike blockedExactDirs, these block everything below them too.
std::vector<std::string> Guard::blockedTrees() const {
    std::vector<std::string> out;
    for (const char* name : {"WINDIR", "SystemRoot"}) {
        std::string v = sys_.getenv(name);
        if (!v.empty()) out.push_back(v);
    }
    return out;
}

// The device path test needs the text as given, before abs and clean can rewrite it. The test for
// name endings comes last, so "C:\Windows." is reported as a system folder, which its comparable
// form matches, and not merely as a bad name.
core::Result<> Guard::ValidateInstallDir(std::string_view dir) const {
    const std::string trimmed(core::TrimSpace(dir));
    if (trimmed.empty()) return core::Fail("kurulum klasörü boş");
    // The system's own namespaces bypass the rules by which names are read.
    if (windows() && IsDevicePath(trimmed))
        return core::Fail(core::Errorf("kurulum klasörü adı geçersiz: %s", trimmed));
    auto abs = sys_.abs(trimmed);
    if (!abs) return core::Fail(core::Errorf("kurulum klasörü çözümlenemedi: %w", abs.error()));
    const std::string path = sys_.style->clean(*abs);
    if (isVolumeRoot(path)) return core::Fail(core::Errorf("disk kök dizinine kurulum yapılamaz: %s", path));
    // A failed stat passes, because the folder need not exist before setup runs.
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
    // A name ending in a dot or a space is read without them, by some calls
    // and not others: such a folder could not be used or removed reliably.
    if (windows() && WithoutTrailingDotsAndSpaces(path) != path)
        return core::Fail(core::Errorf("kurulum klasörü adı geçersiz: %s", path));
    return {};
}

// Judges by path text and leaves the link check to ValidateTargetParent. Cleaning before the test
// for ".." brings hidden climbs to the front: "a/../../x" becomes "..\x" and is refused, while
// "a/../x" is simply "x". The result is the cleaned join, not the comparable form.
core::Result<std::string> Guard::SafeTarget(std::string_view installDir, std::string_view rel) const {
    const PathStyle& st = *sys_.style;
    const std::string base = st.clean(installDir);
    std::string r(rel);
    // Package paths may use either separator; both mean the same on Windows.
    const char other = st.separator == '\\' ? '/' : '\\';
    std::ranges::replace(r, other, st.separator);
    r = st.clean(r);
    const bool up = r == ".." || (r.size() >= 3 && r.starts_with("..") && r[2] == st.separator);
    if (r == "." || up || st.packageAbs(r)) return core::Fail(core::Errorf("geçersiz paket yolu: %s", rel));
    std::string target = st.clean(base + std::string(1, st.separator) + r);
    // A path of separators alone ("/", "\\") names the install folder itself.
    if (samePath(target, base)) return core::Fail(core::Errorf("geçersiz paket yolu: %s", rel));
    // Compares the joined path once more in comparable form, which can differ from the text tested
    // above.
    if (!sameOrInside(target, base))
        return core::Fail(core::Errorf("paket yolu kurulum klasörünün dışına çıkıyor: %s", rel));
    return target;
}

// Catches a folder inside the installation that is a link to elsewhere: if "plugins" leads to
// "D:\other", the parent of "plugins\x.dll" resolves outside. The base is resolved as well, or an
// install folder that is itself reached through a link would not match its own contents. A path
// that cannot be resolved is compared as given.
core::Result<> Guard::ValidateTargetParent(std::string_view installDir, std::string_view target) const {
    auto rb = sys_.resolveLinks(installDir);
    const std::string realBase = rb ? *rb : std::string(installDir);
    const std::string parent = sys_.style->dir(target);
    auto rp = sys_.resolveLinks(parent);
    const std::string realParent = rp ? *rp : parent;
    if (sameOrInside(realParent, realBase)) return {};
    return core::Fail(core::Errorf("hedef klasör kurulum alanının dışına yönleniyor: %s", parent));
}

// The free functions build a new Guard on the real system for each call, so nothing is kept
// between calls.
core::Result<> ValidateInstallDir(std::string_view dir) { return Guard(NativeSystem()).ValidateInstallDir(dir); }
core::Result<std::string> SafeTarget(std::string_view installDir, std::string_view rel) {
    return Guard(NativeSystem()).SafeTarget(installDir, rel);
}
core::Result<> ValidateTargetParent(std::string_view installDir, std::string_view target) {
    return Guard(NativeSystem()).ValidateTargetParent(installDir, target);
}
bool sameOrInside(std::string_view path, std::string_view base) {
    return Guard(NativeSystem()).sameOrInside(path, base);
}
bool samePath(std::string_view a, std::string_view b) { return Guard(NativeSystem()).samePath(a, b); }

}  // namespace installguard
