/*
 * Makes links with the POSIX calls; a symbolic link needs no folder flag here, so both symbolic
 * kinds take the same branch.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/installfixture.h"

namespace installtest {

core::Result<> MakeLink(LinkKind kind, const std::string& target, const std::string& link) {
    const int r =
        kind == LinkKind::HardLink ? ::link(target.c_str(), link.c_str()) : ::symlink(target.c_str(), link.c_str());
    if (r != 0) return core::Fail("link " + link + ": " + std::strerror(errno));
    return {};
}

}  // namespace installtest
