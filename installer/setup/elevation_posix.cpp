#include <unistd.h>

#include "setup/engine.h"

namespace setup {

// Outside Windows "elevated" means running as root.
core::Result<bool> isElevated() { return ::geteuid() == 0; }

}  // namespace setup
