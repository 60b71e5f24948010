#pragma once
// The installer window's state and behaviour, apart from the system window
// that shows it: clicks, the folder choice, the install task and the one-slot
// mailbox that carries its progress to the window thread, and painting
// (paint.cpp) onto a Canvas.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "setup/canvas.h"
#include "setup/engine.h"

namespace setup {

// Made on the install task, applied on the window thread.
struct installerUpdate {
    int stage = 0;
    int percent = 0;
    std::string status;
    std::string detail;     // empty keeps the current one
    bool finished = false;
    bool failed = false;    // read only when finished
    bool enableStart = false;
    std::string startText;  // empty keeps the label
    bool closeWindow = false;
    bool operator==(const installerUpdate&) const = default;
};

// What the window state asks of the system window.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual void invalidate() = 0;  // repaint the whole window
    virtual void destroy() = 0;
    virtual void minimize() = 0;
    virtual void notify() = 0;      // post the update message to the window thread
    virtual core::Result<std::string> browseFolder(const std::string& title) = 0;
};

// What the install task and the folder choice ask of the system.
struct InstallSystem {
    std::function<bool(std::string_view, const vlpackage::Manifest&)> needsElevation;
    std::function<core::Result<bool>()> isElevated;
    std::function<core::Result<>(std::string_view exe, const std::vector<std::string>& args)> runElevated;
    std::function<core::Result<>(std::string_view, const vlpackage::Manifest&)> validateRuntimeInstallDir;
    std::function<core::Result<std::vector<std::string>>(const ProgressFunc&, installContext)> performInstall;
    std::function<core::Result<>(std::string_view)> validateInstallDir;
    // This copy was started by elevation: it never starts another, also when
    // the system gave it no administrator rights.
    bool relaunched = false;
};
InstallSystem DefaultInstallSystem(bool relaunched = false);

// Starts exe elevated ("runas") with the arguments quoted for its command
// line; does not wait for it.
core::Result<> runElevated(std::string_view exe, const std::vector<std::string>& args);

inline constexpr std::string_view kReadyStatus = "Kurulum başlatılmaya hazır.";
inline constexpr std::string_view kReadyDetail =
    "Güvenli kurulum motoru paket bütünlüğünü doğruladı. Devam ettiğinizde dosyalar hedef klasöre kurulacak.";
inline constexpr std::string_view kMakerSite = "www.velantra.com";

class installerUI {
public:
    installerUI(installContext ctx, WindowOps& ops, InstallSystem sys);
    // Waits for the install task, if one runs.
    ~installerUI();
    installerUI(const installerUI&) = delete;
    installerUI& operator=(const installerUI&) = delete;

    // Window thread.
    void startInstall();
    void chooseInstallLocation();
    void setStatus(int s, int p, std::string text);
    void drainUpdates();
    void applyUpdate(const installerUpdate& u);
    // The close message (close box of the system, Alt+F4).
    void onClose();
    // A left button release at client coordinates; true when a hit area took it.
    bool onLeftButtonUp(int x, int y);
    // The title strip left of the two boxes, where a press drags the window.
    static bool inDragArea(int x, int y);

    // Install task.
    void runInstall();
    void postUpdate(installerUpdate u);
    void postFailed(std::string status, std::string detail);

    // The trimmed product name, or "Velantra Installer".
    std::string productName() const;
    bool installing() const { return started && !finished; }

    // Painting (the whole window, in order).
    void paint(Canvas& c) const;
    void paintTitleBar(Canvas& c) const;
    void paintStages(Canvas& c) const;
    void paintStatusBadge(Canvas& c) const;
    void paintProgress(Canvas& c) const;
    void paintButtons(Canvas& c) const;

    installContext ctx;
    int stage = 0;
    int percent = 0;
    std::string status{kReadyStatus};
    std::string detail{kReadyDetail};
    bool started = false;
    bool finished = false;
    bool failed = false;

private:
    WindowOps& ops_;
    InstallSystem sys_;
    std::mutex updateMu_;
    installerUpdate pendingUpdate_;
    bool hasUpdate_ = false;
    std::jthread task_;
};

// Shows the window for ctx until it closes (Windows: the painted window;
// elsewhere the same state driven from the terminal).
core::Result<> runInstallerUI(installContext ctx, bool relaunched = false);

// Painting helpers.
void drawButton(Canvas& c, Rect r, std::string_view label, bool enabled, Font f);
Color lighten(Color c);
std::string productInitials(std::string_view name);

}  // namespace setup
