// Velantra Clipwell: builds the application and shows it in its window.

#include <cstdio>

#include "app/app.h"
#include "host/host.h"
#include "platform/env.h"

int main() {
    platform::UseBinaryStdio();
    auto app = appcore::NewApp();
    if (auto r = host::Run(*app, host::Options{}); !r) {
        std::fprintf(stderr, "Error: %s\n", r.error().Text().c_str());
        return 1;
    }
    return 0;
}
