#pragma once
// Starting a program with administrator rights and waiting for it: the
// uninstaller's copy that does the removal.

#include "core/error.h"
#include "platform/process.h"

namespace uninstall {

// Starts options.program through the shell's "runas" verb (which asks the
// user), waits for it and gives its exit code. Errors as platform::StartElevated
// gives them: tagged kElevationRefused with the system's message (a declined
// prompt Is(operation_canceled)), or kElevationUnsupported outside Windows.
core::Result<int> StartElevatedAndWait(const platform::ProcessOptions& options);

}  // namespace uninstall
