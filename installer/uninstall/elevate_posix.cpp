/*
 * Without a "runas" verb here, the request fails with the kElevationUnsupported tag that
 * relaunchElevated checks.
 */
#include "uninstall/runas.h"

namespace uninstall {

core::Result<int> StartElevatedAndWait(const platform::ProcessOptions&) {
    return core::Fail(
        core::Error("yönetici yetkisi bu sistemde istenemiyor").Tag(std::string(platform::kElevationUnsupported)));
}

}  // namespace uninstall
