// The development build has no painted window: the same window state is driven
// from the terminal, so an installation can be tried end to end on Linux.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "setup/startup.h"
#include "setup/ui.h"

namespace setup {

namespace {

// notify is called from the install task, so the counter has a lock. dirty and closed are set on
// the thread that runs the loop below, through startInstall and drainUpdates, and need none.
class TerminalWindow final : public WindowOps {
public:
    void invalidate() override { dirty = true; }
    void destroy() override { closed = true; }
    void minimize() override {}
    void notify() override {
        {
            std::lock_guard lock(mu_);
            // Counting keeps a post that arrives before wait begins, which a bare signal would
            // lose.
            ++posted_;
        }
        cv_.notify_one();
    }
    core::Result<std::string> browseFolder(const std::string&) override {
        return core::Fail("klasör seçimi bu sürümde yok: --install-dir kullanın");
    }
    // Waits for the next posted update.
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return posted_ > 0; });
        // Back to zero rather than one less: the mailbox holds one update, so one drain covers all
        // posts so far.
        posted_ = 0;
    }

    bool dirty = false;
    bool closed = false;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int posted_ = 0;
};

}  // namespace

core::Result<> runInstallerUI(installContext ctx, bool relaunched) {
    // Declared before ui, so it is destroyed after it and still exists while ui's destructor waits
    // for the task.
    TerminalWindow win;
    installerUI ui(std::move(ctx), win, DefaultInstallSystem(relaunched));
    std::fprintf(stderr, "%s Kurulum\nKurulum konumu: %s\n%s\n", ui.productName().c_str(), ui.ctx.installDir.c_str(),
                 ui.status.c_str());
    if (!ui.ctx.autoStart) {
        std::fprintf(stderr, "Kurulsun mu? (e/h) ");
        std::string answer;
        // End of input counts as a no, and declining is a success, not an error.
        if (!std::getline(std::cin, answer) || (answer != "e" && answer != "E")) return {};
    }
    ui.startInstall();
    std::string shown;
    while (!win.closed && !ui.finished) {
        win.wait();
        ui.drainUpdates();
        // A new percentage under the same status text prints nothing.
        if (ui.status != shown) {
            shown = ui.status;
            std::fprintf(stderr, "[%3d%%] %s\n", ui.percent, shown.c_str());
        }
    }
    if (ui.finished) std::fprintf(stderr, "%s\n", ui.detail.c_str());
    return {};
}

}  // namespace setup
