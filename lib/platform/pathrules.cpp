/*
 * Handles paths as text, without touching the file system, once by Windows rules and once by POSIX
 * rules. On the Windows side the volume length is worked out first, and cleaning, joining,
 * splitting and the absolute test all rest on it; on the POSIX side that length is zero. Both
 * cleaners end in CleanRest, and both relative-path functions hand cleaned paths to RelWith,
 * differing in separator, volumes and comparison. Windows names are compared there by decoding
 * UTF-8 and folding each code point through a table. No state is kept between calls.
 */
#include "platform/pathrules.h"
#include "core/text.h"

#include <algorithm>
#include <functional>

namespace {

// Lexical clean shared by both rule sets; volume handling is the caller's.
std::string CleanRest(std::string_view original, std::size_t volLen, char sep, const std::function<bool(char)>& isSep) {
    std::string_view path = original.substr(volLen);
    std::string out(original.substr(0, volLen));
    // Positions below count from the end of the volume, so ".." can't eat into it.
    std::size_t base = out.size();
    if (path.empty()) {
        return out + ".";
    }
    const bool rooted = isSep(path[0]);
    const std::size_t n = path.size();
    // dotdot marks the length that ".." may not cut below: the root separator, or the leading ".."
    // elements already written. For "a\..\..\b" the first ".." removes "a", the second finds
    // nothing left and is written out with dotdot = 2, and the result is "..\b".
    std::size_t r = 0, dotdot = 0;
    if (rooted) {
        out.push_back(sep);
        r = 1;
        dotdot = 1;
    }
    auto w = [&]() { return out.size() - base; };
    while (r < n) {
        // A "." at the very end is caught here, which lets the ".." test below read path[r + 1]
        // without a bounds check.
        if (isSep(path[r]) || (path[r] == '.' && (r + 1 == n || isSep(path[r + 1])))) {
            ++r;  // an empty element or "."
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
            r += 2;
            if (w() > dotdot) {
                // Back up to the separator before the last element and drop both.
                std::size_t k = w() - 1;
                while (k > dotdot && !isSep(out[base + k])) --k;
                out.resize(base + k);
            } else if (!rooted) {
                if (w() > 0) out.push_back(sep);
                out += "..";
                dotdot = w();
            }
        } else {
            // A rooted path already holds its separator at length 1, so the first element adds
            // none.
            if ((rooted && w() != 1) || (!rooted && w() != 0)) out.push_back(sep);
            for (; r < n && !isSep(path[r]); ++r) out.push_back(path[r]);
        }
    }
    // Elements may cancel out, as in "a/..". A rooted path keeps at least its separator and
    // doesn't get here empty.
    if (w() == 0) out.push_back('.');
    return out;
}

}  // namespace

namespace winpath {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t VolumeNameLength(std::string_view p) {
    const std::size_t l = p.size();
    if (l < 2) return 0;
    const char c = p[0];
    if (p[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 2;
    // Device paths "\\.\X" and "\\?\X": the volume runs to the next separator.
    if (l >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == '.' || p[2] == '?') && IsSeparator(p[3])) {
        std::size_t n = 4;
        while (n < l && !IsSeparator(p[n])) ++n;
        return n;
    }
    // UNC "\\host\share": a host, one separator, then a share name.
    if (l >= 5 && IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2]) && p[2] != '.') {
        // Stopping before the last character guarantees that something follows the separator, so
        // "\\host\" has no volume. For "\\host\share" the separator is at 6, the share starts at 7
        // and the length is 12.
        for (std::size_t n = 3; n < l - 1; ++n) {
            if (!IsSeparator(p[n])) continue;
            ++n;
            if (IsSeparator(p[n]) || p[n] == '.') return 0;
            while (n < l && !IsSeparator(p[n])) ++n;
            return n;
        }
    }
    return 0;
}

std::string VolumeName(std::string_view path) {
    std::string v(path.substr(0, VolumeNameLength(path)));
    // One separator style lets Rel compare volumes that were written differently; the length stays
    // the same.
    std::ranges::replace(v, '/', '\\');
    return v;
}

bool IsAbs(std::string_view path) {
    std::size_t l = VolumeNameLength(path);
    if (l == 0) return false;
    // A drive is exactly 2 long, a share at least 5 and a device path at least 4.
    if (l > 2) return true;  // UNC and device paths are absolute
    path.remove_prefix(l);
    return !path.empty() && IsSeparator(path[0]);
}

std::string Clean(std::string_view path) {
    const std::size_t volLen = VolumeNameLength(path);
    std::string out;
    // A bare drive fails this test on purpose: "C:" means the current folder on that drive and
    // becomes "C:.".
    if (volLen == path.size() && volLen > 2) {
        out = std::string(path);  // a bare UNC share stays as it is
    } else {
        out = CleanRest(path, volLen, '\\', IsSeparator);
        // "a:b" without a volume would read back as a drive: keep it relative.
        if (volLen == 0 && out.size() >= 2 && out[1] == ':' && VolumeNameLength(out) == 2) {
            out = ".\\" + out;
        }
    }
    // CleanRest copies the volume as it was written, so its "/" are turned here.
    std::ranges::replace(out, '/', '\\');
    return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
    std::string b;
    char last = 0;
    for (std::string_view e : elems) {
        // Nothing goes before the first element or after a bare drive ("C:" + "x"
        // is "C:x"). A colon that ends a share's name ("\\h\s:") is a letter
        // of that name: a separator follows it as any other.
        const bool bareDrive = b.size() == 2 && VolumeNameLength(b) == 2;
        // Dropping the leading separators keeps "\" + "\h\s" from turning into the share "\\h\s";
        // it gives "\h\s".
        if (IsSeparator(last)) {
            while (!e.empty() && IsSeparator(e.front())) e.remove_prefix(1);
        } else if (!b.empty() && !bareDrive) {
            // This happens for an empty element too. Setting last stops a second separator: "a",
            // "", "b" gives "a\b", and a final one is left to Clean.
            b.push_back('\\');
            last = '\\';
        }
        if (!e.empty()) {
            b.append(e);
            last = e.back();
        }
    }
    if (b.empty()) return "";
    return Clean(b);
}

std::string Dir(std::string_view path) {
    std::size_t vol = VolumeNameLength(path);
    std::size_t i = path.size();
    while (i > vol && !IsSeparator(path[i - 1])) --i;
    std::string dir = Clean(path.substr(vol, i - vol));
    // Nothing follows a bare share, so the rest cleans to "."; appending that would change the
    // share's name.
    if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
    return std::string(path.substr(0, vol)) + dir;
}

std::string Base(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(std::min(VolumeNameLength(path), path.size()));
    std::size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1])) --i;
    path.remove_prefix(i);
    // Roots and bare volumes have no last element: "C:\" loses its separator, then its volume, and
    // gives "\".
    if (path.empty()) return "\\";
    return std::string(path);
}

bool EqualFold(std::string_view a, std::string_view b) { return core::EqualFoldASCII(a, b); }

}  // namespace winpath

namespace posixpath {

namespace {
bool IsSep(char c) { return c == '/'; }
}  // namespace

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string Clean(std::string_view path) { return CleanRest(path, 0, '/', IsSep); }

std::string Join(std::initializer_list<std::string_view> elems) {
    std::string b;
    for (std::string_view e : elems) {
        if (e.empty()) continue;
        // A later element that starts with "/" doesn't restart the path: "/a" and "/b" make
        // "/a//b", which Clean reduces to "/a/b".
        if (!b.empty()) b.push_back('/');
        b.append(e);
    }
    if (b.empty()) return "";
    return Clean(b);
}

std::string Dir(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && path[i - 1] != '/') --i;
    return Clean(path.substr(0, i));
}

std::string Base(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t i = path.size();
    while (i > 0 && path[i - 1] != '/') --i;
    path.remove_prefix(i);
    // Reached by paths made of slashes alone, such as "//".
    if (path.empty()) return "/";
    return std::string(path);
}

}  // namespace posixpath

namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid byte is returned as itself
// (offset into a private range so it never equals a real letter).
char32_t NextRune(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    if (const std::size_t len = core::DecodeUTF8(s, i, cp)) {
        i += len;
        return cp;
    }
    // Unicode ends at 0x10FFFF, so a stray byte 0x80 becomes 0x110080 and differs from the real
    // U+0080. Advancing by one byte keeps the caller's loop moving.
    return 0x110000 + static_cast<unsigned char>(s[i++]);
}

// Unicode simple case folding (one code point to one code point, status C
// and S), the table Windows' own comparison of names follows most closely.
struct FoldPair {
    char32_t from, to;
};
// Must stay sorted by from, because FoldRune finds entries by binary search.
constexpr FoldPair kFolds[] = {
#include "platform/casefold.inc"
};

char32_t FoldRune(char32_t r) {
    // ASCII is settled without the table, so an entry whose from is below 0x80 would have no
    // effect.
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
    const auto* it = std::ranges::lower_bound(kFolds, r, std::less<>{}, &FoldPair::from);
    return (it != std::end(kFolds) && it->from == r) ? it->to : r;
}

// Expects base and targ already cleaned, with sep as their one separator and each starting with a
// volume as long as the one passed beside it. It skips the elements both share, climbs out of what
// is left of base and appends what is left of targ.
template <class Eq>
std::optional<std::string> RelWith(std::string_view basePath, std::string_view targPath, char sep,
                                   std::string_view baseVol, std::string_view targVol, std::string base,
                                   std::string targ, bool baseIsShare, bool targIsShare, Eq eq) {
    if (eq(targ, base)) return std::string(".");
    base.erase(0, baseVol.size());
    targ.erase(0, targVol.size());
    // "." stands for no elements at all, while a bare share counts as its own root; otherwise
    // "\\srv\share" and "\\srv\share\x" would look like a relative and a rooted path.
    if (base == ".") base.clear();
    else if (base.empty() && baseIsShare) base = std::string(1, sep);
    if (targ == ".") targ.clear();
    else if (targ.empty() && targIsShare) targ = std::string(1, sep);
    const bool baseSlashed = !base.empty() && base[0] == sep;
    const bool targSlashed = !targ.empty() && targ[0] == sep;
    if (baseSlashed != targSlashed || !eq(baseVol, targVol)) return std::nullopt;
    (void)basePath;
    (void)targPath;
    const std::size_t bl = base.size(), tl = targ.size();
    // b0 and t0 are the starts of the current elements, bi and ti their ends. After the loop the
    // starts stand at the first elements that differ.
    std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        while (bi < bl && base[bi] != sep) ++bi;
        while (ti < tl && targ[ti] != sep) ++ti;
        if (!eq(std::string_view(targ).substr(t0, ti - t0), std::string_view(base).substr(b0, bi - b0))) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
        if (b0 >= bl && t0 >= tl) break;
    }
    // Leaving a ".." would take the name of the folder below it, which the text doesn't tell. A
    // ".." shared by both was skipped above, so "..\x" to "..\y" still gives "..\y".
    if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
    if (b0 != bl) {
        // One ".." per remaining element, which is one more than the separators between them. From
        // "C:\App\a" to "C:\b", "App\a" is left with one separator, giving "..\..\b".
        std::size_t seps = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), sep);
        std::string out = "..";
        for (std::size_t i = 0; i < seps; ++i) {
            out.push_back(sep);
            out += "..";
        }
        if (t0 != tl) {
            out.push_back(sep);
            out += targ.substr(t0);
        }
        return out;
    }
    return targ.substr(t0);
}

}  // namespace

namespace winpath {

// The two indexes advance separately because letters that fold together can differ in byte length:
// capital sharp s takes three bytes, the small one two. Comparing sizes first would therefore be
// wrong.
bool EqualFoldUnicode(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldRune(NextRune(a, i)) != FoldRune(NextRune(b, j))) return false;
    }
    // Both texts must be used up, or "abc" would equal "abcd".
    return i == a.size() && j == b.size();
}

std::optional<std::string> Rel(std::string_view basePath, std::string_view targPath) {
    std::string baseVol = VolumeName(basePath);
    std::string targVol = VolumeName(targPath);
    // VolumeName and Clean both keep the volume's length, which RelWith needs to cut it off; a
    // length above 2 marks a share or device path.
    return RelWith(basePath, targPath, '\\', baseVol, targVol, Clean(basePath), Clean(targPath),
                   VolumeNameLength(basePath) > 2, VolumeNameLength(targPath) > 2,
                   [](std::string_view x, std::string_view y) { return EqualFoldUnicode(x, y); });
}

}  // namespace winpath

namespace posixpath {

std::optional<std::string> Rel(std::string_view basePath, std::string_view targPath) {
    // With empty volumes on both sides, that check passes, and just a rooted against a relative
    // path or an unmatched ".." in base gives no result.
    return RelWith(basePath, targPath, '/', "", "", Clean(basePath), Clean(targPath), false, false,
                   [](std::string_view x, std::string_view y) { return x == y; });
}

}  // namespace posixpath
