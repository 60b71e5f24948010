#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// The value of an environment variable; empty when unset.
std::string Getenv(std::string_view name);
core::Result<> Setenv(std::string_view name, std::string_view value);
core::Result<> Unsetenv(std::string_view name);

// The user's home folder, if known (USERPROFILE on Windows, HOME elsewhere).
std::optional<std::string> HomeDir();
// The per-user cache folder, if known (%LocalAppData% on Windows,
// $XDG_CACHE_HOME or ~/.cache elsewhere).
std::optional<std::string> UserCacheDir();
// Full path of the running program.
core::Result<std::string> ExecutablePath();
// The program's arguments after its name, as UTF-8 (on Windows read from the
// UTF-16 command line, since argv is in the ANSI code page there).
std::vector<std::string> Arguments(int argc, char** argv);
// Sends standard output and standard error through unchanged (no CRLF translation).
void UseBinaryStdio();

// Id of the running process.
long CurrentProcessId();
// Whether a process with this id runs now. One that exists but may not be
// examined counts as running; ids of zero and below never run.
bool ProcessRunning(long pid);

}  // namespace platform
