/*
 * Turns the settings record into JSON text and back, and supplies and enforces its defaults. Load
 * starts from DefaultSettings, lets the file override what it names, then replaces values that are
 * empty or outside their lists; a missing file is first written with the defaults. Save writes the
 * record as given, so the range checks happen only on reading. Both hold the same mutex and share
 * saveLocked.
 */
#include "config/settings.h"

#include <algorithm>

#include "config/paths.h"
#include "core/text.h"
#include "json/json.h"
#include "platform/fs.h"

namespace config {

Settings DefaultSettings() {
    Settings s;
    s.DownloadDirectory = platform::defaultDownloadsDir();
    s.DownloadMode = "video";
    s.Quality = "best";
    s.EngineChannel = "stable";
    s.Theme = "dark";
    s.AutoPasteClipboard = true;
    s.PreferCompatible = false;
    s.AudioFormat = std::string(kAudioFormats[0]);
    s.Subtitles = false;
    s.SubtitleLanguages = std::string(kDefaultSubtitleLanguages);
    s.AutoSubtitles = false;
    s.EmbedMetadata = false;
    s.ParallelDownloads = 1;
    return s;
}

bool qualityValid(std::string_view quality) { return std::ranges::find(kQualities, quality) != kQualities.end(); }

bool audioFormatValid(std::string_view format) {
    return std::ranges::find(kAudioFormats, format) != kAudioFormats.end();
}

namespace {

// Calls f with each code of the list, trimmed.
template <class F>
void eachCode(std::string_view languages, F&& f) {
    // The body runs before the test for a comma, so an empty list still yields one empty code and
    // "tr," yields "tr" and then "". The validator relies on this to reject stray commas.
    for (;;) {
        const auto comma = languages.find(',');
        f(core::TrimSpace(languages.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        languages.remove_prefix(comma + 1);
    }
}

}  // namespace

bool subtitleLanguagesValid(std::string_view languages) {
    constexpr std::size_t kLongestCode = 32;
    bool valid = true;
    eachCode(languages, [&valid](std::string_view code) {
        const bool chars = std::ranges::all_of(code, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        // The emptiness test must stand before front(), which is undefined on an empty view. The
        // && chain also keeps an earlier failure: one bad code spoils the whole list.
        valid = valid && chars && !code.empty() && code.size() <= kLongestCode && code.front() != '-';
    });
    return valid;
}

// Validates nothing: an empty code after the first still adds its comma, so pass lists that
// subtitleLanguagesValid accepts.
std::string compactSubtitleLanguages(std::string_view languages) {
    std::string out;
    eachCode(languages, [&out](std::string_view code) {
        if (!out.empty()) out.push_back(',');
        out.append(code);
    });
    return out;
}

std::string EncodeSettings(const Settings& settings) { return json::Write(settings, json::Style::Pretty); }

core::Result<Settings> Service::Load() {
    std::lock_guard lock(mu_);
    Settings s = DefaultSettings();
    auto data = platform::ReadFile(configFile_);
    if (!data) {
        // Only a missing file is replaced by the defaults. Any other read error is returned, so a
        // file that exists but cannot be read is not overwritten.
        if (data.error().Is(std::errc::no_such_file_or_directory)) {
            if (auto r = saveLocked(s); !r) return core::Fail(r.error());
            return s;
        }
        return core::Fail(data.error());
    }
    if (auto r = json::Read(*data, s); !r) {
        // A count of downloads that is not a number reads as the default, as
        // any other value outside its range does; any other wrong type fails.
        auto doc = json::Parse(*data);
        if (!doc || !doc->is_object() || !doc->contains("parallelDownloads")) return core::Fail(r.error());
        doc->erase("parallelDownloads");
        // The failed first read may already have filled some members, so the second one starts
        // from fresh defaults. If it fails too, the first error is reported.
        s = DefaultSettings();
        if (auto again = json::ReadValue(*doc, s); !again) return core::Fail(r.error());
    }

    if (s.DownloadDirectory.empty()) s.DownloadDirectory = platform::defaultDownloadsDir();
    if (s.DownloadMode.empty()) s.DownloadMode = "video";
    if (s.EngineChannel.empty()) s.EngineChannel = "stable";
    if (s.Theme.empty()) s.Theme = "dark";
    // A choice outside its list (a newer version's, or a hand edit) reads as
    // its default; the file keeps it until the next save.
    const Settings d = DefaultSettings();
    if (!qualityValid(s.Quality)) s.Quality = d.Quality;
    if (!audioFormatValid(s.AudioFormat)) s.AudioFormat = d.AudioFormat;
    if (!subtitleLanguagesValid(s.SubtitleLanguages)) s.SubtitleLanguages = d.SubtitleLanguages;
    if (s.ParallelDownloads < 1 || s.ParallelDownloads > kMaxParallelDownloads)
        s.ParallelDownloads = d.ParallelDownloads;
    return s;
}

core::Result<> Service::Save(const Settings& settings) {
    std::lock_guard lock(mu_);
    return saveLocked(settings);
}

// The caller must hold mu_. Load calls this rather than Save because std::mutex cannot be locked
// twice by one thread.
core::Result<> Service::saveLocked(const Settings& settings) {
    if (auto r = platform::MkdirAll(platform::DirName(configFile_), 0755); !r) return r;
    return platform::WriteFile(configFile_, EncodeSettings(settings), 0644);
}

}  // namespace config
