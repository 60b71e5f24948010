#include "config/settings.h"

#include "config/paths.h"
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
    return s;
}

std::string EncodeSettings(const Settings& settings) { return json::Write(settings, json::Style::Pretty); }

core::Result<Settings> Service::Load() {
    std::lock_guard lock(mu_);
    Settings s = DefaultSettings();
    auto data = platform::ReadFile(configFile_);
    if (!data) {
        if (data.error().Is(std::errc::no_such_file_or_directory)) {
            if (auto r = saveLocked(s); !r) return core::Fail(r.error());
            return s;
        }
        return core::Fail(data.error());
    }
    if (auto r = json::Read(*data, s); !r) return core::Fail(r.error());

    if (s.DownloadDirectory.empty()) s.DownloadDirectory = platform::defaultDownloadsDir();
    if (s.DownloadMode.empty()) s.DownloadMode = "video";
    if (s.Quality.empty()) s.Quality = "best";
    if (s.EngineChannel.empty()) s.EngineChannel = "stable";
    if (s.Theme.empty()) s.Theme = "dark";
    return s;
}

core::Result<> Service::Save(const Settings& settings) {
    std::lock_guard lock(mu_);
    return saveLocked(settings);
}

core::Result<> Service::saveLocked(const Settings& settings) {
    if (auto r = platform::MkdirAll(platform::DirName(configFile_), 0755); !r) return r;
    return platform::WriteFile(configFile_, EncodeSettings(settings), 0644);
}

}  // namespace config
