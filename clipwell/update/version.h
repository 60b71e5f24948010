#pragma once
// Tolerant comparison of version texts such as "1.0.1", "v1.2" or "1.0.1-beta".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// 1 when left is the newer version, -1 when right is, 0 when they are equal
// as versions (missing parts count as 0).
int CompareVersions(std::string_view left, std::string_view right);

// The integers of the dot-separated parts; never empty.
std::vector<std::int64_t> parseVersion(std::string_view version);
// The leading ASCII digits of one part (trimmed), or "0" when it has none.
std::string takeNumericPrefix(std::string_view part);

}  // namespace update
