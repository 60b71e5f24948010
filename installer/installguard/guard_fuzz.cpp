// The install location guard over a fake Windows machine and a fake POSIX
// one (no real file system is touched). Texts cut at NUL bytes: an install
// folder, a package path and a target. A package path the guard accepts
// lands strictly inside the install folder, and a folder it accepts is no
// volume root, no protected folder and not inside the system folder.
#include <map>
#include <set>

#include "fuzzsupport.h"
#include "installguard/guard.h"
#include "platform/pathrules.h"

namespace {

using Env = std::map<std::string, std::string, std::less<>>;

core::Error NotFound() {
    return core::Error("stat: not found", std::make_error_code(std::errc::no_such_file_or_directory));
}

// The guard keeps these functions after this call returns, so they lean only on the static table
// and on literals. longFullPath stays unset, so 8.3 names are not expanded here and paths compare
// as cleaned.
installguard::Guard FakeWindows() {
    static const Env env = {
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"ProgramData", "C:\\ProgramData"},
        {"USERPROFILE", "C:\\Users\\ada"},
        {"TEMP", "C:\\Users\\ada\\AppData\\Local\\Temp"},
        {"TMP", "C:\\Temp"},
        {"SystemDrive", "C:"},
        {"WINDIR", "C:\\Windows"},
        {"SystemRoot", "C:\\WINDOWS"},
    };
    installguard::System s;
    s.style = &installguard::WindowsStyle();
    s.getenv = [](std::string_view n) {
        auto it = env.find(n);
        return it == env.end() ? std::string() : it->second;
    };
    s.abs = [](std::string_view p) -> core::Result<std::string> {
        // Absolute paths have to be taken out first: a share path such as \\srv\share\x would
        // otherwise be split after two characters by the volume branch. Of the rest, "\x" becomes
        // "C:\x", "D:x" becomes "D:\x" and "x" becomes "C:\Work\x".
        if (winpath::IsAbs(p)) return winpath::Clean(p);
        if (winpath::VolumeNameLength(p) == 0 && !p.empty() && winpath::IsSeparator(p[0]))
            return winpath::Clean(std::string("C:") + std::string(p));
        if (winpath::VolumeNameLength(p) != 0)
            return winpath::Clean(std::string(p.substr(0, 2)) + "\\" + std::string(p.substr(2)));
        return winpath::Join({"C:\\Work", p});
    };
    // One plain file exists, matched without regard to case; every other path is reported missing.
    s.stat = [](std::string_view p) -> core::Result<platform::FileInfo> {
        if (winpath::EqualFold(p, "C:\\Work\\notes.txt")) return platform::FileInfo{false, 1};
        return core::Fail(NotFound());
    };
    // C:\Work\link leads into the Windows folder.
    s.resolveLinks = [](std::string_view p) -> core::Result<std::string> {
        std::string c = winpath::Clean(p);
        const std::string_view from = "C:\\Work\\link";
        if (winpath::EqualFold(c, from)) return std::string("C:\\Windows\\System32");
        // The separator test keeps C:\Work\linked from counting as below the link, while
        // C:\Work\link\a becomes C:\Windows\System32\a.
        if (c.size() > from.size() && winpath::EqualFold(c.substr(0, from.size()), from) && c[from.size()] == '\\')
            return "C:\\Windows\\System32" + c.substr(from.size());
        return c;
    };
    return installguard::Guard(std::move(s));
}

installguard::Guard FakePosix() {
    static const Env env = {{"TMP", "/tmp"}, {"USERPROFILE", "/home/ada"}, {"WINDIR", "/usr"}};
    installguard::System s;
    s.style = &installguard::PosixStyle();
    s.getenv = [](std::string_view n) {
        auto it = env.find(n);
        return it == env.end() ? std::string() : it->second;
    };
    s.abs = [](std::string_view p) -> core::Result<std::string> {
        if (posixpath::IsAbs(p)) return posixpath::Clean(p);
        return posixpath::Join({"/work", p});
    };
    s.stat = [](std::string_view) -> core::Result<platform::FileInfo> { return core::Fail(NotFound()); };
    s.resolveLinks = [](std::string_view p) -> core::Result<std::string> { return posixpath::Clean(p); };
    return installguard::Guard(std::move(s));
}

// Runs one set of texts through the guard. A refusal is a valid outcome, so only accepted input is
// checked against a rule; the calls whose results are cast away just have to return without
// crashing.
void Exercise(const installguard::Guard& g, std::string_view dir, std::string_view rel, std::string_view target) {
    const auto& st = g.style();
    if (g.ValidateInstallDir(dir)) {
        // The guard reads the folder without its outer white space.
        std::string_view d = dir;
        while (!d.empty() && std::string_view(" \t\r\n\v\f").find(d.front()) != std::string_view::npos)
            d.remove_prefix(1);
        while (!d.empty() && std::string_view(" \t\r\n\v\f").find(d.back()) != std::string_view::npos)
            d.remove_suffix(1);
        // These checks ask the same guard again through its public predicates, so a verdict of
        // ValidateInstallDir has to agree with isVolumeRoot, samePath and sameOrInside.
        fuzz::Check(!g.isVolumeRoot(d), "accepted a volume root", d);
        for (const std::string& b : g.blockedExactDirs())
            fuzz::Check(!g.samePath(d, b), "accepted a protected folder", d, b);
        for (const std::string& t : g.blockedTrees())
            fuzz::Check(!g.sameOrInside(d, t), "accepted a system folder", d, t);
    }
    if (auto t = g.SafeTarget(dir, rel)) {
        const std::string base = st.clean(dir);
        // The relative path comes from the style's own rules rather than from the guard, which
        // makes it a second measure beside sameOrInside below.
        auto r = st.rel(base, *t);
        fuzz::Check(r.has_value(), "target unrelated to the install folder", base, *t);
        // The third character decides: "..\x" climbs, while "..data" is an ordinary name that
        // begins with two dots. The size test keeps the index in range.
        const bool up = *r == ".." || (r->size() >= 3 && r->starts_with("..") && (*r)[2] == st.separator);
        // "." would mean the target is the install folder itself, so it fails along with a climb.
        fuzz::Check(*r != "." && !up, "package path leaves the install folder", base + " + " + std::string(rel), *t);
        fuzz::Check(g.sameOrInside(*t, dir), "target not inside by the guard's own measure", dir, *t);
        fuzz::Check(!g.samePath(*t, dir), "target is the install folder itself", dir, *t);
        (void)g.ValidateTargetParent(dir, *t);
    }
    (void)g.ValidateTargetParent(dir, target);
    (void)g.samePath(dir, target);
    (void)g.sameOrInside(target, dir);
}

}  // namespace

// Both guards are built once and shared by all inputs, which works because they keep nothing
// between calls. The same three texts go to both, so each set of rules also meets paths written
// for the other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const installguard::Guard win = FakeWindows(), posix = FakePosix();
    auto v = fuzz::Split(fuzz::Text(data, size), 3);
    Exercise(win, v[0], v[1], v[2]);
    Exercise(posix, v[0], v[1], v[2]);
    return 0;
}
