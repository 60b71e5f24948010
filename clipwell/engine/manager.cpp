#include "engine/manager.h"


#include "platform/fs.h"
#include "platform/process.h"

namespace engine {

Manager NewManager(const platform::Paths& paths) { return Manager(paths, DefaultSources(), {}, systemSearchPath()); }

std::string withWindowsExtension(const std::string& name) {
    for (std::size_t i = name.size(); i > 0; --i) {
        char c = name[i - 1];
        if (c == '.') return name;
        if (c == '/' || c == '\\') break;
    }
    return name + ".exe";
}

bool fileExists(const std::string& path) {
    auto st = platform::Stat(path);
    return st && !st->isDir;
}

std::string trimSpace(std::string_view text) {
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string firstLine(const std::string& text) {
    std::string t = trimSpace(text);
    if (t.empty()) return {};
    return trimSpace(std::string_view(t).substr(0, t.find('\n')));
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
    if (!r || !r->Succeeded()) return {};
    return trimSpace(output);
}

std::string Manager::FindExecutable(const std::string& name) const {
    const std::string file = toolFileName(name);
    std::vector<std::string> candidates{platform::JoinPath({paths_.BinDir, file})};
    for (const auto& dir : searchPath_) candidates.push_back(platform::JoinPath({dir, file}));
    for (const auto& candidate : candidates) {
        auto abs = platform::AbsPath(candidate);
        if (!abs) continue;
        if (fileExists(*abs)) return *abs;
    }
    return {};
}

Status Manager::Status() const {
    engine::Status s;
    s.YTDLPPath = FindExecutable("yt-dlp");
    s.FFmpegPath = FindExecutable("ffmpeg");
    if (!s.YTDLPPath.empty()) s.YTDLPVersion = commandVersion(s.YTDLPPath, "--version");
    if (!s.FFmpegPath.empty()) s.FFmpegVersion = firstLine(commandVersion(s.FFmpegPath, "-version"));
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
    s.Ready = yt && ff;
    s.EngineDir = paths_.BinDir;
    return s;
}

}  // namespace engine
