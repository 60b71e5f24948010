// The updater's elevated copy: the same program, started through the shell's
// "runas" verb with the plan it was given.

#include "platform/env.h"
#include "platform/process.h"
#include "updater/applier.h"

namespace updater {

core::Result<> relaunchElevated(const std::string& planPath) {
    auto self = platform::ExecutablePath();
    if (!self) return core::Fail(self.error());
    platform::ProcessOptions o;
    o.program = *self;
    o.args = elevatedArguments(planPath);
    o.hidden = true;
    return platform::StartElevated(o);
}

}  // namespace updater
