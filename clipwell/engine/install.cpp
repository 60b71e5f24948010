// Installing yt-dlp and ffmpeg into the tool folder: download to a temporary
// name, verify, then rename, all under the tool's lock file.

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/bytes.h"
#include "core/context.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "engine/install_internal.h"
#include "engine/install_lock.h"
#include "engine/manager.h"
#include "http/http.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "zip/zip.h"

namespace engine {

namespace {

using detail::RemoveOnExit;
using detail::TempName;

// Feeds one stream to the file and the digest at once.
class TeeWriter final : public core::Writer {
public:
    // Holds references only, so both writers must outlive this object.
    TeeWriter(core::Writer& a, core::Writer& b) : a_(a), b_(b) {}
    // The first writer goes first and its failure ends the call, so the digest never takes in a
    // block that the file refused.
    core::Result<> Write(const char* buf, std::size_t n) override {
        if (auto r = a_.Write(buf, n); !r) return r;
        return b_.Write(buf, n);
    }

private:
    core::Writer& a_;
    core::Writer& b_;
};

}  // namespace

// Where ffmpeg comes from the system, both of its addresses stay empty, and UpdateFFmpeg answers
// with the install hint instead of downloading. The yt-dlp program and its digest list share one
// folder on purpose: programFromRelease changes the program's address only when they do.
Sources DefaultSources() {
    // The release's standalone programs carry their own Python and the
    // scripts that solve sites' challenges: "yt-dlp.exe" for Windows,
    // "yt-dlp_linux" for Linux (installed as "yt-dlp").
    const bool fetchFFmpeg = !ffmpegFromSystem();
    const std::string ytdlp = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
    const std::string deno = "https://github.com/denoland/deno/releases/latest/download/";
    return Sources{
        .YTDLP = ytdlp + ytdlpReleaseAsset(),
        .YTDLPDigests = ytdlp + "SHA2-256SUMS",
        .FFmpegArchive = fetchFFmpeg ? "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip" : "",
        .FFmpegDigest = fetchFFmpeg ? "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip.sha256" : "",
        .YTDLPAsset = ytdlpReleaseAsset(),
        .JSRuntimeArchive = deno + jsRuntimeReleaseAsset(),
        .JSRuntimeDigest = deno + jsRuntimeReleaseAsset() + ".sha256sum",
    };
}

// The download fills the bar up to 92, leaving room for the later stages at 94, 96 and 100. Half
// of a file gives 0.5 * 92 = 46. An unknown size (zero or less) stays at 0, and the cap holds when
// more bytes arrive than were announced.
double downloadPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 0;
    return std::min(static_cast<double>(done) / static_cast<double>(total) * 92, 92.0);
}

// Yields an empty string when the text is empty or holds only blanks; callers use that to detect a
// missing field.
std::string firstToken(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && core::IsSpaceASCII(text[b])) ++b;
    std::size_t e = b;
    while (e < text.size() && !core::IsSpaceASCII(text[e])) ++e;
    return std::string(text.substr(b, e - b));
}

// Reads lines of a digest followed by a file name and returns the digest of the first line whose
// name matches exactly, case included. For "ab12 *tool" and the name "tool" it gives "ab12". No
// match gives an empty string, which the caller must handle.
std::string digestFor(std::string_view list, std::string_view fileName) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t nl = list.find('\n', pos);
        // The last line may lack a newline; it then runs to the end of the list, and the next
        // statement ends the loop.
        std::string_view line = list.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? list.size() : nl + 1;
        std::string digest = firstToken(line);
        // The name is searched for after the digest. On a blank line the digest is empty, so the
        // rest is the line itself, the name comes out empty too, and the line is passed over.
        std::string_view rest = line.substr(std::min(line.size(), line.find(digest) + digest.size()));
        std::string name = firstToken(rest);
        if (!name.empty() && name[0] == '*') name.erase(0, 1);  // binary-mode marker
        if (!digest.empty() && name == fileName) return digest;
    }
    return {};
}

// The limit applies to the client made for this one request. A status that is not OK is an error,
// so an error page is never returned as text.
core::Result<std::string> fetchText(std::stop_token stop, const std::string& url, std::chrono::milliseconds limit,
                                    std::string* finalURL) {
    auto client = http::NewClient({.Timeout = limit});
    auto resp = client->Get({.URL = url, .Stop = stop});
    if (!resp) return core::Fail(resp.error());
    if (!resp->OK()) return core::Fail(core::Errorf("request failed: %s", resp->Status));
    // Reports the address the response carries, or the requested one when it carries none. It is
    // set before the body is read, so it may be filled in even when the call then fails.
    if (finalURL) *finalURL = resp->URL.empty() ? url : resp->URL;
    return core::ReadAll(*resp->Body);
}

namespace {

// The address up to and including its last "/" (query and fragment left out).
std::string_view URLFolder(std::string_view url) {
    // The query goes first, so that a slash inside it is not taken for a folder: "a/b/c?x=/d"
    // gives "a/b/".
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : url.substr(0, slash + 1);
}

}  // namespace

// Moves the program's address to the folder that actually served the digest list. With the program
// at "L/tool", the list at "L/sums" and the list served from "R/sums", the result is "R/tool".
std::string programFromRelease(const std::string& program, const std::string& digests,
                               const std::string& digestsServedFrom) {
    const std::string_view folder = URLFolder(program);
    // The address is returned unchanged unless program and list share a folder and the serving
    // address has one; otherwise the swap would have no basis.
    if (folder.empty() || folder != URLFolder(digests) || URLFolder(digestsServedFrom).empty()) return program;
    // Cut from the full address, so a query after the file name is kept.
    const std::string_view rest = std::string_view(program).substr(folder.size());
    return std::string(URLFolder(digestsServedFrom)) + std::string(rest);
}

// Entries are matched by the last part of their name, and the first one that also fits `place` is
// extracted. The archive's own folders never decide where the file lands; `target` does.
core::Result<> extractExecutableFromZip(const std::string& archivePath, const std::string& name,
                                        const std::string& target, ZipPlace place, unsigned perm) {
    auto archive = zip::Archive::OpenFile(archivePath);
    if (!archive) return core::Fail(archive.error());
    const std::string wanted = core::LowerASCII(name);
    for (const zip::Entry& e : archive->Entries()) {
        // Both kinds of slash count as separators, whichever the archive was written with.
        std::size_t cut = e.Name.find_last_of("/\\");
        std::string_view last =
            cut == std::string::npos ? std::string_view(e.Name) : std::string_view(e.Name).substr(cut + 1);
        if (core::LowerASCII(last) != wanted) continue;
        // The folder must have something before it: "x/bin/tool" fits, while "bin/tool" does not.
        if (place == ZipPlace::BinFolder && core::LowerASCII(e.Name).find("/bin/") == std::string::npos) continue;
        // Root accepts only names without any separator.
        if (place == ZipPlace::Root && cut != std::string::npos) continue;

        auto in = archive->Open(e);
        if (!in) return core::Fail(in.error());
        // A half-written tool must never be found as installed: write beside
        // it and rename only once the whole entry has passed its CRC check.
        const std::string temp = TempName(target, "extract");
        // Declared before the output file, so on an early return the file is closed first and
        // removed afterwards; Windows may refuse to delete a file that is still open.
        RemoveOnExit cleanup(temp);
        (void)platform::RemoveFile(temp);  // a leftover would keep its old mode
        auto out = platform::File::Open(temp, platform::File::Mode::Create, perm);
        if (!out) return core::Fail(out.error());
        std::vector<char> buf(std::size_t{128} * 1024);
        for (;;) {
            auto n = (*in)->Read(buf.data(), buf.size());
            if (!n) return core::Fail(n.error());
            // Zero bytes mean the end of the entry; errors arrive through the result checked
            // above.
            if (*n == 0) break;
            if (auto w = out->Write(buf.data(), *n); !w) return core::Fail(w.error());
        }
        // Closing can still report a failed write, so it is checked before the file takes its
        // final name.
        if (auto c = out->Close(); !c) return core::Fail(c.error());
        (void)platform::RemoveFile(target);
        return platform::Rename(temp, target);
    }
    // Also reached when the name exists in the archive but only in a place that `place` rules out.
    return core::Fail(core::Errorf("%s arşiv içinde bulunamadı", name));
}

void Manager::SetEventSink(std::shared_ptr<report::Sink> sink) { sink_ = std::move(sink); }

void Manager::emitProgress(const std::string& tool, const std::string& stage, const std::string& message,
                           std::int64_t downloaded, std::int64_t total, double percent) const {
    report::EmitProgress(sink_.get(), "engine:progress", tool, stage, message, downloaded, total, percent);
}

// Runs the step only once the lock is held and passes its result on. Each tool has its own lock
// file, so installing yt-dlp does not wait for ffmpeg.
core::Result<> Manager::withInstallLock(std::stop_token stop, const std::string& tool,
                                        const std::function<core::Result<>()>& step) const {
    const std::string lockPath = platform::JoinPath({paths_.BinDir, tool + ".install.lock"});
    // Sent before the lock is asked for, so a wait on another installation is not silent.
    emitProgress(tool, "lock", "Motor kurulumu hazırlanıyor", 0, 0, 0);
    auto lock = acquireInstallLock(stop, lockPath);
    if (!lock) return core::Fail(lock.error());
    return step();  // the lock is released when it goes out of scope
}

// Streams the response into a temporary file while hashing it, then renames it to the target. The
// digest covers the bytes as they were written, with no second read of the file.
core::Result<> Manager::downloadFile(std::stop_token stop, const std::string& tool, const std::string& url,
                                     const std::string& target, const std::string& expectedSHA256,
                                     unsigned perm) const {
    const std::string temp = TempName(target, "download");
    RemoveOnExit cleanup(temp);
    // A leftover of a crashed run would keep its old mode through the truncation.
    (void)platform::RemoveFile(temp);

    auto client = http::NewClient({.Timeout = limits_.Download});
    auto resp = client->Get({.URL = url, .Stop = stop});
    if (!resp) return core::Fail(resp.error());
    if (!resp->OK()) return core::Fail(core::Errorf("indirme başarısız: %s", resp->Status));

    // Comes after the status check, so a refused request creates neither folder nor file.
    if (auto r = platform::MkdirAll(platform::DirName(target), 0755); !r) return r;
    auto file = platform::File::Open(temp, platform::File::Mode::Create, perm);
    if (!file) return core::Fail(file.error());
    crypto::SHA256 digest;
    TeeWriter both(*file, digest);
    const std::int64_t total = resp->ContentLength;
    // The copy takes the stop token as well, since the body is still being read long after the
    // request was answered.
    auto copied = report::CopyWithProgress(stop, both, *resp->Body, 0, total, [&](std::int64_t done) {
        emitProgress(tool, "download", "İndiriliyor", done, total, downloadPercent(done, total));
    });
    if (!copied) return copied;
    // All data must be written out and the handle released before the rename below.
    if (auto r = file->Close(); !r) return r;

    if (!expectedSHA256.empty()) {
        emitProgress(tool, "verify", "Paket doğrulanıyor", 0, 0, 94);
        // Hex digits are compared without regard to case. A mismatch returns before the target is
        // touched, so the file already there stays and the temporary one is removed.
        if (!core::EqualFoldASCII(digest.HexSum(), expectedSHA256)) return core::Fail("SHA-256 doğrulaması başarısız");
    }
    (void)platform::RemoveFile(target);
    return platform::Rename(temp, target);
}

// Installs yt-dlp only when none is found; an existing one ends the call as complete and is not
// replaced.
core::Result<> Manager::UpdateYTDLP(std::stop_token stop) {
    // The lock file lives in BinDir, so the paths are ensured before the lock is requested.
    if (auto r = platform::Ensure(paths_); !r) return r;
    return withInstallLock(stop, "yt-dlp", [&]() -> core::Result<> {
        // Checked under the lock: a caller that waited for another installation finds its result
        // here and does not download again.
        if (!FindExecutable("yt-dlp").empty()) {
            emitProgress("yt-dlp", "complete", "yt-dlp hazır", 0, 0, 100);
            return {};
        }
        std::string expected;
        std::string program = sources_.YTDLP;
        if (!sources_.YTDLPDigests.empty()) {
            std::string servedFrom;
            auto list = fetchText(stop, sources_.YTDLPDigests, limits_.Metadata, &servedFrom);
            if (!list) return core::Fail(list.error());
            // The list uses the release's file name, which can differ from the installed one: on
            // Linux "yt-dlp_linux" is looked up, though the file is saved as "yt-dlp".
            expected = digestFor(*list, sources_.YTDLPAsset.empty() ? toolFileName("yt-dlp") : sources_.YTDLPAsset);
            // A release that does not list the file cannot vouch for it.
            if (expected.empty()) return core::Fail("SHA-256 doğrulaması başarısız");
            // "latest" is resolved once, by the list: a release published since
            // must not supply the program the list vouches for.
            program = programFromRelease(sources_.YTDLP, sources_.YTDLPDigests, servedFrom);
        }
        const std::string target = platform::JoinPath({paths_.BinDir, toolFileName("yt-dlp")});
        // Mode 0755 is given when the temporary file is created, so the program is executable as
        // soon as it has its final name.
        if (auto r = downloadFile(stop, "yt-dlp", program, target, expected, 0755); !r) return r;
        emitProgress("yt-dlp", "complete", "yt-dlp kurulumu tamam", 0, 0, 100);
        return {};
    });
}

// Follows the same pattern as UpdateYTDLP, with an archive in between: the zip is downloaded into
// BinDir, one program is extracted from it, and the zip is dropped.
core::Result<> Manager::UpdateFFmpeg(std::stop_token stop) {
    if (auto r = platform::Ensure(paths_); !r) return r;
    return withInstallLock(stop, "ffmpeg", [&]() -> core::Result<> {
        if (!FindExecutable("ffmpeg").empty()) {
            emitProgress("ffmpeg", "complete", "ffmpeg hazır", 0, 0, 100);
            return {};
        }
        if (sources_.FFmpegArchive.empty()) return core::Fail(kInstallFFmpegText);
        emitProgress("ffmpeg", "metadata", "ffmpeg paket bilgisi alınıyor", 0, 0, 0);
        auto text = fetchText(stop, sources_.FFmpegDigest, limits_.Metadata);
        if (!text) return core::Fail(text.error());
        const std::string expected = firstToken(*text);

        const std::string archive = platform::JoinPath({paths_.BinDir, "ffmpeg-release-essentials.zip"});
        if (auto r = downloadFile(stop, "ffmpeg", sources_.FFmpegArchive, archive, expected); !r)
            return core::Fail(core::Errorf("%s indirilemedi: %w", "ffmpeg release essentials", r.error()));
        // Placed after the download, which cleans up its own temporary file. From here on the
        // archive is removed on each return, also when the extraction fails.
        RemoveOnExit dropArchive(archive);

        emitProgress("ffmpeg", "extract", "İndirildi, paket hazırlanıyor", 0, 0, 96);
        const std::string file = toolFileName("ffmpeg");
        // The name looked for in the archive and the installed name are the same here, unlike
        // yt-dlp's.
        if (auto r = extractExecutableFromZip(archive, file, platform::JoinPath({paths_.BinDir, file})); !r) return r;
        emitProgress("ffmpeg", "complete", "Kurulum tamam", 0, 0, 100);
        return {};
    });
}

}  // namespace engine
