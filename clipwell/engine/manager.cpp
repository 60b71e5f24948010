/*
 * Finds the external tools, asks them for their versions and folds the answers into one Status
 * value. Manager::Status drives the work: FindExecutable settles the paths, versionOf puts the
 * version cache in front of commandVersion, and checkJSRuntime and ytdlpAgeDays judge the text
 * that comes back. Those two take their whole input as arguments, so they can be used without
 * starting a program. A failed query travels as an empty string, not as an error, and the parsers
 * turn that into "unknown".
 */
#include "engine/manager.h"

#include <charconv>
#include <optional>

#include "core/text.h"
#include "engine/version_cache.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace engine {

std::string versionCacheFile(const platform::Paths& paths) {
    return paths.ConfigDir.empty() ? std::string() : platform::JoinPath({paths.ConfigDir, "tool-versions.json"});
}

// versions_ is built from the member paths_, because the parameter has been moved from by then;
// this relies on paths_ being declared before versions_. An empty now is replaced by the system
// clock, as calling an empty std::function would throw.
Manager::Manager(platform::Paths paths, Sources sources, Limits limits, std::vector<std::string> searchPath, Clock now)
    : paths_(std::move(paths)),
      sources_(std::move(sources)),
      limits_(limits),
      searchPath_(std::move(searchPath)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      versions_(std::make_shared<detail::VersionCache>(versionCacheFile(paths_))) {}

Manager NewManager(const platform::Paths& paths) { return Manager(paths, DefaultSources(), {}, systemSearchPath()); }

std::string withWindowsExtension(const std::string& name) {
    for (std::size_t i = name.size(); i > 0; --i) {
        char c = name[i - 1];
        if (c == '.') return name;
        // Dots left of a separator belong to folder names: "dir.v2/tool" stops here at '/' and
        // becomes "dir.v2/tool.exe".
        if (c == '/' || c == '\\') break;
    }
    return name + ".exe";
}

bool fileExists(const std::string& path) {
    auto st = platform::Stat(path);
    return st && !st->isDir;
}

std::string firstLine(const std::string& text) {
    const std::string_view t = core::TrimSpace(text);
    if (t.empty()) return {};
    // Leading blank lines are gone by now, so the cut falls after the first line with text; the
    // second trim drops the '\r' of a CRLF ending.
    return std::string(core::TrimSpace(t.substr(0, t.find('\n'))));
}

std::string commandVersion(const std::string& path, const std::string& arg, std::chrono::milliseconds limit) {
    platform::ProcessOptions o;
    o.program = path;
    o.args = {arg};
    o.hidden = true;
    o.combinedOutput = true;
    o.timeLimit = limit;
    std::string output;
    o.onStdout = [&output](std::string_view chunk) { output.append(chunk); };
    auto r = platform::RunProcess(o);
    // What a failed run printed is dropped, so a version followed by a non-zero exit code counts
    // as no answer.
    if (!r || !r->Succeeded()) return {};
    return std::string(core::TrimSpace(output));
}

std::string Manager::FindExecutable(const std::string& name) const {
    const std::string file = toolFileName(name);
    std::vector<std::string> candidates{platform::JoinPath({paths_.BinDir, file})};
    for (const auto& dir : searchPath_) candidates.push_back(platform::JoinPath({dir, file}));
    for (const auto& candidate : candidates) {
        auto abs = platform::AbsPath(candidate);
        if (!abs) continue;
        // fileExists refuses folders, so a folder named like the tool does not hide a real file
        // later in the list.
        if (fileExists(*abs)) return *abs;
    }
    return {};
}

std::string Manager::versionOf(const std::string& path, const std::string& arg, Query query) const {
    return versions_->Get(path, arg, query == Query::Fresh, [&] { return commandVersion(path, arg); });
}

namespace {

// A run of decimal digits, all of text; nullopt otherwise.
std::optional<int> Number(std::string_view text, std::size_t maxDigits) {
    // Callers allow at most 6 digits, so the value stays at or below 999999 and fits an int.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;  // no sign
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The parts are views into text, which must outlive them. Empty parts are kept: "2026.10.16."
// gives four, the last one empty.
std::vector<std::string_view> SplitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

int ytdlpAgeDays(std::string_view version, std::chrono::sys_days today) {
    const std::string line = firstLine(std::string(version));
    const auto parts = SplitDots(line);
    if (parts.size() != 3 && parts.size() != 4) return -1;
    // Number's limit is a maximum, so the exact length is checked here; "26.10.16" would otherwise
    // pass as the year 26.
    if (parts[0].size() != 4) return -1;
    auto y = Number(parts[0], 4), m = Number(parts[1], 2), d = Number(parts[2], 2);
    if (!y || !m || !d) return -1;
    // The fourth part is checked for digits but never converted, so its length does not matter.
    if (parts.size() == 4 && (parts[3].empty() || parts[3].find_first_not_of("0123456789") != std::string_view::npos))
        return -1;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    // Digits alone let 2026.13.01 and 2026.02.30 through; the calendar check stops them.
    if (!date.ok()) return -1;
    const auto days = (today - std::chrono::sys_days(date)).count();
    // A date after today is raised to 0, which keeps -1 free to mean "unreadable".
    return days < 0 ? 0 : static_cast<int>(days);
}

JSRuntimeCheck checkJSRuntime(std::string_view versionOutput) {
    static const char* kUnreadable = "Deno sürüm bilgisi alınamadı; JS çalışma zamanı kullanılamıyor.";
    JSRuntimeCheck c;
    const std::string line = firstLine(std::string(versionOutput));
    if (!line.starts_with("deno ")) {
        c.Message = kUnreadable;
        return c;
    }
    const std::string token = firstToken(std::string_view(line).substr(5));
    // "2.1.4", maybe with a suffix after the third number ("2.1.4-rc.1").
    const auto parts = SplitDots(token);
    // For "2.1.4-rc.1" the third part is "4-rc" and patchEnd is 1, leaving "4". An all-digit part
    // gives npos, and substr then takes it whole.
    std::size_t patchEnd = parts.size() >= 3 ? parts[2].find_first_not_of("0123456789") : 0;
    auto major = parts.size() >= 3 ? Number(parts[0], 6) : std::nullopt;
    auto minor = parts.size() >= 3 ? Number(parts[1], 6) : std::nullopt;
    auto patch = parts.size() >= 3 ? Number(parts[2].substr(0, patchEnd), 6) : std::nullopt;
    if (!major || !minor || !patch) {
        c.Message = kUnreadable;
        return c;
    }
    // The suffix stays in the reported version, while readiness looks at the major number alone.
    c.Version = token;
    c.Ready = *major >= kJSRuntimeMinMajor;
    if (!c.Ready) c.Message = core::Sprintf("Deno %s çok eski; en az %d.0.0 gerekli.", token, kJSRuntimeMinMajor);
    return c;
}

Status Manager::Status(Query query) const {
    // Inside this method the plain name Status means the method, so the type needs its namespace.
    engine::Status s;
    s.YTDLPPath = FindExecutable("yt-dlp");
    s.FFmpegPath = FindExecutable("ffmpeg");
    s.JSRuntimePath = FindExecutable("deno");
    if (!s.YTDLPPath.empty()) s.YTDLPVersion = versionOf(s.YTDLPPath, "--version", query);
    if (!s.FFmpegPath.empty()) s.FFmpegVersion = firstLine(versionOf(s.FFmpegPath, "-version", query));
    if (!s.JSRuntimePath.empty()) {
        const JSRuntimeCheck c = checkJSRuntime(versionOf(s.JSRuntimePath, "--version", query));
        s.JSRuntimeVersion = c.Version;
        s.JSRuntimeReady = c.Ready;
        s.JSRuntimeMessage = c.Message;
    }
    if (!s.YTDLPPath.empty()) {
        s.YTDLPAgeDays = ytdlpAgeDays(s.YTDLPVersion, std::chrono::floor<std::chrono::days>(now_()));
        // An unreadable version has age -1 and is therefore not reported as outdated.
        s.YTDLPOutdated = s.YTDLPAgeDays > kYTDLPStaleDays;
    }
    const bool yt = !s.YTDLPPath.empty(), ff = !s.FFmpegPath.empty();
    if (yt && ff) {
        s.Message = "İndirme motorları hazır.";
    } else if (yt) {
        s.Message = "ffmpeg motoru eksik.";
    } else if (ff) {
        s.Message = "yt-dlp motoru eksik.";
    } else {
        s.Message = "yt-dlp ve ffmpeg motorları eksik.";
    }
    // Presence decides: a tool whose version query failed still counts, and Deno has no say.
    s.Ready = yt && ff;
    s.EngineDir = paths_.BinDir;
    return s;
}

}  // namespace engine
