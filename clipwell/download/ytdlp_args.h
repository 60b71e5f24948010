#pragma once
// How yt-dlp is run: its command lines and its environment, all in one place.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/time_range.h"
#include "engine/manager.h"

namespace download::detail {

// Keeps yt-dlp from reading option files (from its working folder, beside
// its program or in the user's profile) into our command line.
inline constexpr const char* kIgnoreConfig = "--ignore-config";
// What yt-dlp runs with besides our environment: on Windows Python writes
// into a pipe in the ANSI code page and drops what it cannot encode (titles
// and file names in other scripts), so its output is asked for in UTF-8.
inline const std::vector<std::pair<std::string, std::string>> kYTDLPEnvironment = {{"PYTHONIOENCODING", "utf-8"}};
// The web host of watch addresses built from bare video IDs.
inline constexpr const char* kWatchHost = "www.youtube.com";

// What one download asks for, every choice resolved and checked
// (requestChoices). The defaults give the arguments downloads had before
// there were choices.
struct Choices {
    bool Audio = false;             // sound only, else an MP4
    std::string Quality = "best";   // "best" or the highest video height wanted
    bool PreferCompatible = false;  // H.264 video and AAC audio first
    std::string AudioFormat = "mp3";
    bool Subtitles = false;
    bool AutoSubtitles = false;
    std::string SubtitleLanguages = "tr,en";  // compact, checked codes
    bool EmbedMetadata = false;
    std::optional<TimeRange> Range;
};

// The arguments of one download attempt; yt-dlp writes every file of it,
// intermediate ones included, into outputDir (the job's own folder).
std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& outputDir, const Choices& choices,
                                        const std::string& jsRuntimePath = {});
// A quality that is a height limit: a whole number of lines ("720"), not "best".
bool isHeightLimit(std::string_view quality);
// Where yt-dlp writes the height it chose when a height limit is asked: a
// folder inside the job's, so the file is never delivered with the download.
std::string chosenHeightFile(const std::string& outputDir);
// The note for the log when the height chosen (the last line yt-dlp wrote to
// chosenHeightFile) is above the limit asked, as when a video has nothing
// that low; nullopt when the limit was kept or nothing can be read.
std::optional<std::string> nearestQualityNote(std::string_view asked, std::string_view written);
// The arguments that list a playlist's entries as one JSON document.
std::vector<std::string> buildPlaylistArgs(const std::string& url);
// The runtime yt-dlp is told of: the status's path when it is usable, else "".
std::string usableJSRuntime(const engine::Status& status);
// A bare video ID becomes its watch address; anything else is only trimmed.
std::string normalizeDownloadURL(std::string_view url);

}  // namespace download::detail
