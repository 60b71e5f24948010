/*
 * Run starts nothing and returns the same failure for every call.
 */
#include "host/host.h"

namespace host {

core::Result<> Run(appcore::App&, const Options&) {
    return core::Fail("WebView2 penceresi bu sürümde henüz yok");
}

}  // namespace host
