// Unpacking an update package into a folder: every entry stays below it.

#include "update/unpack.h"

#include <algorithm>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#include "zip/zip.h"

namespace update {

namespace {

constexpr std::size_t kBuffer = std::size_t{128} * 1024;

// Platform form of a cleaned Windows-style relative name.
std::string Native(std::string rel) {
    // Cleaned names separate folders with a backslash; on a platform with another separator, one
    // left in would become part of a file name.
    if (platform::kPathSeparator != '\\') std::ranges::replace(rel, '\\', platform::kPathSeparator);
    return rel;
}

}  // namespace

core::Result<std::string> cleanEntryName(std::string_view name) {
    std::string cleaned = winpath::Clean(name);
    // The tests run on the cleaned form, and that same form is returned, so the caller joins
    // exactly what was checked.
    if (cleaned == "." || cleaned.starts_with("..\\") || winpath::IsAbs(cleaned))
        return core::Fail(core::Errorf("paket içinde güvenli olmayan yol: %s", name));
    return cleaned;
}

core::Result<> extractZipFile(const zip::Archive& archive, const zip::Entry& entry, const std::string& stagingDir) {
    auto cleaned = cleanEntryName(entry.Name);
    if (!cleaned) return core::Fail(cleaned.error());
    const std::string target = platform::JoinPath({stagingDir, Native(*cleaned)});
    const std::string root = platform::CleanPath(stagingDir);
    // The separator belongs to the prefix: with root "/a/staging", the sibling "/a/staging2/x"
    // starts with the root but not with "/a/staging/".
    if (target != root && !target.starts_with(root + platform::kPathSeparator))
        return core::Fail(core::Errorf("paket hedef klasör dışına çıkıyor: %s", entry.Name));
    // Looks at the raw name, where a trailing backslash marks a folder too; such an entry has no
    // content to copy.
    if (entry.IsDir() || entry.Name.ends_with('\\')) return platform::MkdirAll(target);

    // A package may list a file without an entry for its folder, so the parents are made here.
    if (auto r = platform::MkdirAll(platform::DirName(target)); !r) return r;
    auto content = archive.Open(entry);
    if (!content) return core::Fail(content.error());
    auto file = platform::File::Open(target, platform::File::Mode::Create, entry.Mode());
    if (!file) return core::Fail(file.error());
    std::vector<char> buf(kBuffer);
    core::Result<> copied;
    for (;;) {
        auto n = (*content)->Read(buf.data(), buf.size());
        // A failed read or write leaves the loop instead of returning, so that Close below still
        // runs.
        if (!n) {
            copied = core::Fail(n.error());
            break;
        }
        if (*n == 0) break;
        if (auto w = file->Write(buf.data(), *n); !w) {
            copied = w;
            break;
        }
    }
    auto closed = file->Close();
    // The copy's error comes first as the earlier cause; after a whole copy, a failed close still
    // fails the entry.
    if (!copied) return copied;
    return closed;
}

core::Result<> unpackArchive(const std::string& packagePath, const std::string& dir) {
    auto archive = zip::Archive::OpenFile(packagePath);
    if (!archive) return core::Fail(archive.error());
    for (const zip::Entry& entry : archive->Entries()) {
        // The first failure ends the run and leaves earlier entries on disk; trustedPlan removes
        // its staging folder when that happens.
        if (auto r = extractZipFile(*archive, entry, dir); !r) return r;
    }
    return {};
}

}  // namespace update
