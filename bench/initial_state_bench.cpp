// How long the page waits for its first answer.
//
//   InitialStateOverVersionQueries/fake  GetInitialState with both tools present
//   InitialStateOverVersionQueries/real  and no update check due, against the two
//                                        version queries (yt-dlp --version, then
//                                        ffmpeg -version) run alone, in turns, pair
//                                        by pair; the medians and the median of the
//                                        pairs' ratios (target: at most 1.1).
//                                        "fake" uses this build's fake tool, "real"
//                                        the system's yt-dlp and ffmpeg (skipped
//                                        when they are not on PATH).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "app/app.h"
#include "bench_app.h"
#include "engine/manager.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// An update check made a minute ago: none is due at start.
void InitialStateOverVersionQueries(benchmark::State& state, bool real) {
    testsupport::TempDir root;
    const platform::Paths p = bench::AppPaths(root);
    std::vector<std::string> searchPath;
    if (real) {
        searchPath = engine::systemSearchPath();
    } else {
        testsupport::InstallFakeTool(p.BinDir, testsupport::ToolFile("yt-dlp"), "stdout 2023.03.04\n");
        testsupport::InstallFakeTool(p.BinDir, testsupport::ToolFile("ffmpeg"),
                                     "stdout ffmpeg version 5.1.6 Copyright (c) 2000-2024\nstdout built with gcc\n");
    }
    appcore::App app(appcore::Services{
        .paths = p,
        .engines =
            [searchPath](const platform::Paths& q) { return engine::Manager(q, engine::Sources{}, {}, searchPath); },
    });
    engine::Manager engines(p, engine::Sources{}, {}, searchPath);
    const std::string yt = engines.FindExecutable("yt-dlp"), ff = engines.FindExecutable("ffmpeg");
    if (yt.empty() || ff.empty()) {
        state.SkipWithError("yt-dlp or ffmpeg not found");
        return;
    }

    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const int pairs = real ? 9 : 25;
    std::vector<double> alone, initial, ratio;
    for (auto _ : state) {
        for (int i = 0; i < pairs; ++i) {
            auto t0 = clock::now();
            const std::string v1 = engine::commandVersion(yt, "--version");
            const std::string v2 = engine::firstLine(engine::commandVersion(ff, "-version"));
            auto t1 = clock::now();
            auto s = app.GetInitialState();
            auto t2 = clock::now();
            if (!s || !s->Engine.Ready || !s->Update.CheckSkipped || s->Engine.YTDLPVersion != v1 ||
                s->Engine.FFmpegVersion != v2 || v1.empty() || v2.empty()) {
                state.SkipWithError(s ? "the initial state is not the expected one" : s.error().Text().c_str());
                return;
            }
            alone.push_back(ms(t1 - t0));
            initial.push_back(ms(t2 - t1));
            ratio.push_back(initial.back() / alone.back());
        }
    }
    state.counters["queries_ms"] = Median(alone);
    state.counters["initial_ms"] = Median(initial);
    state.counters["ratio"] = Median(ratio);
}
BENCHMARK_CAPTURE(InitialStateOverVersionQueries, fake, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(InitialStateOverVersionQueries, real, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
