// Velantra Clipwell: builds the application and shows it in its window, or,
// with --serve [ADDRESS:PORT], serves it to a web browser. Links given on the
// command line join the download list.
//
// One copy owns the user's data folder. A later launch without --serve hands
// its command line to that copy, window or server, and ends. A --serve launch
// while another copy owns the folder starts anyway, as the user asked for a
// server beside it: its download list (and the items' work folders) lives in a
// temporary folder for as long as it runs, so nothing of the owner's list file
// is ever overwritten; settings and tools are shared as before.
//
// Built with CLIPWELL_PACKAGE_MANAGED (the program a distribution's package
// installs), it never updates itself: the package manager does.

#include <cstdio>
#include <optional>
#include <string>

#include "app/app.h"
#include "config/relocate.h"
#include "host/browser.h"
#include "host/host.h"
#include "host/instance.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

#ifdef CLIPWELL_PACKAGE_MANAGED
constexpr bool kPackageManaged = true;
#else
constexpr bool kPackageManaged = false;
#endif

// The one-time move never stops the start: what stayed behind is said on
// standard error, and the program goes on with what it has at the new place.
void PrintMove(const platform::MoveReport& report) {
    for (const std::string& kept : report.kept) {
        std::fprintf(stderr, "Note: %s stays where it was: the new folder has its own copy\n", kept.c_str());
    }
    for (const core::Error& failed : report.failed) {
        std::fprintf(stderr, "Error: cannot move to the new folders (the old file stays): %s\n", failed.Text().c_str());
    }
}

void PrintRefused(const std::string& refused) {
    if (!refused.empty()) std::fprintf(stderr, "Eklenemeyen bağlantılar:\n%s", refused.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseBinaryStdio();
    const auto args = platform::Arguments(argc, argv);
    auto line = host::ParseCommandLine(args);
    if (!line) {
        std::fprintf(stderr, "Error: %s\n", line.error().Text().c_str());
        return 2;
    }
    if (line->serve) host::BlockStopSignals();
    auto paths = platform::NewPaths("Velantra", "Clipwell", kPackageManaged);
    auto claim = host::ClaimInstance(paths.DataDir, args, /*handOff=*/!line->serve);
    if (!claim) {
        std::fprintf(stderr, "Error: cannot reach the running copy: %s\n", claim.error().Text().c_str());
        return 1;
    }
    if (const std::optional<std::string>& answer = claim->handedOff; answer.has_value()) {
        // The running copy has the links (and comes to the front).
        PrintRefused(answer.value());
        return answer.value().empty() ? 0 : 1;
    }
    // Only the copy that owns the data folder moves the old files, before
    // anything reads them; a copy that hands off or serves beside it does not.
    if (claim->owner) PrintMove(platform::MoveFromOldPlace(paths));
    std::string separateDataDir;
    if (!claim->owner) {
        auto dir = platform::MakeTempDir("clipwell-serve-");
        if (!dir) {
            std::fprintf(stderr, "Error: %s\n", dir.error().Text().c_str());
            return 1;
        }
        separateDataDir = *dir;
        paths.DataDir = separateDataDir;
        std::fprintf(stderr,
                     "Not: Velantra Clipwell bu kullanıcı için zaten açık. Bu sunucunun indirme listesi yalnızca "
                     "sunucu çalıştığı sürece tutulur.\n");
    }
    auto app = std::make_unique<appcore::App>(appcore::Services{.paths = paths, .packageManaged = kPackageManaged});
    if (claim->owner) {
        if (auto resumed = app->ResumeInterruptedUpdate(); !resumed) {
            // The application still opens: an update that cannot go on is no reason to refuse it.
            std::fprintf(stderr, "Error: cannot finish the interrupted update: %s\n", resumed.error().Text().c_str());
        } else if (*resumed) {
            return 0;
        }
    }
    PrintRefused(host::AddLinks(*app, line->links));
    // The host ends the application's downloads and disconnects it before its
    // bridge goes; the App itself outlives the host.
    auto r = line->serve ? host::Serve(*app, line->address, claim->owner.get())
                         : host::Run(*app, host::Options{.instance = claim->owner.get()});
    app.reset();
    if (!separateDataDir.empty()) (void)platform::RemoveAll(separateDataDir);  // a leftover is only clutter in temp
    if (!r) {
        std::fprintf(stderr, "Error: %s\n", r.error().Text().c_str());
        return 1;
    }
    return 0;
}
