#pragma once
// The application's folders under a temporary root, as the benchmarks that
// build the whole back end use them: tools in bin, and an update check made a
// minute ago, so that no start-up check goes to the network.

#include <ctime>
#include <string>

#include "config/paths.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace bench {

inline std::string RecentUpdateState() {
    std::time_t t = std::time(nullptr) - 60;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(R"({"lastCheckedAt": ")") + when + R"(", "lastKnownLatestVersion": "1.0.1"})";
}

inline platform::Paths AppPaths(const testsupport::TempDir& root) {
    platform::Paths p;
    p.Company = "Velantra";
    p.Product = "Clipwell";
    p.AppDir = root / "app";
    p.DataDir = root / "data";
    p.BinDir = root / "bin";
    p.LogDir = root / "data/logs";
    p.ConfigDir = root / "data/config";
    p.ConfigFile = root / "data/config/settings.json";
    p.DownloadsDir = root / "downloads";
    (void)platform::MkdirAll(p.BinDir);
    (void)platform::MkdirAll(p.ConfigDir);
    (void)platform::MkdirAll(p.DownloadsDir);
    (void)platform::WriteFile(p.ConfigDir + "/update-state.json", RecentUpdateState());
    return p;
}

}  // namespace bench
