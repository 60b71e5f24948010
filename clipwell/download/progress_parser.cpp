#include "download/progress_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace download::detail {

namespace {

// A decimal number, or 0 for anything else. Infinities and NaN count as
// "not a number": they would poison the job's percentage.
double parsePercent(std::string_view s) {
    if (!s.empty() && s.back() == '%') s.remove_suffix(1);
    s = core::TrimSpace(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    double v = 0;
    // The usual form, a few digits with one point: the digits as an integer
    // divided by a power of ten is exact up to its rounding while both are
    // exact doubles (15 digits, 10^22), the same value a full reader gives.
    {
        std::uint64_t digits = 0;
        int count = 0, scale = -1;
        bool plain = s.size() <= 16;
        for (std::size_t i = 0; plain && i < s.size(); ++i) {
            const char c = s[i];
            if (c >= '0' && c <= '9') {
                digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
                ++count;
                if (scale >= 0) ++scale;
            } else if (c == '.' && scale < 0) {
                scale = 0;
            } else {
                plain = false;
            }
        }
        if (plain && count > 0 && count <= 15) {
            static constexpr double kTens[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            return static_cast<double>(digits) / kTens[scale < 0 ? 0 : scale];
        }
    }
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
    // libc++ before 20 (the fuzz build's) reads no floating-point numbers with
    // from_chars: the same decimal forms by hand, the value by strtod (the C
    // locale: nothing here sets another one).
    std::size_t i = s.front() == '-' ? 1 : 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;  // infinities and NaN included
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1, exp = 0;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp;
        if (exp > 0) i = j;
    }
    if (i != s.size()) return 0;
    const std::string text(s);
    v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return 0;
#else
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
#endif
    return v;
}

// The last element of a path, without the quotes around it.
std::string fileNameOf(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    if (auto sep = s.find_last_of("\\/"); sep != std::string_view::npos) s.remove_prefix(sep + 1);
    return std::string(s);
}

}  // namespace

std::string_view cleanMetricView(std::string_view text) {
    text = core::TrimSpace(text);
    // yt-dlp prints "Unknown B/s" for a speed it cannot tell yet, "Unknown"
    // or "Unknown ETA" for the time left.
    const std::string_view first = text.substr(0, text.find(' '));
    if (text.empty() || core::EqualFoldASCII(text, "NA") || core::EqualFoldASCII(first, "Unknown"))
        return kMetricUnknown;
    return text;
}

std::string cleanMetric(std::string_view text) { return std::string(cleanMetricView(text)); }

namespace {

// Where ";;;" starts in s, or npos. The pieces before it are a few bytes: a
// plain loop beats a library search here, run for every progress line.
std::size_t findSeparator(std::string_view s) {
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == ';' && s[i + 1] == ';' && s[i + 2] == ';') return i;
    }
    return std::string_view::npos;
}

bool startsWithProgress(std::string_view line) {
    constexpr std::string_view prefix = "[progress]";
    if (line.size() < prefix.size()) return false;
    std::uint64_t a, b;
    std::uint16_t c, d;
    std::memcpy(&a, line.data(), 8);
    std::memcpy(&b, prefix.data(), 8);
    std::memcpy(&c, line.data() + 8, 2);
    std::memcpy(&d, prefix.data() + 8, 2);
    return a == b && c == d;
}

}  // namespace

progressView parseProgressView(std::string_view line) {
    progressView r;
    if (!startsWithProgress(line)) return r;
    std::string_view rest = core::TrimSpace(line.substr(10));
    std::string_view pieces[3];
    for (int i = 0; i < 3; ++i) {
        auto sep = findSeparator(rest);
        if (sep == std::string_view::npos) {
            if (i < 2) return r;  // fewer than three pieces
            pieces[i] = rest;
        } else {
            pieces[i] = rest.substr(0, sep);
            rest.remove_prefix(sep + 3);
        }
    }
    r.ok = true;
    r.percent = parsePercent(pieces[0]);
    r.speed = pieces[1];
    r.eta = pieces[2];
    return r;
}

progressLine ParseProgressLine(std::string_view line) {
    progressView v = parseProgressView(line);
    if (!v.ok) return {};
    return {cleanMetric(v.speed), cleanMetric(v.eta), true, v.percent};
}

cutResult cutAfter(std::string_view line, std::string_view marker) {
    auto at = line.find(marker);
    if (at == std::string_view::npos) return {};
    return {std::string(core::TrimSpace(line.substr(at + marker.size()))), true};
}

statusLine parseStatusLine(std::string_view line) {
    constexpr std::string_view already = "has already been downloaded";
    statusLine r;
    if (line.find(already) != std::string_view::npos) {
        std::string_view rest = line;
        if (rest.starts_with("[download]")) rest.remove_prefix(10);
        rest = core::TrimSpace(rest);
        rest = core::TrimSpace(rest.substr(0, rest.find(already)));
        return {kStageAlready, fileNameOf(rest), false, true, 100};
    }
    if (auto c = cutAfter(line, "[download] Destination:"); c.found) {
        return {kStageDestination, fileNameOf(c.rest), true, true, 0};
    }
    if (auto c = cutAfter(line, "[ExtractAudio] Destination:"); c.found) {
        return {kStageExtractAudio, fileNameOf(c.rest), false, true, 92};
    }
    if (auto c = cutAfter(line, "[Merger] Merging formats into"); c.found) {
        return {kStageMerging, fileNameOf(c.rest), false, true, 95};
    }
    if (auto c = cutAfter(line, "[info] Writing video subtitles to:"); c.found) {
        r = {kStageSubtitles, fileNameOf(c.rest), false, true, 0};
        r.subtitle = true;
        return r;
    }
    // "[info] <id>: Downloading 1 format(s): 137+140": the formats joined by
    // "+" are downloaded one after the other and merged; a list of several
    // ("18, 22") downloads each.
    if (line.starts_with("[info]")) {
        if (auto c = cutAfter(line, " format(s):"); c.found && !c.rest.empty()) {
            r.ok = true;
            r.downloads = 1;
            for (char ch : c.rest) r.downloads += ch == '+' || ch == ',' ? 1 : 0;
        }
    }
    return r;
}

double clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double calculateDisplayPercent(std::string_view mode, int downloads, std::int64_t part, double raw) {
    double v;
    if (mode == "audio") {
        v = 0.88 * raw;  // the conversion follows at 92
    } else if (downloads == 1) {
        v = raw;  // one file, nothing to merge: the download is the whole job
    } else if (part <= 1) {
        v = 0.46 * raw;
    } else if (part == 2) {
        v = 46 + 0.44 * raw;
    } else {
        v = 90 + 0.05 * raw;
    }
    return clamp(v, 0, 100);
}

std::string stageForPart(std::string_view mode, int downloads, std::int64_t part) {
    return mode == "audio" || (downloads != 1 && part > 1) ? kStageAudio : kStageVideo;
}

bool isPartFile(std::string_view name) {
    const auto ext = name.rfind('.');
    if (ext == std::string_view::npos || ext == 0) return false;
    const auto mark = name.rfind('.', ext - 1);
    if (mark == std::string_view::npos || mark + 2 >= ext || name[mark + 1] != 'f') return false;
    // A format id: letters, digits, '-' and '_'.
    return std::ranges::all_of(name.substr(mark + 2, ext - mark - 2), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

} // namespace download::detail
