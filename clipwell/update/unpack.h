#pragma once
// Unpacking an update package: the application into its staging folder, the
// elevated updater into a folder of its own from a package it checked itself.

#include <string>
#include <string_view>

#include "core/error.h"

namespace zip {
class Archive;
struct Entry;
}  // namespace zip

namespace update {

// Writes one archive entry below stagingDir, refusing names that would leave it.
core::Result<> extractZipFile(const zip::Archive& archive, const zip::Entry& entry, const std::string& stagingDir);
// The entry name cleaned as a Windows path, or an error naming why it is refused.
core::Result<std::string> cleanEntryName(std::string_view name);
// Writes every entry of the package at packagePath below dir.
core::Result<> unpackArchive(const std::string& packagePath, const std::string& dir);

}  // namespace update
