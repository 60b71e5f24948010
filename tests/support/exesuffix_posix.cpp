/*
 * Leaves program names unchanged, so callers can append the suffix everywhere.
 */
#include "support/testsupport.h"
namespace testsupport {
std::string ExeSuffix() { return ""; }
}  // namespace testsupport
