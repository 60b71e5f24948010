#pragma once
// The user's preferences and the file that keeps them.

#include <mutex>
#include <string>

#include "core/error.h"

namespace config {

struct Settings {
    std::string DownloadDirectory;
    std::string DownloadMode;   // "video" (MP4) or "audio" (MP3)
    std::string Quality;        // sent along with each download request
    std::string EngineChannel;  // stored only
    std::string Theme;          // "light", "dark" or "ember"
    bool AutoPasteClipboard = true;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("downloadDirectory", s.DownloadDirectory);
        v("downloadMode", s.DownloadMode);
        v("quality", s.Quality);
        v("engineChannel", s.EngineChannel);
        v("theme", s.Theme);
        v("autoPasteClipboard", s.AutoPasteClipboard);
    }

    bool operator==(const Settings&) const = default;
};

Settings DefaultSettings();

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
