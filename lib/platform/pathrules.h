#pragma once
// Path rules as pure functions, so Windows rules are tested on Linux too.
// winpath follows the Windows rules ("\" and "/" both separate, drive letters,
// UNC shares, case-insensitive names); posixpath follows POSIX.

#include <string>
#include <string_view>

namespace winpath {
constexpr char kSeparator = '\\';
bool IsSeparator(char c);
// Length of the leading volume name: "C:" gives 2, "\\host\share" its full length.
std::size_t VolumeNameLength(std::string_view path);
std::string VolumeName(std::string_view path);
bool IsAbs(std::string_view path);
// Shortest equivalent path by lexical processing; "/" becomes "\".
std::string Clean(std::string_view path);
// Joins non-empty elements with "\" and cleans the result; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
// ASCII case-insensitive equality, as Windows compares file names.
bool EqualFold(std::string_view a, std::string_view b);
}  // namespace winpath

namespace posixpath {
constexpr char kSeparator = '/';
bool IsAbs(std::string_view path);
std::string Clean(std::string_view path);
std::string Join(std::initializer_list<std::string_view> elems);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
}  // namespace posixpath
