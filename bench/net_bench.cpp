// Download and hashing throughput against the standard tools, in one run:
//   build/linux/bin/net_bench
// Each benchmark times ours and the reference on the same file from the same
// loopback server and reports both rates and their ratio (reference time /
// our time: 1.0 = as fast, above 1 = faster). Every benchmark runs five times;
// the medians of the ratios are printed at the end. The peak resident memory
// after each size shows whether it stays flat.
//
// Our download is timed around Manager::downloadFile (connection, transfer,
// file writes, SHA-256 during the transfer, rename). curl is timed by its own
// clock (-w %{time_total}: resolving to the end of the transfer), which leaves
// out starting the process; its wall time including the start is reported
// beside it (curl_wall_MiBps, ratio_vs_curl_wall). Both write to a file that
// does not exist yet, and they take turns going first.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "engine/manager.h"
#include "platform/fs.h"
#include "support/httpserver.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string WorkDir() {
    static std::string dir = [] {
        auto d = platform::MakeTempDir("clipwell-bench-");
        return d ? *d : std::string("/tmp");
    }();
    return dir;
}

// A file of n MiB of varied bytes (made once per size).
std::string SourceFile(std::int64_t mib) {
    std::string path = platform::JoinPath({WorkDir(), "source-" + std::to_string(mib) + ".bin"});
    if (platform::Stat(path)) return path;
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::int64_t m = 0; m < mib; ++m) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u + m) >> 13);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path;
}

double PeakRSSMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Ratios of every run, by name, for the medians printed at the end.
std::map<std::string, std::vector<double>>& Ratios() {
    static std::map<std::string, std::vector<double>> ratios;
    return ratios;
}

// Runs curl into `out` and returns its own transfer time in seconds, or -1.
double RunCurl(const std::string& url, const std::string& out) {
    std::string cmd = "curl -s -S -o '" + out + "' -w '%{time_total}' '" + url + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    buf[n] = '\0';
    if (::pclose(p) != 0 || n == 0) return -1;
    return std::atof(buf);
}

void BM_DownloadVsCurl(benchmark::State& state) {
    const std::int64_t mib = state.range(0);
    const std::string src = SourceFile(mib);
    auto digest = crypto::FileSum256(src);
    testsupport::HttpServer server;
    server.ServeFile("/file", src);
    server.Start();
    platform::Paths paths;
    paths.BinDir = WorkDir();
    engine::Manager m(paths, {});
    const std::string ours = platform::JoinPath({WorkDir(), "ours.bin"});
    const std::string theirs = platform::JoinPath({WorkDir(), "curl.bin"});
    double oursSec = 0, curlSec = 0, curlWallSec = 0;
    bool curlFirst = false;
    for (auto _ : state) {
        state.PauseTiming();
        (void)platform::RemoveFile(ours);
        (void)platform::RemoveFile(theirs);
        state.ResumeTiming();
        auto runOurs = [&] {
            auto t0 = Clock::now();
            auto r = m.downloadFile({}, "bench", server.URL("/file"), ours, crypto::Hex(*digest));
            oursSec += Seconds(t0, Clock::now());
            if (!r) state.SkipWithError(r.error().Text().c_str());
        };
        auto runCurl = [&] {
            auto t0 = Clock::now();
            double own = RunCurl(server.URL("/file"), theirs);
            curlWallSec += Seconds(t0, Clock::now());
            if (own <= 0) state.SkipWithError("curl failed");
            curlSec += own;
        };
        if (curlFirst) {
            runCurl();
            runOurs();
        } else {
            runOurs();
            runCurl();
        }
        curlFirst = !curlFirst;
    }
    if (auto d = crypto::FileSum256(theirs); !d || *d != *digest) state.SkipWithError("curl's copy differs");
    const double bytes = static_cast<double>(mib) * 1048576 * static_cast<double>(state.iterations());
    state.counters["ours_MiBps"] = bytes / oursSec / 1048576;
    state.counters["curl_MiBps"] = bytes / curlSec / 1048576;
    state.counters["curl_wall_MiBps"] = bytes / curlWallSec / 1048576;
    state.counters["ratio"] = curlSec / oursSec;
    state.counters["ratio_vs_curl_wall"] = curlWallSec / oursSec;
    state.counters["peak_rss_MiB"] = PeakRSSMiB();
    Ratios()["download " + std::to_string(mib) + " MiB, ours vs curl"].push_back(curlSec / oursSec);
    (void)platform::RemoveFile(ours);
    (void)platform::RemoveFile(theirs);
}
// Smaller first: the peak memory after the 256 MiB run should not exceed the 16 MiB one by much.
BENCHMARK(BM_DownloadVsCurl)
    ->Arg(16)
    ->Iterations(10)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DownloadVsCurl)
    ->Arg(256)
    ->Iterations(2)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SHA256VsSha256sum(benchmark::State& state) {
    const std::int64_t mib = state.range(0);
    const std::string src = SourceFile(mib);
    double oursSec = 0, toolSec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto d = crypto::FileSum256(src);
        auto t1 = Clock::now();
        if (!d) state.SkipWithError(d.error().Text().c_str());
        std::string cmd = "sha256sum '" + src + "' > /dev/null";
        auto t2 = Clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum failed");
        auto t3 = Clock::now();
        oursSec += Seconds(t0, t1);
        toolSec += Seconds(t2, t3);
    }
    const double bytes = static_cast<double>(mib) * 1048576 * static_cast<double>(state.iterations());
    state.counters["ours_MiBps"] = bytes / oursSec / 1048576;
    state.counters["sha256sum_MiBps"] = bytes / toolSec / 1048576;
    state.counters["ratio"] = toolSec / oursSec;
    Ratios()["SHA-256 of " + std::to_string(mib) + " MiB, ours vs sha256sum"].push_back(toolSec / oursSec);
}
BENCHMARK(BM_SHA256VsSha256sum)
    ->Arg(256)
    ->Iterations(3)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Reference time / our time; at least 0.9 is the target for downloads.
    for (auto& [name, runs] : Ratios()) {
        std::sort(runs.begin(), runs.end());
        std::printf("ratio %s: %.2f (median of %zu runs, range %.2f-%.2f)\n", name.c_str(), runs[runs.size() / 2],
                    runs.size(), runs.front(), runs.back());
    }
    (void)platform::RemoveAll(WorkDir());
    return 0;
}
