// What the download list costs, with the fake tool as yt-dlp (the first
// through the page's method table). Prints its figures and exits with 1 when
// one is over its limit.
//
//   ParallelOverSlowestAlone  three downloads of 2, 3 and 4 MB from the
//                             loopback server, paced at 2 MB/s each, with
//                             "parallelDownloads" 3: all three at once against
//                             the slowest of them alone, in turns, round by
//                             round; the median of the rounds' ratios
//                             (limit: 1.1).
//   ListWritesOnLongDownload  a download printing 1,000,000 progress lines as
//                             an item of two lists on the same tools: one
//                             writes its file (at every change of state and
//                             at most every 2 s for progress), the other lives
//                             in memory only; pair by pair, taking turns at
//                             going first. The writes are counted as they
//                             land (inotify: the file renamed into place) and
//                             timed on their own with a full history (500
//                             items): their count times that time over the
//                             item's median time is the checked figure
//                             (limit: 2 %). The pairs' times are printed
//                             beside it; on a busy machine they differ by
//                             more than the writes cost, either way.

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/app.h"
#include "bench_app.h"
#include "download/download_list.h"
#include "download/list_store.h"
#include "download/service.h"
#include "engine/manager.h"
#include "json/json.h"
#include "platform/fs.h"
#include "support/httpserver.h"
#include "support/testsupport.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<std::string> overLimit;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Check(benchmark::State& state, const char* name, double ratio, double limit) {
    state.counters["ratio"] = ratio;
    state.counters["limit"] = limit;
    if (ratio > limit) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: ratio %.3f over its limit %.2f", name, ratio, limit);
        overLimit.emplace_back(text);
    }
}

// The page: which items have ended, and a wait for them.
struct Page final : appcore::Platform {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> ended;
    std::set<std::string> failed;

    void EmitEvent(std::string_view name, std::string payload) override {
        if (name != "download:item") return;
        auto item = json::Value::parse(payload, nullptr, false);
        if (!item.is_object()) return;
        const std::string state = item.value("state", "");
        if (state != "finished" && state != "failed" && state != "cancelled") return;
        std::lock_guard l(mu);
        ended.insert(item.value("id", ""));
        if (state != "finished") failed.insert(item.value("id", ""));
        cv.notify_all();
    }
    core::Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::string(); }
    void Quit() override {}
    // False when one of them did not finish.
    bool Wait(const std::vector<std::string>& ids) {
        std::unique_lock l(mu);
        cv.wait(l, [&] {
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return ended.contains(id); });
        });
        return std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return failed.contains(id); });
    }
};

// An application on temporary folders whose yt-dlp is the fake tool.
struct ListApp {
    testsupport::TempDir root;
    platform::Paths paths = bench::AppPaths(root);
    Page page;
    std::unique_ptr<appcore::App> app;

    void Open(int parallel) {
        testsupport::InstallFakeTool(paths.BinDir, testsupport::ToolFile("ffmpeg"),
                                     "when-arg -version\nstdout ffmpeg version 5.1\nend\nexit 0\n");
        app = std::make_unique<appcore::App>(appcore::Services{
            .paths = paths,
            .engines = [](const platform::Paths& q) { return engine::Manager(q, engine::Sources{}); },
        });
        app->startup({}, page);
        auto state = app->Call("GetInitialState", "[]");
        json::Value settings = json::Value::parse(state.value_or("{}"))["settings"];
        settings["parallelDownloads"] = parallel;
        (void)app->Call("SaveSettings", "[" + settings.dump() + "]");  // a failed save shows in the checks below
    }
    ~ListApp() {
        if (app) app->shutdown();
    }
    core::Result<std::string> Add(const std::string& url) {
        json::Value req = {{"url", url}, {"downloadDirectory", paths.DownloadsDir}, {"mode", "video"}};
        auto id = app->Call("StartDownload", "[" + req.dump() + "]");
        if (!id) return id;
        return json::Value::parse(*id).get<std::string>();
    }
    // The list and the delivered files go between rounds.
    void Clear() {
        (void)app->Call("ClearFinished", "[]");
        for (const auto& name : platform::ListDir(paths.DownloadsDir).value_or(std::vector<std::string>{}))
            (void)platform::RemoveFile(platform::JoinPath({paths.DownloadsDir, name}));
    }
};

void ParallelOverSlowestAlone(benchmark::State& state) {
    constexpr int kRounds = 5;
    testsupport::HttpServer server;
    const std::size_t sizes[] = {2000000, 3000000, 4000000};
    std::vector<std::string> urls;
    std::string script = "when-arg --version\nstdout 2023.03.04\nexit 0\nend\n";
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/clip" + std::to_string(i);
        auto f = server.ServeRanged(path, std::string(sizes[i], static_cast<char>('a' + i)));
        f->BytesPerSecond = 2000000;
        urls.push_back(server.URL(path));
        script += "when-arg " + urls.back() + "\nfetch " + urls.back() + " clip" + std::to_string(i) +
                  ".mp4 65536\nexit 0\nend\n";
    }
    server.Start();
    ListApp la;
    testsupport::InstallFakeTool(la.paths.BinDir, testsupport::ToolFile("yt-dlp"), script + "exit 1\n");
    la.Open(3);
    std::vector<double> slowest, together, ratio;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double worst = 0;
            for (const auto& url : urls) {
                const auto t0 = clock_type::now();
                auto id = la.Add(url);
                if (!id || !la.page.Wait({*id})) {
                    state.SkipWithError(id ? "a download failed" : id.error().Text().c_str());
                    return;
                }
                worst = std::max(worst, Ms(clock_type::now() - t0));
            }
            la.Clear();
            const auto t0 = clock_type::now();
            std::vector<std::string> ids;
            for (const auto& url : urls) {
                auto id = la.Add(url);
                if (!id) {
                    state.SkipWithError(id.error().Text().c_str());
                    return;
                }
                ids.push_back(*id);
            }
            if (!la.page.Wait(ids)) {
                state.SkipWithError("a download failed");
                return;
            }
            const double all = Ms(clock_type::now() - t0);
            la.Clear();
            slowest.push_back(worst);
            together.push_back(all);
            ratio.push_back(all / worst);
        }
    }
    state.counters["slowest_alone_ms"] = Median(slowest);
    state.counters["three_at_once_ms"] = Median(together);
    Check(state, "ParallelOverSlowestAlone", Median(ratio), 1.1);
}
BENCHMARK(ParallelOverSlowestAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Counts the list file's writes: each lands as a rename onto downloads.json.
class WriteCounter {
public:
    explicit WriteCounter(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) (void)inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;
    bool Ok() const { return fd_ >= 0; }
    // The writes since the last call.
    int Take() {
        int n = 0;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const auto got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) return n;
            for (char* p = buf; p < buf + got;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len > 0 && std::string_view(e->name) == "downloads.json") ++n;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int fd_;
};

// Tells when a list's item has ended.
class ItemEnd : public download::EventSink {
public:
    void Emit(std::string_view name, std::string payload) override {
        if (name != download::kEventItem) return;
        auto item = json::Value::parse(payload, nullptr, false);
        if (!item.is_object()) return;
        const std::string state = item.value("state", "");
        if (state != "finished" && state != "failed" && state != "cancelled") return;
        std::lock_guard lock(mu);
        done = true;
        ok = state == "finished";
        cv.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
        done = false;
        return ok;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
};

// One list on its own download service: with its file, or in memory only.
struct BenchList {
    BenchList(engine::Manager& engines, std::string file, std::string jobsDir)
        : service(engines, sink),
          list(service, download::ListOptions{.file = std::move(file), .jobsDir = std::move(jobsDir)}) {}
    // The item's time (ms), or a negative number when it did not finish.
    double Run(const download::Request& req) {
        const auto t0 = clock_type::now();
        auto id = list.Add({}, req);
        if (!id || !sink->Wait()) return -1;
        const double ms = Ms(clock_type::now() - t0);
        list.ClearFinished();
        return ms;
    }
    std::shared_ptr<ItemEnd> sink = std::make_shared<ItemEnd>();
    download::Service service;
    download::List list;
};

void ListWritesOnLongDownload(benchmark::State& state) {
    constexpr int kPairs = 21;
    constexpr int kLines = 1'000'000;
    testsupport::TempDir root;
    const platform::Paths paths = bench::AppPaths(root);
    // 1,000,000 progress lines as yt-dlp prints them.
    const std::string recorded = root / "recorded.txt";
    {
        std::string s;
        s.reserve(static_cast<std::size_t>(kLines) * 48);
        char line[96];
        for (int i = 0; i < kLines; ++i) {
            const int n = std::snprintf(line, sizeof line, "[progress]%5.1f%%;;;%7.2fKiB/s;;;00:%02d\n",
                                        (i % 1000) / 10.0, 100.0 + (i % 977), i % 60);
            s.append(line, static_cast<std::size_t>(n));
        }
        (void)platform::WriteFile(recorded, s);
    }
    testsupport::InstallFakeTool(
        paths.BinDir, testsupport::ToolFile("yt-dlp"),
        "when-arg --version\nstdout 2023.03.04\nexit 0\nend\nstdout-file " + recorded + "\nexit 0\n");
    testsupport::InstallFakeTool(paths.BinDir, testsupport::ToolFile("ffmpeg"),
                                 "when-arg -version\nstdout ffmpeg version 5.1\nend\nexit 0\n");
    engine::Manager engines(paths, engine::Sources{});
    const std::string file = platform::JoinPath({paths.DataDir, "downloads.json"});
    BenchList written(engines, file, platform::JoinPath({paths.DataDir, "jobs"}));
    BenchList inMemory(engines, "", platform::JoinPath({paths.DataDir, "jobs-in-memory"}));
    WriteCounter counter(paths.DataDir);
    if (!counter.Ok()) {
        state.SkipWithError("inotify is not available");
        return;
    }
    const download::Request req{"https://media.example/v", paths.DownloadsDir, "video", "", ""};
    std::vector<double> withWrites, without, ratio, writes;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            // Turn by turn which goes first, so that neither always follows the other.
            (void)counter.Take();
            double a, b;
            if (i % 2 == 0) {
                a = written.Run(req);
                writes.push_back(counter.Take());
                b = inMemory.Run(req);
            } else {
                b = inMemory.Run(req);
                (void)counter.Take();
                a = written.Run(req);
                writes.push_back(counter.Take());
            }
            if (a < 0 || b < 0) {
                state.SkipWithError("an item did not finish");
                return;
            }
            withWrites.push_back(a);
            without.push_back(b);
            ratio.push_back(a / b);
        }
    }
    // One write as the list makes it, timed with the longest list it keeps:
    // the whole history.
    std::vector<download::Item> history(500);
    for (std::size_t i = 0; i < history.size(); ++i) {
        auto& item = history[i];
        item.ID = "job-" + std::to_string(1'700'000'000'000'000'000 + i);
        item.URL = "https://media.example/watch?v=" + std::to_string(i);
        item.Title = "Bir videonun oldukça uzun başlığı " + std::to_string(i);
        item.Req = req;
        item.State = "finished";
        item.Percent = 100;
        item.File = platform::JoinPath({paths.DownloadsDir, item.Title + ".mp4"});
        item.Size = 123'456'789;
        item.AddedAt = 1'700'000'000'000 + static_cast<std::int64_t>(i);
        item.FinishedAt = item.AddedAt + 60'000;
    }
    const std::string timed = platform::JoinPath({paths.DataDir, "timed.json"});
    std::vector<double> writeMs;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = clock_type::now();
        if (!download::WriteListFile(timed, history)) {
            state.SkipWithError("the list file could not be written");
            return;
        }
        writeMs.push_back(Ms(clock_type::now() - t0));
    }
    const double share = Median(writes) * Median(writeMs) / Median(withWrites);
    state.counters["with_file_ms"] = Median(withWrites);
    state.counters["in_memory_ms"] = Median(without);
    state.counters["pair_ratio"] = Median(ratio);
    state.counters["writes"] = Median(writes);
    state.counters["write_ms_500_items"] = Median(writeMs);
    state.counters["writes_share"] = share;
    Check(state, "ListWritesOnLongDownload", 1 + share, 1.02);
}
BENCHMARK(ListWritesOnLongDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& text : overLimit) std::fprintf(stderr, "over the limit: %s\n", text.c_str());
    return overLimit.empty() ? 0 : 1;
}
