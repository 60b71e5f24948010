// The updater's elevated copy: the same program, started through the shell's
// "runas" verb with the plan it was given.

#include "platform/process.h"
#include "updater/applier.h"

namespace updater {

core::Result<> relaunchElevated(const std::string& program, const std::string& planPath) {
    platform::ProcessOptions o;
    o.program = program;
    o.args = elevatedArguments(planPath);
    o.hidden = true;
    return platform::StartElevated(o);
}

}  // namespace updater
