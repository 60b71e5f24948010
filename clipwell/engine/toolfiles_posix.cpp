// Linux and other POSIX systems: tools are plain file names, and what the
// system's package manager installed on PATH counts as well.

#include "engine/manager.h"
#include "platform/process.h"

namespace engine {

std::string toolFileName(const std::string& name) { return name; }

std::vector<std::string> systemSearchPath() { return platform::PathFolders(); }

// Debian and its kin package ffmpeg; there is no build of ours to fetch.
bool ffmpegFromSystem() { return true; }

}  // namespace engine
