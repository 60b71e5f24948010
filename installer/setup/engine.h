#pragma once
// The installation engine: checks the folder, refuses to overwrite files that
// belong to somebody else, copies the package with progress reports, leaves
// the install record, the per-user uninstall entry and the shortcuts, and may
// start the product.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io.h"
#include "vlpackage/package.h"

namespace setup {

using vlpackage::kRecordName;
inline constexpr std::string_view kUninstallKeyBase = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\)";

// What start-up hands to the window and the engine.
struct installContext {
    std::string exePath;
    std::string packageBytes;
    vlpackage::Manifest manifest;
    std::string installDir;  // made absolute once it has passed the checks
    bool autoStart = false;
};

// (stage 0..3, percent 0..100, status text)
using ProgressFunc = std::function<void(int stage, int percent, const std::string& status)>;

// What the engine asks of the system besides files and child processes.
struct EngineSystem {
    std::function<core::Result<bool>()> isElevated;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Empty in production. Tests use it to make the write of one file fail:
    // it is asked once for every file the installation writes (each package
    // file, then the install record), with the file's name below the install
    // folder, when half of that file's data has been written; an error it
    // returns ends that write there, as a full disk would.
    std::function<core::Result<>(std::string_view name)> writeFault;
};
EngineSystem DefaultEngineSystem();

// Whether the current process runs elevated (on Windows its token's
// elevation flag; elsewhere whether it runs as root).
core::Result<bool> isElevated();

bool needsElevation(std::string_view installDir, const vlpackage::Manifest& m);

// Registry key of the product's uninstall entry.
std::string uninstallKey(const vlpackage::Manifest& m);
// Shortcut locations derived from the product name; "" when USERPROFILE
// (APPDATA for the Start Menu) is unset or not an absolute path.
std::string desktopShortcutPath(const vlpackage::Manifest& m);
std::string startMenuFolder(const vlpackage::Manifest& m);
// The main program below the install folder.
std::string mainExePath(std::string_view installDir, const vlpackage::Manifest& m);

// "%s (%.1f / %.1f MB)" while an entry is being written.
std::string copyProgressLabel(std::string_view entryName, std::int64_t written, std::int64_t size);

// Copies reader into target through one 1 MiB buffer, calling onChunk with
// the count after every write.
core::Result<> writeFileFromReader(const std::string& target, core::Reader& reader,
                                   const std::function<void(std::size_t)>& onChunk, unsigned perm = 0644);

core::Result<> registerUninstall(std::string_view installDir, const vlpackage::Manifest& m);
core::Result<> createShortcut(std::string_view shortcutPath, std::string_view targetPath, std::string_view workingDir);
// Script text for the shortcut, with each value quoted for PowerShell.
std::string shortcutScript(std::string_view shortcutPath, std::string_view targetPath, std::string_view workingDir);
// Wraps a value in single quotes for PowerShell, doubling the quotes inside.
std::string psQuote(std::string_view value);
core::Result<> checkInstallConflicts(std::string_view installDir, const vlpackage::Manifest& m);
// Puts the install folder back as it was before a run that stopped half-way
// (killed, a power cut), from that run's journal; nothing to do without one.
core::Result<> recoverUnfinished(std::string_view installDir);

// What one installation changed below the install folder (engine.cpp).
class Undo;

class Engine {
public:
    explicit Engine(EngineSystem sys) : sys_(std::move(sys)) {}

    // Returns the warnings, or the error that stopped the installation.
    core::Result<std::vector<std::string>> performInstall(const ProgressFunc& progress, const installContext& ctx);
    core::Result<> validateRuntimeInstallDir(std::string_view installDir, const vlpackage::Manifest& m) const;
    // A failing copy puts back what was there before it (and so does the
    // next call, after a crash).
    core::Result<> extractPackage(std::string_view packageBytes, std::string_view installDir,
                                  const ProgressFunc& progress);

private:
    core::Result<> extract(std::string_view packageBytes, const std::string& installDir, const ProgressFunc& progress,
                           Undo& undo);
    // Writes one file of the installation; name is its path below the install folder.
    core::Result<> writeTracked(Undo& undo, std::string_view name, const std::string& target, core::Reader& reader,
                                std::uint64_t size, const std::function<void(std::size_t)>& onChunk,
                                unsigned perm) const;
    core::Result<> writeInstallRecord(Undo& undo, const std::string& path, const vlpackage::Manifest& m);

    EngineSystem sys_;
};

core::Result<std::vector<std::string>> performInstall(const ProgressFunc& progress, const installContext& ctx);
core::Result<> validateRuntimeInstallDir(std::string_view installDir, const vlpackage::Manifest& m);

}  // namespace setup
