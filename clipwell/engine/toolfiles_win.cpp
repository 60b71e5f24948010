// Windows: tools are ".exe" files, found only in the tool folder; both are
// downloaded when missing.

#include "engine/manager.h"

namespace engine {

std::string toolFileName(const std::string& name) { return withWindowsExtension(name); }

std::vector<std::string> systemSearchPath() { return {}; }

bool ffmpegFromSystem() { return false; }

}  // namespace engine
