#pragma once
// The uninstaller: reads the install record beside itself, asks, removes the
// shortcuts, the uninstall entry and the files that are still exactly as
// installed, and arranges for its own file and folder to go after it exits.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "vlpackage/package.h"

namespace uninstall {

// Message box flags and answers, as the system defines them.
inline constexpr unsigned kMbIconError = 16;   // MB_OK | MB_ICONERROR
inline constexpr unsigned kMbYesNoWarning = 52;  // MB_YESNO | MB_ICONWARNING
inline constexpr unsigned kMbInformation = 64;  // MB_OK | MB_ICONINFORMATION
inline constexpr int kIdYes = 6;

// The only way the uninstaller talks to the user.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows a message box and returns the button pressed.
    virtual int messageBox(const std::string& title, const std::string& text, unsigned flags) = 0;
};

// The system's message box (MessageBoxW on Windows; the terminal elsewhere).
class SystemDialogs final : public Dialogs {
public:
    int messageBox(const std::string& title, const std::string& text, unsigned flags) override;
};

// How the uninstaller gets administrator rights when its folder needs them
// (the rule setup uses).
struct Elevation {
    std::function<core::Result<bool>()> isElevated;
    // Starts the uninstaller at exePath again with administrator rights,
    // "--elevated" and this process's id, waits for it and gives its exit
    // code; a declined prompt is an error that Is(operation_canceled).
    std::function<core::Result<int>(std::string_view exePath)> relaunch;
    bool relaunched = false;  // this copy was started so: it never relaunches again
    // The process that started this copy and waits for it (0: none); the
    // clean-up waits for it too, as it runs the same file.
    long parentPid = 0;
};
Elevation SystemElevation(bool relaunched, long parentPid = 0);
core::Result<int> relaunchElevated(std::string_view exePath);

// Empty in production. Tests use it to make the delete of one installed file
// fail: it is asked with the file's recorded path before that file is
// deleted, and an error it returns stands for the delete's failure (a file in
// use, or access denied).
using RemoveFault = std::function<core::Result<>(std::string_view name)>;

// One run for the uninstaller at exePath. An error is a start-up failure, a
// declined elevation, or files that could not be removed (the uninstall
// entry then stays too). Files the user changed since installation are kept
// and listed, and the removal still completes.
core::Result<> run(Dialogs& ui, std::string_view exePath, const Elevation& elevation,
                   const RemoveFault& removeFault = {});
core::Result<> run(Dialogs& ui, std::string_view exePath);  // SystemElevation(false)
// The program: run, and on error the "Velantra Uninstaller" error box; the
// exit code. args: "--elevated" marks the copy started with administrator
// rights, "--parent PID" the copy that started it.
int main(Dialogs& ui, const std::vector<std::string>& args = {});

// Gives a note for each shortcut that could not be looked for (its folder
// variable unset).
std::vector<std::string> removeShortcuts(const vlpackage::Manifest& record);
void removeRegistry(const vlpackage::Manifest& record);
// What became of the record's files that are still there afterwards (files
// already gone do not count), each list in the record's order.
struct RemovedFiles {
    std::vector<std::string> failed;  // still as installed, but could not be deleted (or read)
    std::vector<std::string> kept;    // changed since installation, or recorded without a digest
};
RemovedFiles removeInstalledFiles(std::string_view installDir, const vlpackage::Manifest& record,
                                  const RemoveFault& removeFault = {});
bool fileMatchesHash(std::string_view path, std::string_view expected);
void removeRuntimeFiles(std::string_view installDir);
void removeEmptyParents(std::string_view start, std::string_view installDir);
// The script that deletes the uninstaller and its folder after this process
// (and parentPid, when not 0) ends.
std::string selfCleanupScript(long pid, std::string_view exePath, std::string_view installDir, long parentPid = 0);
// Started with the temporary folder as its working folder, so that it does
// not hold the install folder it removes.
void scheduleSelfCleanup(std::string_view exePath, std::string_view installDir, long parentPid = 0);
// Moves this process's working folder out of installDir when it is inside
// (started from Explorer it is the install folder, which then cannot go).
void leaveFolder(std::string_view installDir);

}  // namespace uninstall
