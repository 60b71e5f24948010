#pragma once
// setup's start-up: reads and checks its own package, decides the install
// folder, and hands the install context to the window.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "setup/engine.h"

namespace setup {

inline constexpr std::string_view kInstallerTitle = "Velantra Installer";
inline constexpr unsigned kErrorBoxFlags = 16;  // MB_OK | MB_ICONERROR

// Everything before the window: the package at the end of exePath, its
// manifest, the install folder (the option's value, else the expanded
// default), checked by the location guard, and the auto-start flag.
core::Result<installContext> startupContext(std::string_view exePath, const std::vector<std::string>& args);

// The whole run: start-up, then the installer window until it closes
// ("--elevated" marks the copy started with administrator rights).
core::Result<> run(const std::vector<std::string>& args);

// run, then the error box and exit code 1 on failure, 0 otherwise.
int setupMain(const std::vector<std::string>& args);

}  // namespace setup
