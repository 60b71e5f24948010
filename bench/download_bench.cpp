// How fast yt-dlp's output turns into progress events.
//
//   ParseRecordedOutput  1,000,000 recorded progress lines through the line
//                        reader and progress state, in pipe-sized chunks, to a
//                        sink that only counts (target: 1,000,000 lines/s);
//                        events are paced as in the product.
//   FakeToolAlone        the fake tool printing the same lines into pipes
//                        that are read and dropped.
//   JobThroughPipes      a whole job (engine check, run, events) with that
//                        fake tool as yt-dlp (target: within 1.1x of FakeToolAlone).
//   JobOverToolAlone     the two above in turns, pair by pair, so that a change
//                        in the machine's load hits both alike: the medians and
//                        the median of the pairs' ratios (the figure to quote).
//   StartToFirstLine     how soon a download gets going: from StartDownload to
//                        the tool's first output line reaching the service,
//                        against the tool's own start-up (started directly, to
//                        its first line on the pipe), in turns; the median of the
//                        pairs' ratios (target: 1.1 at most). The fake tool by
//                        default; with --debian-ytdlp, Debian's /usr/bin/yt-dlp
//                        (and ffmpeg) as the application finds them on PATH.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "download/runner.h"
#include "download/service.h"
#include "download/ytdlp_args.h"
#include "engine/manager.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"

namespace {

constexpr int kLines = 1'000'000;

// Output as yt-dlp prints it: the percentage climbs through each download
// and starts again with the next one.
const std::string& Recorded() {
    static const std::string text = [] {
        std::string s;
        s.reserve(static_cast<std::size_t>(kLines) * 48);
        char line[96];
        for (int i = 0; i < kLines; ++i) {
            double pct = (i % 2000) / 20.0;
            int n = std::snprintf(line, sizeof line, "[progress]%5.1f%%;;;%7.2fKiB/s;;;00:%02d\n", pct,
                                  100.0 + (i % 977), i % 60);
            s.append(line, static_cast<std::size_t>(n));
        }
        return s;
    }();
    return text;
}

// The job's percentage after Recorded(): its last line reads "100.0%" in a third or later download.
constexpr double kFinalPercent = 95;

// The percentage of a progress event's JSON, read without a parser: the
// sinks run on the job's thread, inside what is measured.
double Percent(std::string_view payload) {
    const auto at = payload.find("\"percent\":");
    return at == std::string_view::npos ? 0 : std::strtod(payload.data() + at + 10, nullptr);
}

class Counter : public download::EventSink {
public:
    void Emit(std::string_view name, std::string payload) override {
        count.fetch_add(1, std::memory_order_relaxed);
        if (name == download::kEventProgress) last.store(Percent(payload));
        if (name == download::kEventFinished || name == download::kEventFailed) {
            std::lock_guard lock(mu);
            final = true;
            cv.notify_all();
        }
    }
    void WaitFinal() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return final; });
        final = false;
    }
    std::atomic<long long> count{0};
    std::atomic<double> last{0};
    std::mutex mu;
    std::condition_variable cv;
    bool final = false;
};

void ParseRecordedOutput(benchmark::State& state) {
    const std::string& text = Recorded();
    auto sink = std::make_shared<Counter>();
    download::detail::Runner runner{sink, download::sleepFor, {}};
    long long lines = 0, events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::stop_source cancel;
        runner.Remove("job-bench");
        runner.Register("job-bench", "video", cancel);
        download::detail::Runner::Stream stream{runner, "job-bench"};
        sink->count = 0;
        state.ResumeTiming();
        for (std::size_t i = 0; i < text.size(); i += 65536) {
            stream.Feed(std::string_view(text).substr(i, 65536));
        }
        stream.End();
        runner.Flush("job-bench");
        lines += kLines;
        events += sink->count;
        if (sink->last != kFinalPercent) state.SkipWithError("the last state went missing");
    }
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(ParseRecordedOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct ToolFolder {
    ToolFolder() {
        recorded = dir / "recorded.txt";
        (void)platform::WriteFile(recorded, Recorded());
        testsupport::InstallFakeTool(
            dir.Path(), testsupport::ToolFile("yt-dlp"),
            "when-arg --version\nstdout 2023.03.04\nexit 0\nend\nstdout-file " + recorded + "\nexit 0\n");
        testsupport::InstallFakeTool(dir.Path(), testsupport::ToolFile("ffmpeg"), "exit 0\n");
        platform::Paths p;
        p.BinDir = dir.Path();
        paths = p;
    }
    testsupport::TempDir dir, out;
    std::string recorded;
    platform::Paths paths;
};

void FakeToolAlone(benchmark::State& state) {
    ToolFolder tools;
    platform::ProcessOptions o;
    o.program = tools.dir / testsupport::ToolFile("yt-dlp");
    o.args = {"https://media.example/v"};
    o.onStdout = [](std::string_view) {};
    o.onStderr = [](std::string_view) {};
    for (auto _ : state) {
        auto r = platform::RunProcess(o);
        if (!r || !r->Succeeded()) state.SkipWithError("fake tool failed");
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(FakeToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void JobThroughPipes(benchmark::State& state) {
    ToolFolder tools;
    engine::Manager engines{tools.paths};
    auto sink = std::make_shared<Counter>();
    download::Service svc{engines, sink};
    long long events = 0;
    for (auto _ : state) {
        sink->count = 0;
        sink->last = 0;
        auto id = svc.Start({}, {"https://media.example/v", tools.out.Path(), "video", "", ""});
        if (!id) {
            state.SkipWithError(id.error().Text().c_str());
            break;
        }
        sink->WaitFinal();
        svc.Wait();
        events += sink->count;
        if (sink->last != kFinalPercent) state.SkipWithError("the last state went missing");
    }
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(JobThroughPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void JobOverToolAlone(benchmark::State& state) {
    constexpr int kPairs = 15;
    ToolFolder tools;
    engine::Manager engines{tools.paths};
    auto sink = std::make_shared<Counter>();
    download::Service svc{engines, sink};
    platform::ProcessOptions o;
    o.program = tools.dir / testsupport::ToolFile("yt-dlp");
    o.args = {"https://media.example/v"};
    o.onStdout = [](std::string_view) {};
    o.onStderr = [](std::string_view) {};
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // CPU time of this process (its threads reading the pipes), in ms.
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    std::vector<double> alone, job, ratio, aloneCPU, jobCPU;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            const double c0 = cpu();
            auto t0 = clock::now();
            auto r = platform::RunProcess(o);
            auto t1 = clock::now();
            const double c1 = cpu();
            if (!r || !r->Succeeded()) {
                state.SkipWithError("fake tool failed");
                return;
            }
            sink->last = 0;
            auto id = svc.Start({}, {"https://media.example/v", tools.out.Path(), "video", "", ""});
            if (!id) {
                state.SkipWithError(id.error().Text().c_str());
                return;
            }
            sink->WaitFinal();
            svc.Wait();
            auto t2 = clock::now();
            const double c2 = cpu();
            if (sink->last != kFinalPercent) state.SkipWithError("the last state went missing");
            aloneCPU.push_back(c1 - c0);
            jobCPU.push_back(c2 - c1);
            alone.push_back(ms(t1 - t0));
            job.push_back(ms(t2 - t1));
            ratio.push_back(job.back() / alone.back());
        }
    }
    state.counters["alone_ms"] = Median(alone);
    state.counters["job_ms"] = Median(job);
    state.counters["ratio"] = Median(ratio);
    state.counters["alone_cpu_ms"] = Median(aloneCPU);
    state.counters["job_cpu_ms"] = Median(jobCPU);
}
BENCHMARK(JobOverToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

bool useDebianYtDlp = false;

// Tells when the first event that an output line of the tool caused arrives.
class FirstLine : public download::EventSink {
public:
    void Emit(std::string_view name, std::string payload) override {
        const auto now = std::chrono::steady_clock::now();
        const bool fromOutput =
            name == download::kEventLog || (name == download::kEventProgress && Percent(payload) > 0);
        std::lock_guard lock(mu);
        if (fromOutput && !seen) {
            seen = true;
            at = now;
        }
        if (name == download::kEventFinished || name == download::kEventFailed) final = true;
        cv.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mu);
        seen = final = false;
    }
    // False when the tool ended without a line.
    bool WaitSeen() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return seen || final; });
        return seen;
    }
    void WaitFinal() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return final; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool seen = false, final = false;
    std::chrono::steady_clock::time_point at;
};

void StartToFirstLine(benchmark::State& state) {
    // Debian's yt-dlp takes a second or more to start: fewer pairs.
    const int kPairs = useDebianYtDlp ? 7 : 15;
    using clock = std::chrono::steady_clock;
    testsupport::TempDir bin, out;
    // Debian's yt-dlp prints "[generic] Extracting URL: <link>" first; a link
    // holding "ERROR" makes that line an event of the service ("download:log").
    // Nothing listens on port 9: the tool is stopped after its first line anyway.
    std::string url = "http://127.0.0.1:9/ERROR-first-line.mp4";
    if (!useDebianYtDlp) {
        testsupport::InstallFakeTool(bin.Path(), testsupport::ToolFile("yt-dlp"),
                                     "when-arg --version\nstdout 2023.03.04\nexit 0\nend\n"
                                     "stdout [progress]  1.0%;;;1.00KiB/s;;;00:10\nsleep 60000\nexit 0\n");
        // A real ffmpeg answers its version query, and only an answer is kept:
        // one that printed nothing would be asked again before every download.
        testsupport::InstallFakeTool(bin.Path(), testsupport::ToolFile("ffmpeg"),
                                     "when-arg -version\nstdout ffmpeg version 5.1\nend\nexit 0\n");
    }
    platform::Paths paths;
    paths.BinDir = bin.Path();
    // With an empty tool folder the application finds Debian's tools on PATH.
    engine::Manager engines = useDebianYtDlp ? engine::NewManager(paths) : engine::Manager(paths);
    const engine::Status status = engines.Status();
    if (!status.Ready) {
        state.SkipWithError(status.Message.c_str());
        return;
    }
    auto sink = std::make_shared<FirstLine>();
    download::Service svc{engines, sink};

    platform::ProcessOptions o;
    o.program = status.YTDLPPath;
    o.args = download::detail::buildYTDLPArgs(status.FFmpegPath, url, out.Path(), download::detail::Choices{},
                                              download::detail::usableJSRuntime(status));
    o.workingDir = out.Path();
    o.env = download::detail::kYTDLPEnvironment;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> alone, ours, ratio;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            // The tool alone: started, and stopped at its first output.
            std::stop_source stop;
            std::optional<clock::time_point> firstOut;
            o.stop = stop.get_token();
            o.onStdout = [&](std::string_view) {
                if (!firstOut) firstOut = clock::now();
                stop.request_stop();
            };
            const auto t0 = clock::now();
            auto r = platform::RunProcess(o);
            if (!r || !firstOut) {
                state.SkipWithError("the tool printed nothing");
                return;
            }
            alone.push_back(ms(*firstOut - t0));

            sink->Reset();
            const auto t1 = clock::now();
            auto id = svc.Start({}, {url, out.Path(), "video", "", ""});
            if (!id) {
                state.SkipWithError(id.error().Text().c_str());
                return;
            }
            const bool seen = sink->WaitSeen();
            (void)svc.Cancel(*id);
            sink->WaitFinal();
            svc.Wait();
            if (!seen) {
                state.SkipWithError("the job saw no output line");
                return;
            }
            ours.push_back(ms(sink->at - t1));
            ratio.push_back(ours.back() / alone.back());
        }
    }
    state.counters["alone_ms"] = Median(alone);
    state.counters["ours_ms"] = Median(ours);
    state.counters["ratio"] = Median(ratio);
}
BENCHMARK(StartToFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Google Benchmark's flags, and --debian-ytdlp for StartToFirstLine.
int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--debian-ytdlp") {
            useDebianYtDlp = true;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
