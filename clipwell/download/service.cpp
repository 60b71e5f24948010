#include "download/service.h"

#include <algorithm>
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

// Outputs that no retry can fix; they win over any network phrase.
constexpr std::string_view kPermanentPhrases[] = {
    "private video", "video unavailable", "this video is unavailable", "copyright",
    "sign in to confirm", "requested format is not available", "unsupported url", "playlist does not exist",
};

constexpr std::string_view kNetworkPhrases[] = {
    "timed out", "timeout", "temporary failure", "network is unreachable", "no route to host",
    "connection reset", "connection aborted", "connection refused", "connection timed out",
    "remote end closed connection", "unable to download webpage", "unable to download api page",
    "tls handshake timeout", "name resolution", "resolve host", "dns", "http error 5", "http error 429",
    "incomplete read", "read tcp", "write tcp", "proxyerror",
};

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace

bool sleepFor(std::stop_token stop, std::chrono::milliseconds d) { return core::SleepFor(stop, d); }

core::Result<> validateRequest(const Request& req) {
    if (trimSpace(req.URL).empty()) return core::Fail("URL boş olamaz");
    if (trimSpace(req.DownloadDirectory).empty()) return core::Fail("indirme klasörü boş olamaz");
    auto st = platform::Stat(req.DownloadDirectory);
    if (!st || !st->isDir) return core::Fail("indirme klasörü bulunamadı");
    return {};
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
                                        const std::string& /*quality*/, const std::string& /*title*/) {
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

void collectedOutput::append(std::string_view text) {
    if (text.empty()) return;
    size_ += text.size();
    if (text.size() >= kBlockBytes) {
        blocks_.emplace_back(text);
        return;
    }
    if (blocks_.empty() || blocks_.back().size() + text.size() > kBlockBytes) {
        blocks_.emplace_back().reserve(kBlockBytes);
    }
    blocks_.back().append(text);
}

std::string collectedOutput::str() const {
    std::string out;
    out.reserve(size_);
    for (const auto& b : blocks_) out.append(b);
    return out;
}

void collectedOutput::clear() {
    blocks_.clear();
    size_ = 0;
}

bool isRetryableDownloadError(std::string_view output) {
    if (output.empty()) return false;
    const std::string text = lowerASCII(output);
    for (auto p : kPermanentPhrases) {
        if (text.find(p) != std::string::npos) return false;
    }
    for (auto p : kNetworkPhrases) {
        if (text.find(p) != std::string::npos) return true;
    }
    return false;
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

Service::Service(engine::Manager& engines, std::shared_ptr<EventSink> sink, Sleeper sleeper)
    : engines_(engines), sleeper_(std::move(sleeper)), sink_(std::move(sink)) {}

std::unique_ptr<Service> NewService(engine::Manager& engines, std::shared_ptr<EventSink> sink) {
    return std::make_unique<Service>(engines, std::move(sink));
}

Service::~Service() {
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
    if (sink) sink->Emit(name, payload);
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
        if (counter >= kMaxRetries || !isRetryableDownloadError(attempt.output.str())) {
            emit(kEventFailed, FinishedEvent{jobID, false, attempt.err->Text()});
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
    o.args = buildYTDLPArgs(status.FFmpegPath, req.URL, req.DownloadDirectory, req.Mode, req.Quality, req.Title);
    o.workingDir = req.DownloadDirectory;
    o.env = kYTDLPEnvironment;
    o.hidden = true;
    o.stop = scope;
    // A cancel ends yt-dlp together with what it started (ffmpeg merging or
    // converting): a process group on Linux, a job object on Windows.
    o.ownGroup = true;

    std::mutex outLock;  // the attempt's own lock for the collected output
    streamScan out{jobID, &outLock, &result.output};
    streamScan err{jobID, &outLock, &result.output};
    o.onStdout = [this, &out](std::string_view chunk) { scanOutput(out, chunk); };
    o.onStderr = [this, &err](std::string_view chunk) { scanOutput(err, chunk); };

    // RunProcess returns only after both reader threads have ended.
    auto r = platform::RunProcess(o);
    if (!r) {
        result.err = r.error();
        result.output.clear();
        return result;
    }
    // A last line without a line feed.
    scanOutput(out, {}, true);
    scanOutput(err, {}, true);
    if (!r->Succeeded()) result.err = core::Error(platform::ExitStatusText(*r));
    return result;
}

}  // namespace download
