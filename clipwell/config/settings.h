#pragma once
// The user's preferences and the file that keeps them.

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace config {

// The keys of the download choices, shared by the settings and a download's
// request (download::Request), whose members carry the same names.
template <class S, class V>
void ChoiceFields(S& s, V& v) {
    v("preferCompatible", s.PreferCompatible);
    v("audioFormat", s.AudioFormat);
    v("subtitles", s.Subtitles);
    v("subtitleLanguages", s.SubtitleLanguages);
    v("autoSubtitles", s.AutoSubtitles);
    v("embedMetadata", s.EmbedMetadata);
}

struct Settings {
    std::string DownloadDirectory;
    std::string DownloadMode;   // "video" (MP4) or "audio" (MP3)
    std::string Quality;        // "best" or a height of kQualities: the highest video at or below it
    std::string EngineChannel;  // stored only
    std::string Theme;          // "light", "dark" or "ember"
    bool AutoPasteClipboard = true;
    // The choices a download takes when its request names none.
    bool PreferCompatible = false;        // H.264 video and AAC audio first, so every player plays the MP4
    std::string AudioFormat;              // one of kAudioFormats
    bool Subtitles = false;               // the languages below, embedded in a video
    std::string SubtitleLanguages;        // comma-separated codes (subtitleLanguagesValid)
    bool AutoSubtitles = false;           // the site's automatic captions too
    bool EmbedMetadata = false;           // cover, metadata and chapters in the file
    int ParallelDownloads = 1;            // how many downloads run at once, 1..kMaxParallelDownloads

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("downloadDirectory", s.DownloadDirectory);
        v("downloadMode", s.DownloadMode);
        v("quality", s.Quality);
        v("engineChannel", s.EngineChannel);
        v("theme", s.Theme);
        v("autoPasteClipboard", s.AutoPasteClipboard);
        ChoiceFields(s, v);
        v("parallelDownloads", s.ParallelDownloads);
    }

    bool operator==(const Settings&) const = default;
};

Settings DefaultSettings();

// The values a download's choices may take; the first is the default.
inline constexpr std::array<std::string_view, 7> kQualities = {"best", "2160", "1440", "1080", "720", "480", "360"};
inline constexpr std::array<std::string_view, 3> kAudioFormats = {"mp3", "m4a", "opus"};
inline constexpr std::string_view kDefaultSubtitleLanguages = "tr,en";
inline constexpr int kMaxParallelDownloads = 3;

bool qualityValid(std::string_view quality);
bool audioFormatValid(std::string_view format);
// Comma-separated language codes, each letters, digits, "-" and "_" and not
// starting with "-" (which yt-dlp reads as "all but"); white space around a
// code is allowed. "all" is a code like any other: yt-dlp takes it as every
// language. Nothing else reaches yt-dlp's command line.
bool subtitleLanguagesValid(std::string_view languages);
// The list as yt-dlp is given it: the codes without the white space.
std::string compactSubtitleLanguages(std::string_view languages);

// Reads and writes "settings.json". Nothing is kept in memory: every Load reads
// the file and every Save writes it whole. Saves (and loads) are serialised so
// two overlapping calls never mix their bytes or read a half-written file.
class Service {
public:
    explicit Service(std::string configFile) : configFile_(std::move(configFile)) {}

    core::Result<Settings> Load();
    core::Result<> Save(const Settings& settings);

    const std::string& ConfigFile() const { return configFile_; }

private:
    core::Result<> saveLocked(const Settings& settings);

    std::string configFile_;
    std::mutex mu_;
};

// The settings file's text for a record: two-space indentation, keys in record
// order, no final newline.
std::string EncodeSettings(const Settings& settings);

}  // namespace config
