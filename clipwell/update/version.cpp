/*
 * Orders version texts by comparing their dot-separated parts as integers, and gives an answer for
 * malformed text too. CompareVersions parses both sides with parseVersion, which takes each part's
 * leading digits through takeNumericPrefix. A part without usable digits becomes 0.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace update {

std::string takeNumericPrefix(std::string_view part) {
    part = core::TrimSpace(part);
    // Every byte of a multi-byte character is outside '0'..'9', so walking bytes
    // stops at the same place as walking characters.
    std::size_t n = 0;
    while (n < part.size() && part[n] >= '0' && part[n] <= '9') ++n;
    return n == 0 ? std::string("0") : std::string(part.substr(0, n));
}

std::vector<std::int64_t> parseVersion(std::string_view version) {
    version = core::TrimSpace(version);
    // Only one lower-case "v" goes; "V2" keeps its letter and so parses as 0.
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    if (version.empty()) return {0};
    std::vector<std::int64_t> out;
    while (true) {
        std::size_t dot = version.find('.');
        std::string digits = takeNumericPrefix(version.substr(0, dot));
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A number beyond 64 bits makes from_chars report an error, so "1.99999999999999999999"
        // parses as {1, 0}.
        out.push_back(ec == std::errc() && end == digits.data() + digits.size() ? n : 0);
        if (dot == std::string_view::npos) break;
        // After a trailing dot the rest is empty and the next pass adds a 0: "1." gives {1, 0}.
        version.remove_prefix(dot + 1);
    }
    return out;
}

int CompareVersions(std::string_view left, std::string_view right) {
    const auto a = parseVersion(left), b = parseVersion(right);
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

}  // namespace update
