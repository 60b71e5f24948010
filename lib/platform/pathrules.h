#pragma once
// Path rules as pure functions, so Windows rules are tested on Linux too.
// winpath follows the Windows rules ("\" and "/" both separate, drive letters,
// UNC shares, case-insensitive names); posixpath follows POSIX.

#include <optional>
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
// Equality under Unicode simple case folding of UTF-8 texts (every script);
// invalid bytes compare as themselves.
bool EqualFoldUnicode(std::string_view a, std::string_view b);
// The relative path that leads from base to target, element by element, with
// volume names and elements compared by EqualFoldUnicode. Empty optional when
// none exists (different volumes, one rooted and one not, or base needs ".."
// elements that cannot be walked back).
std::optional<std::string> Rel(std::string_view basePath, std::string_view targPath);
}  // namespace winpath

namespace posixpath {
constexpr char kSeparator = '/';
bool IsAbs(std::string_view path);
std::string Clean(std::string_view path);
std::string Join(std::initializer_list<std::string_view> elems);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
// As winpath::Rel, with exact comparison.
std::optional<std::string> Rel(std::string_view basePath, std::string_view targPath);
}  // namespace posixpath
