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

// The phrases of the retry rule. The first eight are outputs that no retry
// can fix; they win over any of the network phrases after them.
constexpr std::string_view kRetryPhrases[] = {
    "private video", "video unavailable", "this video is unavailable", "copyright",
    "sign in to confirm", "requested format is not available", "unsupported url", "playlist does not exist",

    "timed out", "timeout", "temporary failure", "network is unreachable", "no route to host",
    "connection reset", "connection aborted", "connection refused", "connection timed out",
    "remote end closed connection", "unable to download webpage", "unable to download api page",
    "tls handshake timeout", "name resolution", "resolve host", "dns", "http error 5", "http error 429",
    "incomplete read", "read tcp", "write tcp", "proxyerror",
};
constexpr std::uint32_t kPermanentMask = (1u << 8) - 1;
static_assert(std::size(kRetryPhrases) <= 32);

// Every phrase holds a "t", "d" or "x", and none starts or ends with white
// space or holds a line feed (which a line-by-line look relies on).
constexpr bool phrasesFitTheFilter() {
    for (std::string_view p : kRetryPhrases) {
        if (p.find_first_of("tdx") == std::string_view::npos) return false;
        if (p.find('\n') != std::string_view::npos || p.front() == ' ' || p.back() == ' ') return false;
    }
    return true;
}
static_assert(phrasesFitTheFilter());

}  // namespace

// False when text holds no "t", "d" or "x" in either letter case, so no
// phrase either. Progress lines as we ask for them have none of these
// letters, so most chunks of output are passed over whole, in blocks the
// compiler turns into vector instructions.
bool mayHoldPhrase(std::string_view text) {
    auto hit = [](unsigned char c) {
        c |= 0x20;  // only "T" and "t" become "t", and so on
        return static_cast<unsigned char>((c == 't') | (c == 'd') | (c == 'x'));
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (; i + 64 <= n; i += 64) {
        unsigned char any = 0;
        for (int j = 0; j < 64; ++j) any |= hit(p[i + j]);
        if (any) return true;
    }
    for (; i < n; ++i) {
        if (hit(p[i])) return true;
    }
    return false;
}

namespace {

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

void retryEvidence::scan(std::string_view text, bool prefiltered) {
    // Once a permanent phrase was seen the answer cannot change.
    if ((seen_ & kPermanentMask) != 0 || (!prefiltered && !mayHoldPhrase(text))) return;
    lower_.assign(text);
    for (char& c : lower_) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    for (std::size_t i = 0; i < std::size(kRetryPhrases); ++i) {
        const std::uint32_t bit = 1u << i;
        if ((seen_ & bit) == 0 && lower_.find(kRetryPhrases[i]) != std::string::npos) seen_ |= bit;
    }
}

bool retryEvidence::retryable() const { return (seen_ & kPermanentMask) == 0 && seen_ != 0; }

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
        if (counter >= kMaxRetries || !attempt.evidence.retryable()) {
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

    streamScan out{jobID}, err{jobID};
    o.onStdout = [this, &out](std::string_view chunk) { scanOutput(out, chunk); };
    o.onStderr = [this, &err](std::string_view chunk) { scanOutput(err, chunk); };

    // Progress held back by the interval goes out when the output pauses.
    struct pacer {
        Service& s;
        bool done = false;  // guarded by s.mu_
        std::thread thread;
        void stop() {
            if (!thread.joinable()) return;
            {
                std::lock_guard lock(s.mu_);
                done = true;
            }
            s.progressWake_.notify_all();
            thread.join();
        }
        ~pacer() { stop(); }
    } pace{*this};
    if (pace_.interval.count() > 0) {
        try {
            pace.thread = std::thread([this, &jobID, &pace] { sendWaitingProgress(jobID, pace.done); });
        } catch (const std::system_error&) {
            // Without it the held-back state still goes out with the next line or at the end.
        }
    }

    // RunProcess returns only after both reader threads have ended.
    auto r = platform::RunProcess(o);
    if (r) {
        // A last line without a line feed.
        scanOutput(out, {}, true);
        scanOutput(err, {}, true);
    }
    pace.stop();
    flushProgress(jobID);
    if (!r) {
        result.err = r.error();
        return result;
    }
    result.evidence = out.evidence;
    result.evidence.merge(err.evidence);
    if (!r->Succeeded()) result.err = core::Error(platform::ExitStatusText(*r));
    return result;
}

}  // namespace download
