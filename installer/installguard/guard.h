#pragma once
// Decides whether a folder may receive an installation, and turns a path from
// the package into a target that cannot leave the install folder. Nothing is
// kept between calls: the environment is read afresh every time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"

namespace installguard {

// The path rules the guard works with: Windows rules on Windows (and in the
// tests that check them anywhere), POSIX rules for the native Linux build.
struct PathStyle {
    char separator;
    bool (*isAbs)(std::string_view);
    std::string (*clean)(std::string_view);
    std::string (*dir)(std::string_view);
    // The root of the path's volume ("C:\", "\\host\share\", "/"), or "".
    std::string (*volumeRoot)(std::string_view);
    std::optional<std::string> (*rel)(std::string_view base, std::string_view target);
    bool (*equal)(std::string_view, std::string_view);
    // A package path that names a place of its own rather than one below the
    // install folder.
    bool (*packageAbs)(std::string_view cleaned);
};
const PathStyle& WindowsStyle();
const PathStyle& PosixStyle();

// What the guard asks of the system; the real one by default.
struct System {
    const PathStyle* style = nullptr;
    std::function<std::string(std::string_view)> getenv;
    std::function<core::Result<std::string>(std::string_view)> abs;            // absolute, cleaned
    std::function<core::Result<platform::FileInfo>(std::string_view)> stat;
    std::function<core::Result<std::string>(std::string_view)> resolveLinks;
    // The form the system itself gives the path (full, without short names);
    // empty: the path as cleaned.
    std::function<core::Result<std::string>(std::string_view)> longFullPath;
};
System NativeSystem();

class Guard {
public:
    explicit Guard(System sys) : sys_(std::move(sys)) {}

    core::Result<> ValidateInstallDir(std::string_view dir) const;
    core::Result<std::string> SafeTarget(std::string_view installDir, std::string_view rel) const;
    core::Result<> ValidateTargetParent(std::string_view installDir, std::string_view target) const;

    bool samePath(std::string_view a, std::string_view b) const;
    bool sameOrInside(std::string_view path, std::string_view base) const;
    bool isVolumeRoot(std::string_view p) const;
    std::vector<std::string> blockedExactDirs() const;
    std::vector<std::string> blockedTrees() const;

    const PathStyle& style() const { return *sys_.style; }

    // The path as Windows reads it: absolute and cleaned, a local
    // administrative share ("\\localhost\C$\x") as its drive, trailing dots
    // and spaces of each name dropped, short names expanded. Empty when it
    // cannot be made absolute.
    std::optional<std::string> comparable(std::string_view p) const;

private:
    std::string comparableOrGiven(std::string_view p) const;
    bool windows() const { return sys_.style->separator == '\\'; }

    System sys_;
};

// The guard over the real environment and file system.
core::Result<> ValidateInstallDir(std::string_view dir);
core::Result<std::string> SafeTarget(std::string_view installDir, std::string_view rel);
core::Result<> ValidateTargetParent(std::string_view installDir, std::string_view target);
bool sameOrInside(std::string_view path, std::string_view base);
bool samePath(std::string_view a, std::string_view b);

}  // namespace installguard
