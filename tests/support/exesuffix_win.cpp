/*
 * Turns a name such as updater into updater.exe.
 */
#include "support/testsupport.h"
namespace testsupport {
std::string ExeSuffix() { return ".exe"; }
}  // namespace testsupport
