#include "download/service.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <system_error>

#include "core/context.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace download {

namespace {

constexpr const char* kMsgStarted = "İndirme başladı";
constexpr const char* kMsgFinished = "İndirme tamamlandı";
constexpr const char* kMsgCancelled = "İndirme iptal edildi";

}  // namespace

bool sleepFor(std::stop_token stop, std::chrono::milliseconds d) { return core::SleepFor(stop, d); }

core::Result<> validateRequest(const Request& req) {
    if (trimSpace(req.URL).empty()) return core::Fail("URL boş olamaz");
    if (trimSpace(req.DownloadDirectory).empty()) return core::Fail("indirme klasörü boş olamaz");
    auto st = platform::Stat(req.DownloadDirectory);
    if (!st || !st->isDir) return core::Fail("indirme klasörü bulunamadı");
    return checkLink(req.URL);
}

namespace {

bool isBareVideoID(std::string_view s) {
    if (s.size() != 11) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// yt-dlp takes more than web addresses (file: links, its own "ytsearch:"
// and the like) and, for anything it cannot read, tries again and again:
// only what a user pastes from a browser reaches it.
core::Result<> checkLink(std::string_view url) {
    url = trimSpace(url);
    if (isBareVideoID(url)) return {};
    // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = 0;
    while (colon < url.size()) {
        const char c = url[colon];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (colon > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) break;
        ++colon;
    }
    if (colon == 0 || colon >= url.size() || url[colon] != ':') {
        return core::Fail("geçersiz bağlantı: adres http:// ya da https:// ile başlamalı");
    }
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme.push_back(lowerASCII(c));
    if (scheme != "http" && scheme != "https") {
        return core::Fail(core::Errorf("desteklenmeyen bağlantı türü (%s:): yalnızca http ve https adresleri indirilebilir",
                                       scheme.size() > 20 ? scheme.substr(0, 20) + "…" : scheme));
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return core::Fail("geçersiz bağlantı: adres http:// ya da https:// ile başlamalı");
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
        if (host.size() <= 2 || host.back() != ']') host = {};
    } else if (auto port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    bool clean = !host.empty();
    for (char c : host) clean = clean && static_cast<unsigned char>(c) > ' ' && c != 0x7f;
    if (!clean) return core::Fail("geçersiz bağlantı: adreste site adı yok");
    return {};
}

std::string usableJSRuntime(const engine::Status& status) {
    return status.JSRuntimeReady ? status.JSRuntimePath : std::string();
}

std::string newJobID() {
    // Clocks with coarse ticks (100 ns on Windows) could give two jobs one ID;
    // counting on from the last ID keeps them apart.
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t prev = last.load();
    std::int64_t next;
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return core::Sprintf("job-%d", next);
}

std::string normalizeDownloadURL(std::string_view url) {
    url = trimSpace(url);
    if (url.size() == 11 && url.find("://") == std::string_view::npos) {
        return std::string("https://") + kWatchHost + "/watch?v=" + std::string(url);
    }
    return std::string(url);
}

std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& downloadDir, const std::string& mode,
                                        const std::string& /*quality*/, const std::string& /*title*/,
                                        const std::string& jsRuntimePath) {
    std::vector<std::string> args = {
        "-o", platform::JoinPath({downloadDir, "%(title)s.%(ext)s"}),
        "--newline",
        "--no-colors",
        "--continue",
        "--retries", "infinite",
        "--fragment-retries", "infinite",
        "--extractor-retries", "5",
        "--socket-timeout", "20",
        "--retry-sleep", "linear=3::15",
        "--retry-sleep", "fragment:linear=3::15",
        "--progress-template", "[progress]%(progress._percent_str)s;;;%(progress._speed_str)s;;;%(progress._eta_str)s",
    };
    if (mode == "audio") {
        args.insert(args.end(), {"--format", "bestaudio/best", "-x", "--audio-format", "mp3", "--audio-quality", "0"});
    } else {
        args.insert(args.end(), {"--format", "bestvideo+bestaudio/best", "--merge-output-format", "mp4"});
    }
    if (!ffmpegPath.empty()) args.insert(args.end(), {"--ffmpeg-location", ffmpegPath});
    // Named with its path, yt-dlp uses exactly our runtime, never another one on PATH.
    if (!jsRuntimePath.empty()) args.insert(args.end(), {"--js-runtimes", "deno:" + jsRuntimePath});
    // yt-dlp would also read options from a "yt-dlp.conf" in its working
    // folder, the download folder, where a web page can drop one (with
    // "--exec" in it): only the options given here count.
    args.push_back(kIgnoreConfig);
    // The link comes from outside (the page, a playlist entry): after "--" it
    // can only ever be a link, never an option such as "--exec".
    args.push_back("--");
    args.push_back(normalizeDownloadURL(url));
    return args;
}

bool isRetryableDownloadError(std::string_view output) {
    retryEvidence e;
    e.scan(output);
    return e.retryable();
}

std::chrono::milliseconds retryDelay(int counter) {
    using std::chrono::seconds;
    switch (counter) {
        case 0: return seconds(3);
        case 1: return seconds(5);
        case 2: return seconds(8);
        case 3: return seconds(13);
        default: return seconds(20);
    }
}

Service::Service(engine::Manager& engines, std::shared_ptr<EventSink> sink, Sleeper sleeper, ProgressPace pace)
    : engines_(engines), sleeper_(std::move(sleeper)), pace_(std::move(pace)), sink_(std::move(sink)) {}

std::unique_ptr<Service> NewService(engine::Manager& engines, std::shared_ptr<EventSink> sink) {
    return std::make_unique<Service>(engines, std::move(sink));
}

Service::~Service() { Stop(); }

void Service::Stop() {
    {
        std::lock_guard lock(mu_);
        for (auto& [id, cancel] : jobs_) cancel.request_stop();
    }
    Wait();
}

void Service::Wait() {
    std::vector<task> all;
    {
        std::lock_guard lock(tasksMu_);
        all.swap(tasks_);
    }
    for (auto& t : all) {
        if (t.thread.joinable()) t.thread.join();
    }
}

void Service::SetEventSink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
}

void Service::emit(std::string_view name, const Payload& payload) {
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lock(mu_);
        sink = sink_;
    }
    if (sink) sink->Emit(name, PayloadJSON(payload));
}

bool Service::registerJob(const std::string& jobID, const std::string& mode, std::stop_source cancel) {
    std::lock_guard lock(mu_);
    if (!jobs_.empty()) return false;
    jobs_.emplace(jobID, std::move(cancel));
    jobState st;
    st.mode = mode;
    st.stage = kStagePreparing;
    states_[jobID] = std::move(st);
    return true;
}

void Service::removeJob(const std::string& jobID) {
    std::lock_guard lock(mu_);
    jobs_.erase(jobID);
    states_.erase(jobID);
}

core::Result<std::string> Service::Start(std::stop_token ctx, const Request& req) {
    if (auto r = validateRequest(req); !r) return core::Fail(r.error());
    engine::Status status = engines_.Status();
    if (!status.Ready) return core::Fail(status.Message);
    std::string jobID = newJobID();
    std::stop_source scope;
    if (!registerJob(jobID, req.Mode, scope)) {
        scope.request_stop();
        return core::Fail("zaten aktif bir indirme var");
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([this, ctx, scope, jobID, req, status = std::move(status), done]() mutable {
            // The job's scope ends with the caller's context too.
            std::stop_callback link(ctx, [&scope] { scope.request_stop(); });
            run(scope.get_token(), jobID, std::move(req), std::move(status));
            done->store(true);
        });
        std::vector<task> finished;
        {
            std::lock_guard lock(tasksMu_);
            for (auto it = tasks_.begin(); it != tasks_.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(*it));
                    it = tasks_.erase(it);
                } else {
                    ++it;
                }
            }
            tasks_.push_back({std::move(t), done});
        }
        for (auto& f : finished) f.thread.join();
    } catch (const std::system_error& e) {
        removeJob(jobID);
        return core::Fail(core::Error(e.what(), e.code()));
    }
    return jobID;
}

core::Result<> Service::Cancel(const std::string& jobID) {
    std::optional<std::stop_source> cancel;
    {
        std::lock_guard lock(mu_);
        if (auto it = jobs_.find(jobID); it != jobs_.end()) {
            cancel = std::move(it->second);
            jobs_.erase(it);
        }
    }
    if (!cancel) return core::Fail(core::Errorf("download job not found: %s", jobID));
    cancel->request_stop();
    return {};
}

void Service::run(std::stop_token scope, std::string jobID, Request req, engine::Status status) {
    // The job leaves the tables on every way out, after its final event.
    struct remover {
        Service& s;
        const std::string& id;
        ~remover() { s.removeJob(id); }
    } cleanup{*this, jobID};

    emit(kEventStarted, JobEvent{jobID, kMsgStarted});
    emit(kEventProgress, ProgressEvent{.JobID = jobID, .Stage = kStagePreparing});

    int counter = 0;
    for (;;) {
        attemptResult attempt = runCommandAttempt(scope, jobID, req, status);
        if (!attempt.err) {
            emit(kEventFinished, FinishedEvent{jobID, true, kMsgFinished});
            return;
        }
        if (scope.stop_requested()) {
            emit(kEventFailed, FinishedEvent{jobID, false, kMsgCancelled});
            return;
        }
        // A silent tool that was ended counts as a network failure, unless
        // what it printed before says no retry can help.
        const bool retryable =
            attempt.stalled ? !attempt.evidence.permanent() : attempt.evidence.retryable();
        if (counter >= kMaxRetries || !retryable) {
            failureReport f;
            if (attempt.stalled) {
                f = {std::string(kMsgStalled) + "\n" + std::string(kAdviceStalled.text), std::string(kAdviceStalled.action)};
            } else {
                f = describeFailure(attempt.err->Text(), attempt.evidence, attempt.lastError);
            }
            emit(kEventFailed, FinishedEvent{jobID, false, std::move(f.message), std::move(f.action)});
            return;
        }
        const auto wait = retryDelay(counter);
        ++counter;
        emitRetryProgress(jobID, counter, kMaxRetries, wait);
        if (!sleeper_(scope, wait) || scope.stop_requested()) {
            emit(kEventFailed, FinishedEvent{jobID, false, kMsgCancelled});
            return;
        }
    }
}

attemptResult Service::runCommandAttempt(std::stop_token scope, const std::string& jobID, const Request& req,
                                         const engine::Status& status) {
    attemptResult result;
    platform::ProcessOptions o;
    o.program = status.YTDLPPath;
    o.args = buildYTDLPArgs(status.FFmpegPath, req.URL, req.DownloadDirectory, req.Mode, req.Quality, req.Title,
                            usableJSRuntime(status));
    o.workingDir = req.DownloadDirectory;
    o.env = kYTDLPEnvironment;
    o.hidden = true;
    // A cancel ends yt-dlp together with what it started (ffmpeg merging or
    // converting): a process group on Linux, a job object on Windows. The
    // watch ends a silent tool the same way.
    o.ownGroup = true;
    attemptWatch watch;
    {
        std::lock_guard lock(mu_);
        watch.lastOutput = pace_.clock();
    }
    std::stop_callback cancelled(scope, [&watch] { watch.stop.request_stop(); });
    o.stop = watch.stop.get_token();

    streamScan out{jobID}, err{jobID};
    out.watch = err.watch = &watch;
    o.onStdout = [this, &out](std::string_view chunk) { scanOutput(out, chunk); };
    o.onStderr = [this, &err](std::string_view chunk) { scanOutput(err, chunk); };

    // The watch: held-back progress when the output pauses, and the tool's silences.
    struct watcher {
        Service& s;
        attemptWatch& w;
        std::thread thread;
        void stop() {
            if (!thread.joinable()) return;
            {
                std::lock_guard lock(s.mu_);
                w.done = true;
            }
            s.progressWake_.notify_all();
            thread.join();
        }
        ~watcher() { stop(); }
    } watching{*this, watch};
    try {
        watching.thread = std::thread([this, &jobID, &watch] { watchAttempt(jobID, watch); });
    } catch (const std::system_error&) {
        // Without it the held-back state still goes out with the next line or
        // at the end; a silent tool runs until the user cancels.
    }

    // RunProcess returns only after both reader threads have ended.
    auto r = platform::RunProcess(o);
    if (r) {
        // A last line without a line feed.
        scanOutput(out, {}, true);
        scanOutput(err, {}, true);
    }
    watching.stop();
    flushProgress(jobID);
    if (!r) {
        result.err = r.error();
        return result;
    }
    result.evidence = out.evidence;
    result.evidence.merge(err.evidence);
    result.lastError = !err.lastError.empty() ? err.lastError : out.lastError;
    if (watch.stalled && !r->Succeeded() && !scope.stop_requested()) {
        result.stalled = true;
        result.err = core::Error(kMsgStalled);
    } else if (!r->Succeeded()) {
        result.err = core::Error(platform::ExitStatusText(*r));
    }
    return result;
}

}  // namespace download
