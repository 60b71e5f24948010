// Velantra Clipwell: builds the application and shows it in its window, or,
// with --serve [ADDRESS:PORT], serves it to a web browser.

#include <cstdio>
#include <string>

#include "app/app.h"
#include "host/browser.h"
#include "host/host.h"
#include "platform/env.h"

int main(int argc, char** argv) {
    platform::UseBinaryStdio();
    const auto args = platform::Arguments(argc, argv);
    bool serve = false;
    std::string address;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--serve") {
            serve = true;
            if (i + 1 < args.size() && !args[i + 1].starts_with("-")) address = args[++i];
        } else if (a.starts_with("--serve=")) {
            serve = true;
            address = a.substr(8);
        } else {
            std::fprintf(stderr, "Error: unknown argument: %s (usage: VelantraClipwell [--serve [ADDRESS:PORT]])\n",
                         a.c_str());
            return 2;
        }
    }
    if (serve) host::BlockStopSignals();
    auto app = appcore::NewApp();
    if (auto resumed = app->ResumeInterruptedUpdate(); !resumed) {
        // The application still opens: an update that cannot go on is no reason to refuse it.
        std::fprintf(stderr, "Error: cannot finish the interrupted update: %s\n", resumed.error().Text().c_str());
    } else if (*resumed) {
        return 0;
    }
    // The host ends the application's downloads and disconnects it before its
    // bridge goes; the App itself outlives the host.
    auto r = serve ? host::Serve(*app, address) : host::Run(*app, host::Options{});
    if (!r) {
        std::fprintf(stderr, "Error: %s\n", r.error().Text().c_str());
        return 1;
    }
    return 0;
}
