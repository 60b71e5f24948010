// The path rules, Windows and POSIX, on two texts cut at a NUL byte: cleaning
// is idempotent and keeps absoluteness, case folding is an equivalence, and a
// relative path found from base leads back to the target.
#include "fuzzsupport.h"
#include "platform/pathrules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto v = fuzz::Split(fuzz::Text(data, size), 2);
    const std::string_view a = v[0], b = v[1];

    for (std::string_view p : {a, b}) {
        const std::string wc = winpath::Clean(p);
        fuzz::Check(winpath::Clean(wc) == wc, "winpath::Clean is not idempotent", p, wc);
        fuzz::Check(winpath::IsAbs(wc) == winpath::IsAbs(p), "winpath::Clean changes absoluteness", p, wc);
        fuzz::Check(winpath::VolumeNameLength(p) <= p.size(), "volume name longer than the path", p);
        fuzz::Check(winpath::EqualFoldUnicode(p, p), "winpath::EqualFoldUnicode is not reflexive", p);
        const std::string pc = posixpath::Clean(p);
        fuzz::Check(posixpath::Clean(pc) == pc, "posixpath::Clean is not idempotent", p, pc);
        fuzz::Check(posixpath::IsAbs(pc) == posixpath::IsAbs(p), "posixpath::Clean changes absoluteness", p, pc);
        (void)winpath::Dir(p), (void)winpath::Base(p), (void)posixpath::Dir(p), (void)posixpath::Base(p);
    }
    fuzz::Check(winpath::EqualFoldUnicode(a, b) == winpath::EqualFoldUnicode(b, a), "case folding not symmetric", a, b);
    if (winpath::EqualFold(a, b)) fuzz::Check(winpath::EqualFoldUnicode(a, b), "ASCII fold equal, Unicode not", a, b);

    // A colon outside a drive name is no Windows name: Clean keeps ".\N:x"
    // from reading as a drive, and Join keeps "C:" + "x" as "C:x". Such bases
    // and targets are left out of the Rel property. The base is joined
    // cleaned: "\\" + "x\y" would be a share's name.
    auto colon = [](std::string_view p) { return p.find(':', winpath::VolumeNameLength(p)) != std::string_view::npos; };
    const std::string ca = winpath::Clean(a);
    // Device paths (\\.\ and \\?\) take their next element as the volume
    // whatever it is, "." included; they too are left out of the Rel property.
    auto device = [](std::string_view p) {
        return p.size() >= 4 && winpath::IsSeparator(p[0]) && winpath::IsSeparator(p[1]) &&
               (p[2] == '.' || p[2] == '?') && winpath::IsSeparator(p[3]);
    };
    const bool colonBase = colon(a) || colon(b) || device(a) || device(b);
    if (auto r = colonBase ? std::nullopt : winpath::Rel(a, b)) {
        // A volume and its root ("\\\\host\\share", "\\\\host\\share\\") are one folder.
        auto norm = [](std::string_view p) {
            std::string c = winpath::Clean(p);
            if (c.size() > 2 && winpath::VolumeNameLength(c) == c.size()) c.push_back('\\');
            return c;
        };
        const std::string joined = winpath::Join({ca, *r});
        fuzz::Check(winpath::EqualFoldUnicode(norm(joined), norm(b)), "winpath: base + Rel(base, target) != target", a,
                    b);
    }
    if (auto r = posixpath::Rel(a, b)) {
        const std::string joined = posixpath::Join({posixpath::Clean(a), *r});
        fuzz::Check(joined == posixpath::Clean(b), "posixpath: base + Rel(base, target) != target", a, b);
    }
    return 0;
}
