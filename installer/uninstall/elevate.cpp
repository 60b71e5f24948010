// The elevated relaunch and the message boxes, with the texts Uninstall has
// always shown.

#include "platform/dialog.h"
#include "platform/process.h"
#include "uninstall/uninstall.h"

namespace uninstall {

int SystemDialogs::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    return platform::ShowMessageBox(title, text, flags);
}

core::Result<> relaunchElevated(std::string_view exePath) {
    platform::ProcessOptions o;
    o.program = std::string(exePath);
    o.args = {"--elevated"};
    o.hidden = false;  // the copy shows the same message boxes
    auto started = platform::StartElevated(o);
    if (started) return started;
    const core::Error& e = started.error();
    if (e.Is(platform::kElevationUnsupported))
        return core::Fail(core::Errorf("%s: bu sistemde yönetici olarak yeniden başlatma yok", exePath));
    // A declined prompt and a path that does not convert stay as they are.
    if (!e.Is(platform::kElevationRefused) || e.Is(std::errc::operation_canceled)) return started;
    return core::Fail(core::Error(core::Sprintf("runas %s: %s", exePath, e.Text()), e.Code()));
}

}  // namespace uninstall
