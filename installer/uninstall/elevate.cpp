// The elevated relaunch and the message boxes, with the texts Uninstall has
// always shown.

#include <string>

#include "platform/dialog.h"
#include "platform/env.h"
#include "platform/process.h"
#include "uninstall/runas.h"
#include "uninstall/uninstall.h"

namespace uninstall {

int SystemDialogs::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    return platform::ShowMessageBox(title, text, flags);
}

core::Result<int> relaunchElevated(std::string_view exePath) {
    platform::ProcessOptions o;
    o.program = std::string(exePath);
    o.args = {"--elevated", "--parent", std::to_string(platform::CurrentProcessId())};
    o.hidden = false;  // the copy shows the same message boxes
    auto exitCode = StartElevatedAndWait(o);
    if (exitCode) return exitCode;
    const core::Error& e = exitCode.error();
    if (e.Is(platform::kElevationUnsupported))
        return core::Fail(core::Errorf("%s: bu sistemde yönetici olarak yeniden başlatma yok", exePath));
    // A declined prompt and a path that does not convert stay as they are.
    if (!e.Is(platform::kElevationRefused) || e.Is(std::errc::operation_canceled)) return exitCode;
    return core::Fail(core::Error(core::Sprintf("runas %s: %s", exePath, e.Text()), e.Code()));
}

}  // namespace uninstall
