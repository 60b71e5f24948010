#pragma once
// Finds yt-dlp and ffmpeg in the tool folder, reads their versions and tells
// whether downloads can run. Only the tool folder is searched: never PATH, never
// the working directory.

#include <chrono>
#include <string>

#include "config/paths.h"

namespace engine {

struct Status {
    std::string YTDLPPath;
    std::string YTDLPVersion;
    std::string FFmpegPath;
    std::string FFmpegVersion;
    std::string EngineDir;
    bool Ready = false;
    std::string Message;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("ytDlpPath", s.YTDLPPath);
        v("ytDlpVersion", s.YTDLPVersion);
        v("ffmpegPath", s.FFmpegPath);
        v("ffmpegVersion", s.FFmpegVersion);
        v("engineDir", s.EngineDir);
        v("ready", s.Ready);
        v("message", s.Message);
    }
};

// How long a version query may run before the tool is killed.
inline constexpr std::chrono::seconds kVersionQueryLimit{5};

class Manager {
public:
    explicit Manager(platform::Paths paths) : paths_(std::move(paths)) {}

    // Absolute path of the tool's executable in the tool folder, or "".
    std::string FindExecutable(const std::string& name) const;
    // Looks for both tools and asks each for its version; nothing is cached.
    engine::Status Status() const;

    const platform::Paths& Paths() const { return paths_; }

private:
    platform::Paths paths_;
};

Manager NewManager(const platform::Paths& paths);

// name with ".exe" appended unless its last element already has an extension.
std::string withWindowsExtension(const std::string& name);
// True for an existing entry that is not a folder.
bool fileExists(const std::string& path);
// Runs the tool with one argument (hidden, output and errors together, killed
// after the limit) and gives its trimmed output; "" on any failure.
std::string commandVersion(const std::string& path, const std::string& arg,
                           std::chrono::milliseconds limit = kVersionQueryLimit);
// The first line of text, trimmed; "" for blank text.
std::string firstLine(const std::string& text);
// text without leading and trailing white space.
std::string trimSpace(std::string_view text);

}  // namespace engine
