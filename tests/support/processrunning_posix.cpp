/*
 * Signal 0 only checks the pid; EPERM still means the process exists.
 */
#include <signal.h>

#include <cerrno>

#include "support/testsupport.h"

namespace testsupport {

bool ProcessRunning(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace testsupport
