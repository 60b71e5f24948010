// The JavaScript runtime's install, and replacing yt-dlp and the runtime with
// their latest releases. A new program is always checked (digest, then its
// version answer under a temporary name) before one rename puts it over the
// old; until then the old one stays untouched.

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "crypto/sha256.h"
#include "engine/install_internal.h"
#include "engine/manager.h"
#include "engine/version_cache.h"
#include "json/json.h"
#include "platform/fs.h"

namespace engine {

namespace {

using detail::RemoveOnExit;
using detail::TempName;

// Fetches release digests, downloads programs that match them, and swaps them into the tool
// folder. For the runtime, fetchJSRuntimeRelease turns the published sum file into a digest and an
// address, and installJSRuntime downloads, unpacks, tries out and renames; UpdateJSRuntime and
// UpgradeJSRuntime differ in when they call it. UpgradeYTDLP does the same steps in one function,
// without unpacking. The work of all three runs inside withInstallLock, and temporary files are
// removed on the way out by RemoveOnExit.
constexpr const char* kJSRuntimeTool = "deno";
constexpr const char* kBadSumFile = "SHA-256 özet dosyası tanınmadı";

// What was installed as Deno: the release zip's digest and the program's.
struct jsRuntimeRecord {
    // The release publishes a digest for the zip, which is deleted after unpacking, so it has to
    // be remembered here to recognise the same release later. ProgramSHA256 ties the record to the
    // file actually on disk.
    std::string ArchiveSHA256;
    std::string ProgramSHA256;
    std::string Version;

    // Reading and writing both go through this one list, so the keys can't drift apart. Renaming a
    // key means that records already on disk no longer supply that field.
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("archiveSha256", s.ArchiveSHA256);
        v("programSha256", s.ProgramSHA256);
        v("version", s.Version);
    }
};

// Both letter cases pass, so digests are lowered or compared without regard to case afterwards.
// The unsigned char matters: isxdigit is undefined for negative values.
bool IsHexDigest(std::string_view s) {
    return s.size() == 64 && std::ranges::all_of(s, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The text as UTF-8: a UTF-8 byte order mark dropped, UTF-16 LE/BE with its
// mark narrowed (the sum files hold ASCII only; anything wider is refused).
std::optional<std::string> Narrow(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::string(text.substr(3));
    const bool le = text.starts_with("\xFF\xFE"), be = text.starts_with("\xFE\xFF");
    if (!le && !be) return std::string(text);
    text.remove_prefix(2);
    // UTF-16 comes in pairs of bytes. An odd count means a cut-off text, and the loop below would
    // read past its end.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // The letter "a" is 61 00 in little endian and 00 61 in big endian; either way lo becomes
        // 0x61 and hi 0. A non-zero hi or a lo from 0x80 up is not ASCII and refuses the whole
        // text.
        const char lo = le ? text[i] : text[i + 1], hi = le ? text[i + 1] : text[i];
        if (hi != 0 || static_cast<unsigned char>(lo) >= 0x80) return std::nullopt;
        out.push_back(lo);
    }
    return out;
}

// The path of the program the tool folder holds for tool.
std::string ToolPath(const platform::Paths& paths, const std::string& tool) {
    return platform::JoinPath({paths.BinDir, toolFileName(tool)});
}

// A name beside the tool for its new program while that is checked; it keeps
// the platform's program extension so that it can run.
std::string CandidatePath(const platform::Paths& paths, const std::string& tool) {
    // Gives what the platform adds to a program name: "x" becomes "x.exe" on Windows and leaves
    // ".exe", while on POSIX it stays "x" and leaves nothing.
    const std::string suffix = toolFileName("x").substr(1);
    return TempName(platform::JoinPath({paths.BinDir, tool}), "new") + suffix;
}

// A file that can't be read gives an empty string, which never equals a valid 64-digit digest, so
// UpgradeYTDLP then downloads again.
std::string FileDigest(const std::string& path) {
    auto sum = crypto::FileSum256(path);
    return sum ? crypto::Hex(*sum) : std::string();
}

}  // namespace

// Accepts two layouts, sum lines or a "Key : value" listing, and returns the digest in lower case.
// Anything malformed fails the whole text instead of being skipped, so a damaged file can't yield
// a digest by luck.
core::Result<std::string> parseSHA256Sum(std::string_view raw, std::string_view asset) {
    auto text = Narrow(raw);
    if (!text) return core::Fail(kBadSumFile);
    std::string listed;   // from "<hex>  <name>" lines
    std::string hashKey;  // from a "Hash : <HEX>" line
    bool sumLines = false, listing = false;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t nl = text->find('\n', pos);
        const std::string line(core::TrimSpace(
            std::string_view(*text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos)));
        // A last line without a newline is still read, and pos then lands on the end and stops the
        // loop. Trimming also drops the carriage return of Windows line ends.
        pos = nl == std::string::npos ? text->size() : nl + 1;
        if (line.empty()) continue;
        // PowerShell's listing: "Key : value", the key a single word.
        const std::size_t colon = line.find(':');
        const std::string key = colon == std::string::npos
                                    ? std::string()
                                    : std::string(core::TrimSpace(std::string_view(line).substr(0, colon)));
        // A sum line whose file name contains a colon is not taken for a listing: the part before
        // the colon then holds a digest and spaces, not letters alone.
        if (!key.empty() && std::ranges::all_of(key, [](unsigned char c) { return std::isalpha(c) != 0; })) {
            listing = true;
            const std::string value(core::TrimSpace(std::string_view(line).substr(colon + 1)));
            const std::string k = core::LowerASCII(key);
            if (k == "hash") {
                // A second Hash line is refused even if it repeats the first, since one listing
                // describes one file.
                if (!hashKey.empty() || !IsHexDigest(value)) return core::Fail(kBadSumFile);
                hashKey = core::LowerASCII(value);
            } else if (k == "algorithm" && core::LowerASCII(value) != "sha256") {
                return core::Fail(kBadSumFile);
            }
            continue;
        }
        // "<hex>  <name>", "*" before the name for binary mode.
        const std::string digest = firstToken(line);
        // The line is already trimmed, so the token starts at its first character and the rest
        // after it is the name.
        std::string name(core::TrimSpace(std::string_view(line).substr(digest.size())));
        if (name.starts_with("*")) name.erase(0, 1);
        if (!IsHexDigest(digest) || name.empty()) return core::Fail(kBadSumFile);
        sumLines = true;
        if (name != asset) continue;  // a list may name other files too
        // The asset may be listed twice only if both lines agree. With two different digests there
        // is no telling which one is right.
        if (!listed.empty() && listed != core::LowerASCII(digest)) return core::Fail(kBadSumFile);
        listed = core::LowerASCII(digest);
    }
    // The flags are equal in two cases: both false for a text with no usable line, such as an
    // empty one, and both true for a mixture.
    if (sumLines == listing) return core::Fail(kBadSumFile);  // neither form, or both mixed
    if (listing && hashKey.empty()) return core::Fail(kBadSumFile);
    // The list itself was well formed but lacks this asset, so it gets a message of its own that
    // names the asset.
    if (sumLines && listed.empty())
        return core::Fail(core::Errorf("SHA-256 özet dosyası %s için değil", std::string(asset)));
    return listing ? hashKey : listed;
}

core::Result<Manager::jsRuntimeRelease> Manager::fetchJSRuntimeRelease(std::stop_token stop) const {
    if (sources_.JSRuntimeArchive.empty() || sources_.JSRuntimeDigest.empty())
        return core::Fail("indirme adresi tanımlı değil");
    emitProgress(kJSRuntimeTool, "metadata", "Deno paket bilgisi alınıyor", 0, 0, 0);
    std::string servedFrom;
    auto text = fetchText(stop, sources_.JSRuntimeDigest, limits_.Metadata, &servedFrom);
    if (!text) return core::Fail(core::Errorf("Deno'nun SHA-256 özeti alınamadı: %w", text.error()));
    // A query or fragment is not part of the file name: "deno.zip?x=1" must be looked up as
    // "deno.zip". Without either, find_first_of gives npos and the whole address is kept.
    const std::string archive(sources_.JSRuntimeArchive.substr(0, sources_.JSRuntimeArchive.find_first_of("?#")));
    auto digest = parseSHA256Sum(*text, platform::BaseName(archive));
    if (!digest) return core::Fail(digest.error());
    // The download address is worked out from both configured addresses and the place the digest
    // was served from, so callers must use release.url and not the configured archive address.
    return jsRuntimeRelease{*digest,
                            programFromRelease(sources_.JSRuntimeArchive, sources_.JSRuntimeDigest, servedFrom)};
}

// Expects the install lock to be held, as both callers do, and returns the version the new program
// reported. Any failure before the rename leaves the installed program as it was.
core::Result<std::string> Manager::installJSRuntime(std::stop_token stop, const jsRuntimeRelease& release) const {
    const std::string tool = kJSRuntimeTool;
    const std::string archive = TempName(platform::JoinPath({paths_.BinDir, tool}), "zip");
    // Set up before the download starts, so a partial file goes away too when that fails or is
    // stopped.
    RemoveOnExit dropArchive(archive);
    if (auto r = downloadFile(stop, tool, release.url, archive, release.digest); !r) return core::Fail(r.error());

    emitProgress(tool, "extract", "İndirildi, paket hazırlanıyor", 0, 0, 96);
    const std::string candidate = CandidatePath(paths_, tool);
    RemoveOnExit dropCandidate(candidate);
    if (auto r = extractExecutableFromZip(archive, toolFileName(tool), candidate, ZipPlace::Root, 0755); !r)
        return core::Fail(r.error());

    emitProgress(tool, "verify", "Yeni sürüm denetleniyor", 0, 0, 98);
    // Running the program proves more than its digest does: that it starts on this machine and is
    // new enough. An empty version and a version that is too old get separate messages.
    const JSRuntimeCheck check = checkJSRuntime(commandVersion(candidate, "--version", kNewProgramCheckLimit));
    if (!check.Ready) {
        if (check.Version.empty()) return core::Fail("indirilen Deno sürüm bilgisi vermedi");
        return core::Fail(
            core::Errorf("indirilen Deno %s çok eski (en az %d.0.0 gerekli)", check.Version, kJSRuntimeMinMajor));
    }
    const std::string program = FileDigest(candidate);
    const std::string target = ToolPath(paths_, tool);
    // Both names lie in BinDir, so this is a plain rename within one folder and not a copy that
    // could stop halfway.
    if (auto r = platform::Rename(candidate, target); !r) return core::Fail(r.error());
    // The path is unchanged but the program behind it is new, so the remembered version answer has
    // to go.
    versions_->Forget(target);

    // Without the record the next upgrade only downloads once more.
    const std::string record = platform::JoinPath({paths_.BinDir, kJSRuntimeRecordFile});
    const std::string temp = TempName(record, "tmp");
    // Written under a temporary name first, so that a half-written record never stands under the
    // real one. Failures are ignored, as the program is already in place.
    if (platform::WriteFile(temp, json::Write(jsRuntimeRecord{release.digest, program, check.Version})))
        (void)platform::Rename(temp, record);
    (void)platform::RemoveFile(temp);
    return check.Version;
}

core::Result<> Manager::UpdateJSRuntime(std::stop_token stop) {
    if (auto r = platform::Ensure(paths_); !r) return r;
    return withInstallLock(stop, kJSRuntimeTool, [&]() -> core::Result<> {
        // Looked up inside the lock, so a runtime installed by the previous holder is found and
        // not fetched again. One that is found but not ready, for example too old, falls through
        // to the install.
        if (const std::string found = FindExecutable(kJSRuntimeTool); !found.empty()) {
            if (checkJSRuntime(versionOf(found, "--version", Query::Fresh)).Ready) {
                emitProgress(kJSRuntimeTool, "complete", "JS çalışma zamanı hazır", 0, 0, 100);
                return {};
            }
        }
        auto release = fetchJSRuntimeRelease(stop);
        if (!release) return core::Fail(core::Errorf("JS çalışma zamanı kurulamadı: %w", release.error()));
        auto version = installJSRuntime(stop, *release);
        if (!version) return core::Fail(core::Errorf("JS çalışma zamanı kurulamadı: %w", version.error()));
        emitProgress(kJSRuntimeTool, "complete", "JS çalışma zamanı kurulumu tamam", 0, 0, 100);
        return {};
    });
}

core::Result<ToolUpgrade> Manager::UpgradeJSRuntime(std::stop_token stop) {
    if (auto r = platform::Ensure(paths_); !r) return core::Fail(r.error());
    // A placeholder that the callback replaces only on its success path. If the callback or the
    // lock fails, the error in locked is returned instead.
    core::Result<ToolUpgrade> out = core::Fail("");
    auto locked = withInstallLock(stop, kJSRuntimeTool, [&]() -> core::Result<> {
        auto fail = [](const core::Error& e) {
            return core::Fail(core::Errorf("JS çalışma zamanı güncellenemedi: %w", e));
        };
        auto release = fetchJSRuntimeRelease(stop);
        if (!release) return fail(release.error());
        ToolUpgrade u{.Tool = kJSRuntimeTool};
        const std::string target = ToolPath(paths_, kJSRuntimeTool);
        jsRuntimeRecord record;
        auto text = platform::ReadFile(platform::JoinPath({paths_.BinDir, kJSRuntimeRecordFile}));
        // Up to date means that the record names the release's zip and the program is still the
        // one unpacked from it. A deno replaced by hand has another digest, so it is installed
        // anew even if the release has not changed.
        if (fileExists(target) && text && json::Read(*text, record) && IsHexDigest(record.ArchiveSHA256) &&
            core::EqualFoldASCII(record.ArchiveSHA256, release->digest) &&
            core::EqualFoldASCII(record.ProgramSHA256, FileDigest(target))) {
            const JSRuntimeCheck c = checkJSRuntime(versionOf(target, "--version", Query::Cached));
            // If the program gives no version now, the one noted at install time fills the
            // message.
            u.Version = c.Version.empty() ? record.Version : c.Version;
            u.Message = core::Sprintf("JS çalışma zamanı zaten güncel (Deno %s)", u.Version);
        } else {
            auto version = installJSRuntime(stop, *release);
            if (!version) return fail(version.error());
            u.Updated = true;
            u.Version = *version;
            u.Message = core::Sprintf("JS çalışma zamanı güncellendi: Deno %s", u.Version);
        }
        emitProgress(kJSRuntimeTool, "complete", u.Message, 0, 0, 100);
        out = std::move(u);
        return {};
    });
    if (!locked) return core::Fail(locked.error());
    return out;
}

core::Result<ToolUpgrade> Manager::UpgradeYTDLP(std::stop_token stop) {
    if (auto r = platform::Ensure(paths_); !r) return core::Fail(r.error());
    const std::string tool = "yt-dlp";
    core::Result<ToolUpgrade> out = core::Fail("");
    auto locked = withInstallLock(stop, tool, [&]() -> core::Result<> {
        auto fail = [](const core::Error& e) { return core::Fail(core::Errorf("yt-dlp güncellenemedi: %w", e)); };
        if (sources_.YTDLP.empty() || sources_.YTDLPDigests.empty())
            return fail(core::Error("indirme adresi tanımlı değil"));
        emitProgress(tool, "metadata", "yt-dlp sürüm bilgisi alınıyor", 0, 0, 0);
        std::string servedFrom;
        auto list = fetchText(stop, sources_.YTDLPDigests, limits_.Metadata, &servedFrom);
        if (!list) return fail(list.error());
        // Without a configured asset the platform's own file name is looked up in the list,
        // "yt-dlp.exe" on Windows and "yt-dlp" elsewhere.
        const std::string asset = sources_.YTDLPAsset.empty() ? toolFileName(tool) : sources_.YTDLPAsset;
        const std::string expected = digestFor(*list, asset);
        // Also catches an asset missing from the list. From here on expected is a full digest, so
        // the comparison and the download below always have something real to check against.
        if (!IsHexDigest(expected)) return fail(core::Errorf("sürümün SHA-256 listesinde %s yok", asset));

        ToolUpgrade u{.Tool = tool};
        const std::string target = ToolPath(paths_, tool);
        // The list gives the digest of the program itself, so the installed file can be compared
        // directly and no record is needed as for Deno.
        if (fileExists(target) && core::EqualFoldASCII(FileDigest(target), expected)) {
            u.Version = firstLine(versionOf(target, "--version", Query::Cached));
            u.Message = core::Sprintf("yt-dlp zaten güncel (%s)", u.Version);
        } else {
            const std::string candidate = CandidatePath(paths_, tool);
            RemoveOnExit dropCandidate(candidate);
            const std::string program = programFromRelease(sources_.YTDLP, sources_.YTDLPDigests, servedFrom);
            // The program is downloaded straight to its candidate name with the execute bits,
            // since the next step runs it from there.
            if (auto r = downloadFile(stop, tool, program, candidate, expected, 0755); !r) return fail(r.error());
            emitProgress(tool, "verify", "Yeni sürüm denetleniyor", 0, 0, 98);
            u.Version = firstLine(commandVersion(candidate, "--version", kNewProgramCheckLimit));
            // A program that prints nothing usable never reaches the rename, and dropCandidate
            // removes it.
            if (u.Version.empty()) return fail(core::Error("indirilen yt-dlp sürüm bilgisi vermedi"));
            if (auto r = platform::Rename(candidate, target); !r) return fail(r.error());
            versions_->Forget(target);
            u.Updated = true;
            u.Message = core::Sprintf("yt-dlp güncellendi: %s", u.Version);
        }
        // Sent before u is moved into out, because the move may leave its message empty.
        emitProgress(tool, "complete", u.Message, 0, 0, 100);
        out = std::move(u);
        return {};
    });
    if (!locked) return core::Fail(locked.error());
    return out;
}

}  // namespace engine
