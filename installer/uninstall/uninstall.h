#pragma once
// The uninstaller: reads the install record beside itself, asks, removes the
// shortcuts, the uninstall entry and the files that are still exactly as
// installed, and arranges for its own file and folder to go after it exits.

#include <string>
#include <string_view>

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

// One run for the uninstaller at exePath; an error is a start-up failure.
core::Result<> run(Dialogs& ui, std::string_view exePath);
// The program: run, and on error the "Velantra Uninstaller" error box; the exit code.
int main(Dialogs& ui);

void removeShortcuts(const vlpackage::Manifest& record);
void removeRegistry(const vlpackage::Manifest& record);
void removeInstalledFiles(std::string_view installDir, const vlpackage::Manifest& record);
bool fileMatchesHash(std::string_view path, std::string_view expected);
void removeRuntimeFiles(std::string_view installDir);
void removeEmptyParents(std::string_view start, std::string_view installDir);
// The script that deletes the uninstaller and its folder after this process ends.
std::string selfCleanupScript(long pid, std::string_view exePath, std::string_view installDir);
void scheduleSelfCleanup(std::string_view exePath, std::string_view installDir);

}  // namespace uninstall
