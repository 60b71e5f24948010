/*
 * Carries an installation from the clicks to the closing text, with the work on a task thread and
 * the visible state on the window thread. startInstall starts runInstall, which settles elevation,
 * checks the folder and calls the engine. Its reports go through postUpdate into one slot guarded
 * by updateMu_, and notify prompts the window thread to call drainUpdates, which applies them.
 * Apart from the slot the task reads ctx, which must stay unchanged once started is set. System
 * and window calls go through InstallSystem and WindowOps, so both can be replaced.
 */
#include "setup/ui.h"

#include <algorithm>

#include "core/text.h"
#include "installguard/guard.h"
#include "platform/process.h"
#include "setup/cmdline.h"

namespace setup {

namespace {

// Both ends of each range are inside: kMinimiseBox takes x from 824 to 864, and 865 to 867 belong
// to neither box before kCloseBox begins at 868.
struct HitArea {
    int x1, x2, y1, y2;
    bool contains(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};
constexpr HitArea kMinimiseBox{824, 864, 8, 38};
constexpr HitArea kCloseBox{868, 908, 8, 38};
constexpr HitArea kFolderButton{736, 828, 279, 313};
constexpr HitArea kCancelButton{648, 748, 512, 548};
constexpr HitArea kStartButton{768, 868, 512, 548};

}  // namespace

core::Result<> runElevated(std::string_view exe, const std::vector<std::string>& args) {
    platform::ProcessOptions o;
    o.program = std::string(exe);
    o.args = args;
    o.hidden = false;
    auto started = platform::StartElevated(o);
    if (started) return started;
    const core::Error& e = started.error();
    // No prompt here, or the shell gave no reason: the text alone.
    if (e.Is(platform::kElevationUnsupported) || (e.Is(platform::kElevationRefused) && !e.Code()))
        return core::Fail("yönetici yetkisi istenemedi");
    // Wrapping with %w keeps the cause, so a caller can still test the error with Is.
    return core::Fail(core::Errorf("yönetici yetkisi istenemedi: %w", e));
}

InstallSystem DefaultInstallSystem(bool relaunched) {
    InstallSystem s;
    s.relaunched = relaunched;
    s.needsElevation = [](std::string_view dir, const vlpackage::Manifest& m) { return needsElevation(dir, m); };
    s.isElevated = [] { return isElevated(); };
    s.runElevated = [](std::string_view exe, const std::vector<std::string>& args) { return runElevated(exe, args); };
    s.validateRuntimeInstallDir = [](std::string_view dir, const vlpackage::Manifest& m) {
        return validateRuntimeInstallDir(dir, m);
    };
    s.performInstall = [](const ProgressFunc& p, const installContext& ctx) { return performInstall(p, ctx); };
    s.validateInstallDir = [](std::string_view dir) { return installguard::ValidateInstallDir(dir); };
    return s;
}

installerUI::installerUI(installContext c, WindowOps& ops, InstallSystem sys)
    : ctx(std::move(c)), ops_(ops), sys_(std::move(sys)) {}

// The task uses this object and ops_, so it has to end first. runInstall takes no stop request, so
// the wait lasts until the run is over, and the window behind ops_ must outlive this object.
installerUI::~installerUI() {
    if (task_.joinable()) task_.join();
}

std::string installerUI::productName() const {
    std::string name(core::TrimSpace(ctx.manifest.Product.Name));
    return name.empty() ? "Velantra Installer" : name;
}

void installerUI::setStatus(int s, int p, std::string text) {
    stage = s;
    // Keeps the bar in range whatever the engine reports: 140 becomes 100 and -5 becomes 0.
    percent = std::clamp(p, 0, 100);
    status = std::move(text);
    ops_.invalidate();
}

void installerUI::startInstall() {
    if (started && finished) {  // "Kapat" after a run
        ops_.destroy();
        return;
    }
    // A second start during a run must not reach the assignment to task_ below, which would begin
    // another installation.
    if (started) return;
    // Set before the thread exists, so chooseInstallLocation is already locked out when the task
    // reads the folder.
    started = true;
    failed = false;
    setStatus(0, 1, "Kurulum başlıyor...");
    // The context's folder no longer changes once a run has started, so the
    // task reads it without a lock.
    task_ = std::jthread([this] { runInstall(); });
}

// Runs on the task thread and changes the window's state only by posting. Each way out posts one
// closing update first (failure, hand-off or success), because the window has no other sign that
// the run is over.
void installerUI::runInstall() {
    if (sys_.needsElevation(ctx.installDir, ctx.manifest)) {
        auto elevated = sys_.isElevated();
        if (!elevated) {
            postFailed("Kurulum konumu uygun değil.", "Yönetici yetkisi kontrol edilemedi: " + elevated.error().Text());
            return;
        }
        if (!*elevated && sys_.relaunched) {
            // Where the system starts the elevated copy without the rights,
            // another copy would do the same, and so on.
            postFailed("Yönetici yetkisi alınamadı.",
                       "Yönetici olarak başlatılan kurulum yönetici yetkisi almadı; yeniden başlatılmayacak.");
            return;
        }
        if (!*elevated) {
            // The new copy starts from its arguments alone, so the chosen folder is passed on.
            // kElevatedOption marks it as relaunched, and the check above then keeps it from
            // starting a third copy.
            auto r = sys_.runElevated(ctx.exePath, {std::string(kInstallDirOption), ctx.installDir,
                                                    std::string(kAutoStartOption), std::string(kElevatedOption)});
            if (!r) {
                postFailed("Yönetici yetkisi alınamadı.", r.error().Text());
            } else {
                installerUpdate handOff;
                // The hand-off leaves finished false: this window just closes, and the other copy
                // does the installing.
                handOff.closeWindow = true;
                postUpdate(std::move(handOff));
            }
            return;
        }
    }
    // Reached when no elevation is needed or this process already has it, so the check runs in the
    // process that will do the installing.
    if (auto ok = sys_.validateRuntimeInstallDir(ctx.installDir, ctx.manifest); !ok) {
        postFailed("Kurulum konumu uygun değil.", ok.error().Text());
        return;
    }
    auto warnings = sys_.performInstall(
        [this](int s, int p, const std::string& text) {
            // detail stays empty and finished false, so a progress report changes the stage, the
            // percentage and the status line but leaves the longer text alone.
            installerUpdate u;
            u.stage = s;
            u.percent = p;
            u.status = text;
            postUpdate(std::move(u));
        },
        ctx);
    if (!warnings) {
        postFailed("Kurulum tamamlanamadı.", warnings.error().Text());
        return;
    }
    std::string summary = productName() + " başarıyla kuruldu.\r\n\r\nHedef klasör:\r\n" + ctx.installDir;
    if (!warnings->empty()) {
        summary += "\r\n\r\nUyarılar:\r\n- ";
        // The first dash is already in the heading, so the separator goes before later entries
        // only: A and B give "- A", a line break, "- B".
        for (std::size_t i = 0; i < warnings->size(); ++i) {
            if (i > 0) summary += "\r\n- ";
            summary += (*warnings)[i];
        }
    }
    installerUpdate done;
    done.stage = 3;
    done.percent = 100;
    done.status = "Kurulum tamamlandı.";
    done.detail = std::move(summary);
    done.finished = true;
    done.enableStart = true;
    done.startText = "Kapat";
    postUpdate(std::move(done));
}

// Replaces an update that has not been read yet: if 5 and 6 are posted before a drain, only 6 is
// seen. The closing update survives because the run posts nothing after it. notify is called
// outside the lock, so the woken thread does not run into it.
void installerUI::postUpdate(installerUpdate u) {
    {
        std::lock_guard lock(updateMu_);
        pendingUpdate_ = std::move(u);
        hasUpdate_ = true;
    }
    ops_.notify();
}

// stage and percent keep their zeros, so a run that fails at 90 percent drops the bar back to 0.
void installerUI::postFailed(std::string s, std::string d) {
    installerUpdate u;
    u.status = std::move(s);
    u.detail = std::move(d);
    u.finished = true;
    u.failed = true;
    u.enableStart = true;
    u.startText = "Kapat";
    postUpdate(std::move(u));
}

// Copies the slot under the lock and applies it afterwards, so the task can post while the window
// is updated. Several notifications may stand for one update; the later ones find hasUpdate_ false
// and change nothing.
void installerUI::drainUpdates() {
    installerUpdate u;
    bool had = false;
    {
        std::lock_guard lock(updateMu_);
        if (hasUpdate_) u = pendingUpdate_;
        had = hasUpdate_;
        hasUpdate_ = false;
    }
    if (had) applyUpdate(u);
}

void installerUI::applyUpdate(const installerUpdate& u) {
    // A closing update is taken alone: its other fields are ignored.
    if (u.closeWindow) {
        ops_.destroy();
        return;
    }
    if (!u.detail.empty()) detail = u.detail;
    if (u.finished) {
        finished = true;
        failed = u.failed;
    }
    // Comes last, because it asks for the repaint, which should show the new detail and the
    // finished state too.
    setStatus(u.stage, u.percent, u.status);
}

void installerUI::chooseInstallLocation() {
    if (started) return;
    auto picked = ops_.browseFolder("Kurulum klasörünü seçin");
    if (!picked || core::IsBlank(*picked)) return;
    // A refused folder is reported but not stored: ctx.installDir keeps the earlier choice, and a
    // start still installs there.
    if (auto ok = sys_.validateInstallDir(*picked); !ok) {
        failed = true;
        detail = ok.error().Text();
        setStatus(0, 0, "Seçilen konum uygun değil.");
        return;
    }
    failed = false;
    ctx.installDir = *picked;
    detail =
        "Güvenli kurulum motoru paket bütünlüğünü doğruladı. Devam ettiğinizde dosyalar seçilen klasöre kurulacak.";
    setStatus(0, 0, "Kurulum konumu güncellendi.");
}

void installerUI::onClose() {
    if (installing()) return;
    ops_.destroy();
}

// Ends at x 823, one pixel before kMinimiseBox, so a press on that box never counts as a drag.
bool installerUI::inDragArea(int x, int y) { return x >= 0 && x <= 823 && y >= 0 && y <= 44; }

// A hit area takes the click even when its button has no effect at the moment, so true does not
// mean that something happened.
bool installerUI::onLeftButtonUp(int x, int y) {
    if (kMinimiseBox.contains(x, y)) {
        ops_.minimize();
        return true;
    }
    if (kCloseBox.contains(x, y)) {
        onClose();
        return true;
    }
    if (kFolderButton.contains(x, y)) {
        if (!started) chooseInstallLocation();
        return true;
    }
    if (kCancelButton.contains(x, y)) {
        if (!started || finished) ops_.destroy();
        return true;
    }
    if (kStartButton.contains(x, y)) {
        // Once a run has finished, startInstall closes the window instead of installing again.
        if (!started || finished) startInstall();
        return true;
    }
    return false;
}

}  // namespace setup
