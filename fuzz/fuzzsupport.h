#pragma once
// What the fuzz targets share: a check that stops the run with a message, and
// cutting one input into several texts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// An invariant of the code under test; a broken one is a finding.
inline void Check(bool ok, std::string_view what, std::string_view a = {}, std::string_view b = {}) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %.*s\n  [%.*s]\n  [%.*s]\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    std::abort();
}

// The input cut at NUL bytes into at least n texts (missing ones are empty).
inline std::vector<std::string_view> Split(std::string_view in, std::size_t n) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t z = in.find('\0');
        out.push_back(in.substr(0, z));
        if (z == std::string_view::npos) break;
        in.remove_prefix(z + 1);
    }
    while (out.size() < n) out.emplace_back();
    return out;
}

}  // namespace fuzz
