// Download and hashing throughput against the standard tools, in one run:
//   build/linux/bin/net_bench
// Each benchmark times ours and the reference on the same 256 MiB file and
// reports both rates and their ratio (ours / reference; 1.0 = as fast). The
// peak resident memory after each size shows whether it stays flat.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    double oursSec = 0, curlSec = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = m.downloadFile({}, "bench", server.URL("/file"), ours, crypto::Hex(*digest));
        auto t1 = Clock::now();
        if (!r) state.SkipWithError(r.error().Text().c_str());
        std::string cmd = "curl -s -o '" + theirs + "' '" + server.URL("/file") + "'";
        auto t2 = Clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
        auto t3 = Clock::now();
        oursSec += Seconds(t0, t1);
        curlSec += Seconds(t2, t3);
    }
    const double bytes = static_cast<double>(mib) * 1048576 * static_cast<double>(state.iterations());
    state.counters["ours_MiBps"] = bytes / oursSec / 1048576;
    state.counters["curl_MiBps"] = bytes / curlSec / 1048576;
    state.counters["ratio"] = curlSec / oursSec;
    state.counters["peak_rss_MiB"] = PeakRSSMiB();
    (void)platform::RemoveFile(ours);
    (void)platform::RemoveFile(theirs);
}
// Smaller first: the peak memory after the 256 MiB run should not exceed the 16 MiB one by much.
BENCHMARK(BM_DownloadVsCurl)->Arg(16)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
}
BENCHMARK(BM_SHA256VsSha256sum)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)platform::RemoveAll(WorkDir());
    return 0;
}
