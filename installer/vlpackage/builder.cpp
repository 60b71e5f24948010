/*
 * Builds the installer package: a zip with the manifest, the license, the uninstaller and the
 * payload, which MakeCarrier then appends to a program stub. ReadPayloadFolder supplies the
 * payload as path and content pairs, and BuildPackage derives the manifest's file list and tree
 * hash from them. The order of the pairs matters, because it sets both the zip order and the hash.
 */
#include "vlpackage/builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/io.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "zip/zip.h"

namespace vlpackage {

// Hashes path, newline, digest, newline for each file, so the same files in another order give
// another hash.
std::string PayloadTreeHash(const std::vector<PayloadFile>& files) {
    crypto::SHA256 h;
    for (const PayloadFile& f : files) {
        h.Update(f.Path);
        h.Update("\n");
        h.Update(f.SHA256);
        h.Update("\n");
    }
    return h.HexSum();
}

core::Result<BuiltPackage> BuildPackage(BuildInput input) {
    if (auto r = ValidateProductName(input.manifest.Product.Name); !r) return core::Fail(r.error());
    Manifest m = std::move(input.manifest);
    m.Schema = std::string(kSchema);
    if (m.Install.UninstallFileName.empty()) m.Install.UninstallFileName = std::string(kUninstallerName);
    // A list the caller filled in is dropped; sizes and digests come from the actual data.
    m.Files.clear();
    for (const auto& [path, data] : input.payload) {
        // "lang/tr.json" passes; "/lang" and "lang\tr.json" are refused.
        if (path.empty() || path.starts_with("/") || path.find('\\') != std::string::npos)
            return core::Fail(core::Errorf("payload path must be relative and \"/\" separated: %s", path));
        m.Files.push_back({path, static_cast<std::int64_t>(data.size()), crypto::HexSum256(data)});
    }
    m.Payload.HashAlgorithm = "sha256-tree-v1";
    // Needs the finished list, and must be set before the manifest is encoded below.
    m.Payload.Hash = PayloadTreeHash(m.Files);

    core::StringWriter out;
    zip::Writer zw(out);
    if (auto r = zw.Add(kManifestName, EncodeManifest(m)); !r) return core::Fail(r.error());
    if (auto r = zw.Add(kLicenseName, input.license); !r) return core::Fail(r.error());
    if (auto r = zw.Add(kUninstallerName, input.uninstaller, zip::Deflate, 0755); !r) return core::Fail(r.error());
    for (const auto& [path, data] : input.payload) {
        // Programs keep an executable mode, which only the Linux build looks at.
        const unsigned mode = path.ends_with(".exe") ? 0755 : 0644;
        if (auto r = zw.Add(std::string(kPayloadPrefix) + path, data, zip::Deflate, mode); !r)
            return core::Fail(r.error());
    }
    // Writes the zip's central directory, so the bytes are complete only after this.
    if (auto r = zw.Close(); !r) return core::Fail(r.error());
    return BuiltPackage{std::move(out.Data()), std::move(m)};
}

// The layout is stub, package, trailer; the trailer is computed from the package alone.
std::string MakeCarrier(std::string_view stub, std::string_view packageBytes) {
    std::string out(stub);
    out.append(packageBytes);
    out.append(EncodeTrailer(packageBytes));
    return out;
}

namespace {
core::Result<> Walk(const std::string& root, const std::string& rel,
                    std::vector<std::pair<std::string, std::string>>& out) {
    const std::string dir = rel.empty() ? root : platform::JoinPath({root, rel});
    auto names = platform::ListDir(dir);
    if (!names) return core::Fail(names.error());
    // Sorting each folder makes the hash repeatable. Contents of "a" come before "a.txt", unlike
    // in a sort of full paths.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        // Joined with "/" on every system, as BuildPackage requires.
        const std::string childRel = rel.empty() ? name : std::string(rel).append("/").append(name);
        const std::string full = platform::JoinPath({dir, name});
        auto st = platform::Stat(full);
        if (!st) return core::Fail(st.error());
        if (st->isDir) {
            if (auto r = Walk(root, childRel, out); !r) return r;
            continue;
        }
        auto data = platform::ReadFile(full);
        if (!data) return core::Fail(data.error());
        out.emplace_back(childRel, std::move(*data));
    }
    return {};
}
}  // namespace

core::Result<std::vector<std::pair<std::string, std::string>>> ReadPayloadFolder(std::string_view dir) {
    std::vector<std::pair<std::string, std::string>> out;
    if (auto r = Walk(std::string(dir), "", out); !r) return core::Fail(r.error());
    return out;
}

std::string NowRFC3339() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // Splits the time into whole days and a rest: 97445 seconds is day 1 and 11045 seconds, giving
    // 1970-01-02T03:04:05+00:00.
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace vlpackage
