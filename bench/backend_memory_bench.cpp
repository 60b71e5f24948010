// Resident memory of the back end without a window: the App built as main
// builds it, its start-up and first call done (idle), then after a download of
// 1 GiB through the fake tool as yt-dlp (targets: idle at most 25 MB, after the
// download at most 5 MB more).
//
// The fake tool prints what yt-dlp prints for such a download with one
// progress line per KiB (1,048,576 lines, about 45 MB of output): that output
// is all of a download that passes through the application; the file's own
// bytes are written by yt-dlp and never do. Events go to a platform that turns
// them into their JSON as the window's bridge does, then drops them.
//
//   build/linux/bin/backend_memory_bench [RUNS]   (RUNS downloads, default 3)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "bench_app.h"
#include "json/json.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

double MB(long kb) { return static_cast<double>(kb) * 1024 / 1e6; }

struct DroppingPlatform final : appcore::Platform {
    std::atomic<long> events{0};
    std::atomic<bool> final{false};
    std::atomic<std::size_t> bytes{0};
    void EmitEvent(std::string_view name, std::string payloadJSON) override {
        ++events;
        bytes += payloadJSON.size();
        if (name == "download:finished" || name == "download:failed") final = true;
    }
    core::Result<std::string> ChooseFolder(const std::string&, const std::string& start) override { return start; }
    void Quit() override {}
};

// yt-dlp's output for a video of 1 GiB, one progress line per KiB.
std::string GigabyteOutput(const std::string& dir) {
    constexpr long kSteps = 1L << 20;
    std::string s = "[info] clip: Downloading 1 format(s): 18\n[download] Destination: " + dir + "/clip.mp4\n";
    s.reserve(kSteps * 44);
    char line[96];
    for (long i = 1; i <= kSteps; ++i) {
        const int n = std::snprintf(line, sizeof line, "[progress]%5.1f%%;;;%7.2fMiB/s;;;%02ld:%02ld\n",
                                    100.0 * static_cast<double>(i) / kSteps, 40.0 + static_cast<double>(i % 97) / 10,
                                    (kSteps - i) / 40960 / 60, (kSteps - i) / 40960 % 60);
        s.append(line, static_cast<std::size_t>(n));
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    testsupport::TempDir root;
    const platform::Paths p = bench::AppPaths(root);
    const std::string recorded = root / "recorded.txt";
    {
        // Written out and freed before anything is measured.
        const std::string text = GigabyteOutput(p.DownloadsDir);
        (void)platform::WriteFile(recorded, text);
    }
    testsupport::InstallFakeTool(p.BinDir, testsupport::ToolFile("yt-dlp"),
                                 "when-arg --version\nstdout 2023.03.04\nexit 0\nend\nstdout-file " + recorded +
                                     "\nstdout [Merger] Merging formats into \"" + p.DownloadsDir +
                                     "/clip.mp4\"\nexit 0\n");
    testsupport::InstallFakeTool(p.BinDir, testsupport::ToolFile("ffmpeg"), "stdout ffmpeg version 5.1\n");

    DroppingPlatform platform;
    appcore::App app(appcore::Services{
        .paths = p,
        .engines = [](const platform::Paths& q) { return engine::Manager(q, engine::Sources{}); },
    });
    app.startup({}, platform);
    auto first = app.Call("GetInitialState", "[]");
    if (!first) {
        std::fprintf(stderr, "GetInitialState: %s\n", first.error().Text().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The peak from here on: writing the recorded output above is not the back end's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = StatusKB("VmRSS");
    std::printf("idle: VmRSS %.1f MB, VmHWM %.1f MB\n", MB(idle), MB(StatusKB("VmHWM")));

    const std::string request =
        json::Write(std::vector<download::Request>{{"https://media.example/clip", p.DownloadsDir, "video", "best", ""}},
                    json::Style::Compact);
    long after = idle;
    for (int i = 0; i < runs; ++i) {
        platform.final = false;
        platform.events = 0;
        platform.bytes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        auto id = app.Call("StartDownload", request);
        if (!id) {
            std::fprintf(stderr, "StartDownload: %s\n", id.error().Text().c_str());
            return 1;
        }
        while (!platform.final) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the job's task ends
        after = StatusKB("VmRSS");
        std::printf(
            "after download %d (%.1f s, %ld events, %zu bytes of JSON): VmRSS %.1f MB (%+.1f MB), VmHWM %.1f MB\n",
            i + 1, secs, platform.events.load(), platform.bytes.load(), MB(after), MB(after - idle),
            MB(StatusKB("VmHWM")));
    }
    std::printf("result: idle %.1f MB (target 25), after %d downloads %+.1f MB (target +5), peak %.1f MB\n", MB(idle),
                runs, MB(after - idle), MB(StatusKB("VmHWM")));
    return 0;
}
