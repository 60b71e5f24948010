// Windows: tools are ".exe" files, found only in the tool folder; all three
// are downloaded when missing.

#include "engine/manager.h"

namespace engine {

std::string toolFileName(const std::string& name) { return withWindowsExtension(name); }

std::vector<std::string> systemSearchPath() { return {}; }

bool ffmpegFromSystem() { return false; }

std::string ytdlpReleaseAsset() { return "yt-dlp.exe"; }

std::string jsRuntimeReleaseAsset() { return "deno-x86_64-pc-windows-msvc.zip"; }

}  // namespace engine
