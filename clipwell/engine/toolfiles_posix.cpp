// Linux and other POSIX systems: tools are plain file names, and what the
// system's package manager installed on PATH counts as well. yt-dlp and Deno
// are fetched as their releases' x86-64 Linux builds.

#include "engine/manager.h"
#include "platform/process.h"

namespace engine {

std::string toolFileName(const std::string& name) { return name; }

std::vector<std::string> systemSearchPath() { return platform::PathFolders(); }

// Debian and its kin package ffmpeg; there is no build of ours to fetch.
bool ffmpegFromSystem() { return true; }

// Not the zip application "yt-dlp": that one needs the machine's Python and
// may lack the challenge solver.
std::string ytdlpReleaseAsset() { return "yt-dlp_linux"; }

std::string jsRuntimeReleaseAsset() { return "deno-x86_64-unknown-linux-gnu.zip"; }

}  // namespace engine
