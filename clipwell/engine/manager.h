#pragma once
// Finds yt-dlp, ffmpeg and the JavaScript runtime (Deno), reads their versions
// and tells whether downloads can run. The tool folder is searched first, then
// the folders the manager was given: on Linux those of PATH (the system's
// packages), on Windows none. The working directory is never searched.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/paths.h"
#include "core/error.h"
#include "core/io.h"
#include "report/progress.h"
#include "report/sink.h"

namespace engine {

struct Status {
    std::string YTDLPPath;
    std::string YTDLPVersion;
    std::string FFmpegPath;
    std::string FFmpegVersion;
    std::string EngineDir;
    bool Ready = false;  // yt-dlp and ffmpeg: downloads can run
    std::string Message;
    // The JavaScript runtime yt-dlp solves some sites' challenges with (Deno).
    // Optional: sites that need none download without it.
    std::string JSRuntimePath;     // "" when none was found
    std::string JSRuntimeVersion;  // "2.1.4"; "" when unknown
    bool JSRuntimeReady = false;   // found, answered its version query, new enough
    std::string JSRuntimeMessage;  // why a found runtime is not usable; "" otherwise
    // yt-dlp's version is its release date; sites change faster than that.
    bool YTDLPOutdated = false;    // released more than 60 days before today
    int YTDLPAgeDays = -1;         // days since that release; -1 when unreadable

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("ytDlpPath", s.YTDLPPath);
        v("ytDlpVersion", s.YTDLPVersion);
        v("ffmpegPath", s.FFmpegPath);
        v("ffmpegVersion", s.FFmpegVersion);
        v("engineDir", s.EngineDir);
        v("ready", s.Ready);
        v("message", s.Message);
        v("jsRuntimePath", s.JSRuntimePath);
        v("jsRuntimeVersion", s.JSRuntimeVersion);
        v("jsRuntimeReady", s.JSRuntimeReady);
        v("jsRuntimeMessage", s.JSRuntimeMessage);
        v("ytDlpOutdated", s.YTDLPOutdated);
        v("ytDlpAgeDays", s.YTDLPAgeDays);
    }
};

// How long a version query may run before the tool is killed.
inline constexpr std::chrono::seconds kVersionQueryLimit{5};
// The same for a freshly downloaded program before it takes the tool's name:
// its first start may be slow (unpacking itself, a virus scan).
inline constexpr std::chrono::seconds kNewProgramCheckLimit{30};
// yt-dlp released more than this many days ago is reported outdated.
inline constexpr int kYTDLPStaleDays = 60;
// The oldest Deno yt-dlp works with.
inline constexpr int kJSRuntimeMinMajor = 2;

// How Status learns the tools' versions: from what was kept of earlier
// queries while a tool's file is unchanged, or by asking every tool again.
enum class Query { Cached, Fresh };

// The result of UpgradeYTDLP and UpgradeJSRuntime.
struct ToolUpgrade {
    std::string Tool;      // "yt-dlp" or "deno"
    bool Updated = false;  // false: the installed file was already the latest
    std::string Version;   // the version in use afterwards
    std::string Message;   // what happened, for a notice

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("tool", s.Tool);
        v("updated", s.Updated);
        v("version", s.Version);
        v("message", s.Message);
    }
};

// Where the tools are downloaded from. Built in (DefaultSources); tests point
// them at a loopback server.
struct Sources {
    std::string YTDLP;          // the release's program for this platform
    // The release's checksum list ("<hex>  <name>" lines). yt-dlp is code we
    // run, so it is checked against the digest its release publishes; empty
    // where a source publishes none.
    std::string YTDLPDigests;
    // A ZIP with bin/ffmpeg.exe inside. Empty where ffmpeg comes from the
    // system's packages only (Linux): a missing one is then the user's to install.
    std::string FFmpegArchive;
    std::string FFmpegDigest;   // the archive's SHA-256, as "<hex> <name>"
    // The name the checksum list gives the yt-dlp program ("yt-dlp.exe",
    // "yt-dlp_linux"); "" for the tool's own file name.
    std::string YTDLPAsset;
    // Deno's release zip for this platform (the program at its root) and the
    // "<zip>.sha256sum" beside it. The zip's last path element is the name the
    // sum file must give.
    std::string JSRuntimeArchive;
    std::string JSRuntimeDigest;
};
Sources DefaultSources();

// Overall time limits per request (connecting, redirects and the whole body).
struct Limits {
    std::chrono::milliseconds Download = std::chrono::minutes(10);
    std::chrono::milliseconds Metadata = std::chrono::minutes(2);
};

// What a missing ffmpeg gives where it is not downloaded.
inline constexpr const char* kInstallFFmpegText =
    "ffmpeg bulunamadı. Lütfen sistemin paket yöneticisiyle kurun (örneğin: sudo apt install ffmpeg).";

// The current time; the system clock unless a test gives its own.
using Clock = std::function<std::chrono::system_clock::time_point()>;

namespace detail {
class VersionCache;
}

// Where the kept version answers live: <ConfigDir>/tool-versions.json; "" (kept
// in memory only) when paths has no ConfigDir.
std::string versionCacheFile(const platform::Paths& paths);
// The record of the installed Deno in the tool folder.
inline constexpr const char* kJSRuntimeRecordFile = "deno.installed.json";

class Manager {
public:
    // Looks in the tool folder only; NewManager adds the system's search path.
    explicit Manager(platform::Paths paths) : Manager(std::move(paths), DefaultSources()) {}
    // searchPath: absolute folders looked in after the tool folder, in order.
    // now: today's date for yt-dlp's age (default: the system clock).
    Manager(platform::Paths paths, Sources sources, Limits limits = {}, std::vector<std::string> searchPath = {},
            Clock now = {});

    // Absolute path of the tool's executable in the tool folder, else in the
    // first folder of the search path that has it; "" when none has.
    std::string FindExecutable(const std::string& name) const;
    // Looks for the three tools and reads their versions. Cached: a tool's
    // answer is asked again only when its path, size or modification time
    // differs from the kept one (kept across runs in versionCacheFile; a
    // query that gave nothing is not kept). Fresh: every tool is asked.
    engine::Status Status(Query query = Query::Cached) const;

    const platform::Paths& Paths() const { return paths_; }

    // Install the tool into the tool folder when it is missing there; a present
    // tool is never replaced. Installs of one tool are serialised by its lock
    // file, across running copies too.
    core::Result<> UpdateYTDLP(std::stop_token stop);
    core::Result<> UpdateFFmpeg(std::stop_token stop);
    // Installs Deno into the tool folder unless a usable one (2.0.0 or newer,
    // answering its version query) is found, in the folder or on the search path.
    core::Result<> UpdateJSRuntime(std::stop_token stop);
    // Replace the tool in the tool folder with the latest release unless it
    // already is that release: the release's digest is fetched first, and the
    // new file takes the tool's name (one rename over the old) only once it
    // has been verified and has answered its version query. On any failure
    // the old file stays as it was. A tool found only on the search path is
    // "upgraded" by installing the release into the tool folder.
    core::Result<ToolUpgrade> UpgradeYTDLP(std::stop_token stop);
    core::Result<ToolUpgrade> UpgradeJSRuntime(std::stop_token stop);
    // Set once at start-up, before any install; read without a lock.
    void SetEventSink(std::shared_ptr<report::Sink> sink);

    // Runs step while holding the tool's install lock.
    core::Result<> withInstallLock(std::stop_token stop, const std::string& tool,
                                   const std::function<core::Result<>()>& step) const;
    // Downloads url to target through a temporary file beside it, checking the
    // SHA-256 when expectedSHA256 is not empty. perm: mode bits of the new file
    // where the platform has them (0755 for a program).
    core::Result<> downloadFile(std::stop_token stop, const std::string& tool, const std::string& url,
                                const std::string& target, const std::string& expectedSHA256,
                                unsigned perm = 0666) const;
    // Sends "engine:progress" for the tool.
    void emitProgress(const std::string& tool, const std::string& stage, const std::string& message,
                      std::int64_t downloaded, std::int64_t total, double percent) const;
    // commandVersion(path, arg), through the version cache.
    std::string versionOf(const std::string& path, const std::string& arg, Query query) const;

private:
    struct jsRuntimeRelease {
        std::string digest;  // the zip's SHA-256, lower-case hex
        std::string url;     // where to fetch the zip: the release the sum came from
    };
    core::Result<jsRuntimeRelease> fetchJSRuntimeRelease(std::stop_token stop) const;
    // Downloads, verifies, extracts and checks the release, then puts it in
    // place and records it; gives the new program's version.
    core::Result<std::string> installJSRuntime(std::stop_token stop, const jsRuntimeRelease& release) const;

    platform::Paths paths_;
    Sources sources_;
    Limits limits_;
    std::vector<std::string> searchPath_;
    Clock now_;
    std::shared_ptr<detail::VersionCache> versions_;
    std::shared_ptr<report::Sink> sink_;
};

// The application's manager: the built-in sources and this platform's search
// path (systemSearchPath), read once here.
Manager NewManager(const platform::Paths& paths);

// name with ".exe" appended unless its last element already has an extension.
std::string withWindowsExtension(const std::string& name);

// Per platform (toolfiles_*.cpp):
// The file a tool is on disk: "yt-dlp.exe" on Windows, "yt-dlp" elsewhere.
std::string toolFileName(const std::string& name);
// The folders searched after the tool folder: PATH's absolute ones on Linux,
// none on Windows.
std::vector<std::string> systemSearchPath();
// True where ffmpeg is never downloaded but comes from the system's packages.
bool ffmpegFromSystem();
// The release's yt-dlp for this platform: "yt-dlp.exe" on Windows, the
// standalone "yt-dlp_linux" on Linux (it carries its own Python).
std::string ytdlpReleaseAsset();
// Deno's release zip for this platform.
std::string jsRuntimeReleaseAsset();
// True for an existing entry that is not a folder.
bool fileExists(const std::string& path);
// Runs the tool with one argument (hidden, output and errors together, killed
// after the limit) and gives its trimmed output; "" on any failure.
std::string commandVersion(const std::string& path, const std::string& arg,
                           std::chrono::milliseconds limit = kVersionQueryLimit);
// The first line of text, trimmed; "" for blank text.
std::string firstLine(const std::string& text);
// The "download" stage's percentage: done / total * 92, at most 92; 0 without a total.
double downloadPercent(std::int64_t done, std::int64_t total);
// The first white-space separated word of text, or "".
std::string firstToken(std::string_view text);
// The digest listed for fileName in a checksum list ("<hex>  <name>" or
// "<hex> *<name>" lines), or "" when the list does not name it.
std::string digestFor(std::string_view list, std::string_view fileName);
// GET url and give the whole body as text; a status outside 2xx is "request failed: %s".
// finalURL, when given, receives the address that answered after redirects.
core::Result<std::string> fetchText(std::stop_token stop, const std::string& url,
                                    std::chrono::milliseconds limit = std::chrono::minutes(2),
                                    std::string* finalURL = nullptr);
// Where to fetch the program so that it comes from the release its checksum
// list was served from: when program and digests share a folder (both under
// "releases/latest/download/"), the program is taken from the folder the list
// was finally served from; otherwise program as it is.
std::string programFromRelease(const std::string& program, const std::string& digests,
                               const std::string& digestsServedFrom);
// Where a program sits in a release archive.
enum class ZipPlace {
    BinFolder,  // below a "/bin/" folder (ffmpeg's builds)
    Root,       // at the archive's root (Deno's releases)
};
// Writes the first entry at place whose last name element is name (any letter
// case) to target, through a temporary name and a rename; perm: the mode bits
// of the new file where the platform has them.
core::Result<> extractExecutableFromZip(const std::string& archivePath, const std::string& name,
                                        const std::string& target, ZipPlace place = ZipPlace::BinFolder,
                                        unsigned perm = 0666);

// The digest a ".sha256sum" file gives for asset, lower-case. Two forms are
// read: "<hex>  <name>" lines (name must be asset, "*" before it allowed), or
// PowerShell's Get-FileHash listing ("Algorithm : SHA256", "Hash : <HEX>",
// "Path : ..."). Keys and hex in any letter case; UTF-8 or UTF-16 with a byte
// order mark. Anything else is refused.
core::Result<std::string> parseSHA256Sum(std::string_view raw, std::string_view asset);

// Whole days from the release date in yt-dlp's version ("YYYY.MM.DD", maybe
// with a fourth numeric part; the first line counts) to today; 0 for a date
// after today, -1 when the version is no such date.
int ytdlpAgeDays(std::string_view version, std::chrono::sys_days today);

// What Deno's version answer ("deno 2.1.4 (stable, release, ...)" first) says.
struct JSRuntimeCheck {
    std::string Version;  // "2.1.4"; "" when the answer names none
    bool Ready = false;   // 2.0.0 or newer
    std::string Message;  // why not ready; "" when ready
};
JSRuntimeCheck checkJSRuntime(std::string_view versionOutput);

}  // namespace engine
