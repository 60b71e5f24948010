#pragma once
// How yt-dlp is run: its command lines and its environment, all in one place.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The arguments of one download attempt; yt-dlp writes every file of it,
// intermediate ones included, into outputDir (the job's own folder).
std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& outputDir, const std::string& mode,
                                        const std::string& quality, const std::string& title,
                                        const std::string& jsRuntimePath = {});
// The arguments that list a playlist's entries as one JSON document.
std::vector<std::string> buildPlaylistArgs(const std::string& url);
// The runtime yt-dlp is told of: the status's path when it is usable, else "".
std::string usableJSRuntime(const engine::Status& status);
// A bare video ID becomes its watch address; anything else is only trimmed.
std::string normalizeDownloadURL(std::string_view url);

}  // namespace download::detail
