#include "uninstall/uninstall.h"

namespace uninstall {

// Only Windows has the elevation prompt; here a protected folder is a root one.
core::Result<> relaunchElevated(std::string_view exePath) {
    return core::Fail(core::Errorf("%s: bu sistemde yönetici olarak yeniden başlatma yok", exePath));
}

}  // namespace uninstall
