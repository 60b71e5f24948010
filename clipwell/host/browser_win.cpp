#include "host/browser.h"

namespace host {

void BlockStopSignals() {}

// The HTTP server library we use is built for Linux only.
core::Result<> Serve(appcore::App&, std::string_view, InstanceOwner*) {
    return core::Fail("tarayıcı modu yalnızca Linux sürümünde var");
}

}  // namespace host
