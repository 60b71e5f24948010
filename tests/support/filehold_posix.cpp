/*
 * Ignores the path and holds nothing, so handle_ stays null.
 */
#include "support/filehold.h"

namespace updatertest {
FileHold::FileHold(const std::string&) {}
FileHold::~FileHold() = default;
bool FileHold::Held() const { return false; }
}  // namespace updatertest
