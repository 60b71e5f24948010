/*
 * Runs download jobs, each on a background task that starts yt-dlp, retries failures that may
 * pass, and moves the finished files to the download folder. Start registers the job and run loops
 * over RunAttempt; there two Streams turn the tool's output into changes of the job's JobProgress,
 * while a watch thread sends held-back progress and ends a silent tool. mu_ guards the job tables,
 * the progress states and the attempt's watch data, and sinkMu_ guards the sink. Events and
 * observer calls go out with mu_ released.
 */
#include "download/runner.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "download/ytdlp_args.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace download::detail {

namespace {

constexpr const char* kMsgStarted = "İndirme başladı";
constexpr const char* kMsgFinished = "İndirme tamamlandı";
constexpr const char* kMsgCancelled = "İndirme iptal edildi";
constexpr const char* kMsgNoWorkFolder = "İndirme için geçici klasör oluşturulamadı";
constexpr const char* kMsgNotDelivered = "İndirilen dosya indirme klasörüne taşınamadı";

// Ffmpeg merging or converting: the work is on this machine and prints nothing.
bool localWork(const std::string& stage) { return stage == kStageMerging || stage == kStageExtractAudio; }

// Keeps an event already in out, so a reused payload has its strings overwritten instead of built
// anew; any other alternative is replaced.
ProgressEvent& progressIn(Payload& out) {
    if (auto* ev = std::get_if<ProgressEvent>(&out)) return *ev;
    return out.emplace<ProgressEvent>();
}

}  // namespace

bool isRetryableDownloadError(std::string_view output) {
    retryEvidence e;
    e.scan(output);
    return e.retryable();
}

// counter is the number of retries already made: 0 gives 3 seconds before the first retry, and
// from 4 on the wait stays at 20.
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

Runner::Runner(std::shared_ptr<EventSink> sink, Sleeper sleeper, ProgressPace pace)
    : sleeper_(std::move(sleeper)), pace_(std::move(pace)), sink_(std::move(sink)) {}

Runner::~Runner() { Stop(); }

// The lock is released before waiting, because ending tasks need mu_ to remove themselves.
// Cancelled or paused jobs are no longer in jobs_, but their stop was requested already and Wait
// joins them too. The destructor relies on this, since the tasks use this object.
void Runner::Stop() {
    {
        std::lock_guard lock(mu_);
        for (auto& [id, cancel] : jobs_) cancel.request_stop();
    }
    Wait();
}

void Runner::Wait() { tasks_.JoinAll(); }

void Runner::SetEventSink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(sinkMu_);
    sink_ = std::move(sink);
}

void Runner::emit(std::string_view name, const Payload& payload) { EmitJSON(name, PayloadJSON(payload)); }

// The local shared_ptr keeps the sink alive through Emit even if SetEventSink replaces it
// meanwhile, and a slow sink does not hold sinkMu_. Without a sink the event is dropped.
void Runner::EmitJSON(std::string_view name, std::string payloadJSON) {
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lock(sinkMu_);
        sink = sink_;
    }
    if (sink) sink->Emit(name, std::move(payloadJSON));
}

// The two checks look at different tables. Cancel and Pause take a job out of jobs_ at once, while
// its state stays until Remove; so a job that is still ending does not block an exclusive start,
// but does block its own ID.
bool Runner::Register(const std::string& jobID, const std::string& mode, std::stop_source cancel, bool exclusive,
                      JobObserver* observer) {
    std::lock_guard lock(mu_);
    if (exclusive && !jobs_.empty()) return false;
    // A job of this ID ends first: its task's end would take the new one's state.
    if (states_.contains(jobID)) return false;
    jobs_.emplace(jobID, std::move(cancel));
    states_.insert_or_assign(jobID, JobProgress(mode, pace_.interval));
    if (observer) observers_.insert_or_assign(jobID, observer);
    return true;
}

void Runner::Remove(const std::string& jobID) {
    std::lock_guard lock(mu_);
    jobs_.erase(jobID);
    states_.erase(jobID);
    paused_.erase(jobID);
    observers_.erase(jobID);
}

// A refusal is returned here and emits no event; once the task is started, the outcome reaches the
// caller only through events and the observer. The copies of scope share one stop state, so a
// request made through jobs_ reaches the running task.
core::Result<> Runner::Start(std::stop_token stop, const std::string& jobID, Request req, Choices choices,
                             engine::Status status, JobOptions options, bool exclusive) {
    std::stop_source scope;
    if (!Register(jobID, req.Mode, scope, exclusive, options.observer)) {
        scope.request_stop();
        if (exclusive) return core::Fail("zaten aktif bir indirme var");
        return core::Fail(core::Errorf("bu indirme zaten çalışıyor: %s", jobID));
    }
    try {
        tasks_.Start([this, stop, scope, jobID, req = std::move(req), choices = std::move(choices),
                      status = std::move(status), options = std::move(options)]() mutable {
            JobEnd end;
            {
                // The job's scope ends with the caller's too.
                std::stop_callback link(stop, [&scope] { scope.request_stop(); });
                end = run(scope.get_token(), jobID, req, choices, status, options.workDir);
            }
            // The job leaves the tables on every way out, after its final
            // event and before its observer hears of the end.
            Remove(jobID);
            if (options.observer) options.observer->OnEnd(jobID, end);
        });
    } catch (const std::system_error& e) {
        Remove(jobID);
        return core::Fail(core::Error(e.what(), e.code()));
    }
    return {};
}

// The pause mark is set under the same lock that takes the job out and before the stop is
// requested, so run finds it when it asks why it was stopped. The state and observer stay for
// Remove. A second Pause, or a Cancel after it, reports the job as not found.
core::Result<> Runner::Pause(const std::string& jobID) {
    std::optional<std::stop_source> cancel;
    {
        std::lock_guard lock(mu_);
        if (auto it = jobs_.find(jobID); it != jobs_.end()) {
            cancel = std::move(it->second);
            jobs_.erase(it);
            paused_[jobID] = true;
        }
    }
    if (!cancel) return core::Fail(core::Errorf("download job not found: %s", jobID));
    cancel->request_stop();
    return {};
}

bool Runner::pauseAsked(const std::string& jobID) {
    std::lock_guard lock(mu_);
    return paused_.contains(jobID);
}

JobObserver* Runner::observerLocked(const std::string& jobID) {
    auto it = observers_.find(jobID);
    return it == observers_.end() ? nullptr : it->second;
}

core::Result<> Runner::Cancel(const std::string& jobID) {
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

// Moves the plain files of workDir in name order and returns their new paths; folders and entries
// that cannot be read are skipped. A failed move ends the delivery, and files moved before it stay
// where they went.
core::Result<std::vector<std::string>> deliverFiles(const std::string& workDir, const std::string& downloadDir) {
    auto names = platform::ListDir(workDir);
    if (!names) return core::Fail(names.error());
    std::ranges::sort(*names);
    std::vector<std::string> delivered;
    for (const auto& name : *names) {
        const std::string from = platform::JoinPath({workDir, name});
        if (auto st = platform::Stat(from); !st || st->isDir) continue;
        std::string to = platform::JoinPath({downloadDir, name});
        auto moved = platform::MoveToNewName(from, to);
        // A name already present in the download folder is no failure: its path counts as
        // delivered.
        if (!moved && !moved.error().Is(std::errc::file_exists)) return core::Fail(moved.error());
        delivered.push_back(std::move(to));
    }
    return delivered;
}

namespace {

// What yt-dlp writes beside the media file when asked to.
bool sideFile(std::string_view name) {
    constexpr std::string_view kSide[] = {".vtt", ".srt",  ".ass", ".lrc",  ".ttml", ".srv3",       ".json3",
                                          ".jpg", ".jpeg", ".png", ".webp", ".json", ".description"};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext;
    // The extension keeps its dot and is compared in lower case, so "Cover.JPG" matches ".jpg" and
    // "clip.tr.vtt" matches ".vtt".
    for (char c : name.substr(dot)) ext.push_back(core::LowerASCII(c));
    return std::ranges::find(kSide, ext) != std::end(kSide);
}

}  // namespace

std::string mediaFileOf(const std::vector<std::string>& delivered) {
    std::string best;
    // Starting at -1 lets a file of size 0, or one whose size can't be read, still be chosen when
    // nothing larger exists. On equal sizes the first path stays; with side files alone the result
    // is empty.
    std::int64_t bestSize = -1;
    for (const auto& path : delivered) {
        if (sideFile(platform::BaseName(path))) continue;
        auto st = platform::Stat(path);
        const std::int64_t size = st ? static_cast<std::int64_t>(st->size) : 0;
        if (size > bestSize) {
            best = path;
            bestSize = size;
        }
    }
    return best;
}

std::string titleFromFileName(std::string_view name) {
    // "clip.f137.mp4" first loses ".mp4", then ".f137", leaving "clip". "Film.from a.mp4" keeps
    // "Film.from a", because "rom a" has a blank and no ID's beginning. A dot at the very start is
    // not cut, so the title doesn't become empty.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    // "clip.f137": a format ID starts with a digit, or names the protocol ("hls-720").
    if (auto dot = name.rfind(".f"); dot != std::string_view::npos && dot > 0 && dot + 2 < name.size()) {
        const std::string_view id = name.substr(dot + 2);
        const bool idChars = std::ranges::all_of(id, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        const bool looksLikeID = (id[0] >= '0' && id[0] <= '9') || id.starts_with("hls-") || id.starts_with("dash-") ||
                                 id.starts_with("http-");
        if (idChars && looksLikeID) name = name.substr(0, dot);
    }
    return std::string(name);
}

JobEnd Runner::run(std::stop_token stop, const std::string& jobID, const Request& req, const Choices& choices,
                   const engine::Status& status, const std::string& workDir) {
    using Kind = JobEnd::Kind;
    // The end of a failed job: its final event, and the same for the observer.
    auto failed = [&](FinishedEvent ev) {
        JobEnd end{.kind = Kind::Failed, .message = ev.Message, .action = ev.Action};
        emit(kEventFailed, ev);
        return end;
    };
    // A stop: a pause ends without a final event.
    auto stopped = [&] {
        if (pauseAsked(jobID)) return JobEnd{.kind = Kind::Paused};
        emit(kEventFailed, FinishedEvent{jobID, false, kMsgCancelled});
        return JobEnd{.kind = Kind::Cancelled, .message = kMsgCancelled};
    };

    emit(kEventStarted, JobEvent{jobID, kMsgStarted});
    emit(kEventProgress, ProgressEvent{.JobID = jobID, .Stage = kStagePreparing});

    // One folder for all the job's attempts, so that a retry continues what
    // the last attempt left. The caller's stays (a resume continues in it);
    // a temporary one goes with the job, whatever its end.
    std::string work = workDir;
    bool temporary = false;
    if (work.empty()) {
        auto made = platform::MakeTempDir(kWorkFolderPrefix);
        if (!made) return failed({jobID, false, std::string(kMsgNoWorkFolder) + ": " + made.error().Text()});
        work = std::move(*made);
        temporary = true;
    } else if (auto made = platform::MkdirAll(work, 0755); !made) {
        return failed({jobID, false, std::string(kMsgNoWorkFolder) + ": " + made.error().Text()});
    }
    // Declared after the early returns, when the folder exists, so every later return passes
    // through it.
    struct workRemover {
        const std::string& dir;
        bool remove;
        ~workRemover() {
            if (remove) (void)platform::RemoveAll(dir);  // a leftover in the temporary folder harms nothing
        }
    } workCleanup{work, temporary};

    int counter = 0;
    for (;;) {
        // Success is looked at before the stop: a tool that finished just as the user cancelled
        // still gets its files delivered. The stop then comes before the retry decision, since a
        // tool ended by a cancel looks like a failed one.
        attemptResult attempt = RunAttempt(stop, jobID, req, choices, status, work);
        if (!attempt.err) {
            // The height yt-dlp chose, written only when a video's height is limited.
            auto written = platform::ReadFile(chosenHeightFile(work));
            if (auto note = nearestQualityNote(choices.Quality, written.value_or(""))) {
                emit(kEventLog, JobEvent{jobID, *note});
            }
            auto delivered = deliverFiles(work, req.DownloadDirectory);
            if (!delivered) {
                return failed({jobID, false, std::string(kMsgNotDelivered) + ": " + delivered.error().Text()});
            }
            JobEnd end{.kind = Kind::Finished, .message = kMsgFinished, .file = mediaFileOf(*delivered)};
            if (auto st = platform::Stat(end.file); st && !end.file.empty())
                end.size = static_cast<std::int64_t>(st->size);
            emit(kEventFinished, FinishedEvent{jobID, true, kMsgFinished});
            return end;
        }
        if (stop.stop_requested()) return stopped();
        // A silent tool that was ended counts as a network failure, unless
        // what it printed before says no retry can help.
        const bool retryable = attempt.stalled ? !attempt.evidence.permanent() : attempt.evidence.retryable();
        // counter holds the retries made so far, so there are at most kMaxRetries + 1 attempts.
        if (counter >= kMaxRetries || !retryable) {
            failureReport f;
            if (attempt.stalled) {
                f = {std::string(kMsgStalled) + "\n" + std::string(kAdviceStalled.text),
                     std::string(kAdviceStalled.action)};
            } else {
                f = describeFailure(attempt.err->Text(), attempt.evidence, attempt.lastError);
            }
            return failed({jobID, false, std::move(f.message), std::move(f.action)});
        }
        const auto wait = retryDelay(counter);
        ++counter;
        RetryNotice(jobID, counter, kMaxRetries, wait);
        // The sleeper returning false ends the job as a stop does, without another attempt.
        if (!sleeper_(stop, wait) || stop.stop_requested()) return stopped();
    }
}

attemptResult Runner::RunAttempt(std::stop_token stop, const std::string& jobID, const Request& req,
                                 const Choices& choices, const engine::Status& status, const std::string& workDir) {
    attemptResult result;
    platform::ProcessOptions o;
    o.program = status.YTDLPPath;
    o.args = buildYTDLPArgs(status.FFmpegPath, req.URL, workDir, choices, usableJSRuntime(status));
    o.workingDir = req.DownloadDirectory;
    o.env = kYTDLPEnvironment;
    o.hidden = true;
    // A cancel ends yt-dlp together with what it started (ffmpeg merging or
    // converting): a process group on Linux, a job object on Windows. The
    // watch ends a silent tool the same way.
    o.ownGroup = true;
    // The attempt has its own stop source, fed by the job's. The watch can thus end a silent tool
    // without the job's stop being set, and run can still retry it.
    attemptWatch watch;
    {
        std::lock_guard lock(mu_);
        // Silence is counted from the start of the attempt, so a tool that never prints anything
        // is noticed too.
        watch.lastOutput = pace_.clock();
    }
    // If the job was stopped already, this callback runs at once and the tool gets a token that is
    // already stopped.
    std::stop_callback cancelled(stop, [&watch] { watch.stop.request_stop(); });
    o.stop = watch.stop.get_token();

    // Each pipe has its own stream, because the two reader threads run side by side and the
    // scanner and scratch payload must not be shared.
    Stream out{*this, jobID, &watch}, err{*this, jobID, &watch};
    o.onStdout = [&out](std::string_view chunk) { out.Feed(chunk); };
    o.onStderr = [&err](std::string_view chunk) { err.Feed(chunk); };

    // The watch: held-back progress when the output pauses, and the tool's silences.
    struct watcher {
        Runner& r;
        attemptWatch& w;
        std::thread thread;
        // May be called twice: the destructor finds the thread already joined. done is set under
        // mu_, so the watch cannot miss the wake between testing it and going to sleep.
        void stop() {
            if (!thread.joinable()) return;
            {
                std::lock_guard lock(r.mu_);
                w.done = true;
            }
            r.progressWake_.notify_all();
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
        out.End();
        err.End();
    }
    // The watch ends before Flush, so nothing else sends for this job, and its stalled flag can
    // then be read without the lock.
    watching.stop();
    Flush(jobID);
    if (!r) {
        result.err = r.error();
        return result;
    }
    result.evidence = out.Scanner().Evidence();
    result.evidence.merge(err.Scanner().Evidence());
    // The error stream's last error line wins; standard output's is used only when there is none.
    result.lastError = !err.Scanner().LastError().empty() ? err.Scanner().LastError() : out.Scanner().LastError();
    // A tool that still succeeded is not a stall, and neither is one the user stopped in the
    // meantime.
    if (watch.stalled && !r->Succeeded() && !stop.stop_requested()) {
        result.stalled = true;
        result.err = core::Error(kMsgStalled);
    } else if (!r->Succeeded()) {
        result.err = core::Error(platform::ExitStatusText(*r));
    }
    return result;
}

// Called with mu_ held and returns with it released. The event is filled and the observer looked
// up under the lock, then both are used outside it, so they may call back into the runner.
// Afterwards p and any iterator into states_ may be stale; a caller that goes on has to lock and
// look up again. out must belong to the calling thread.
void Runner::send(std::unique_lock<std::mutex>& lock, const std::string& jobID, JobProgress& p, Payload& out,
                  int waitingSeconds) {
    p.Take(pace_.clock(), jobID, progressIn(out), waitingSeconds);
    JobObserver* observer = observerLocked(jobID);
    lock.unlock();
    emit(kEventProgress, out);
    if (observer) observer->OnProgress(std::get<ProgressEvent>(out));
}

void Runner::RetryNotice(const std::string& jobID, int attempt, int retries, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    auto it = states_.find(jobID);
    if (it == states_.end()) return;
    it->second.Retry(attempt, retries, wait);
    Payload out;
    send(lock, jobID, it->second, out);
}

void Runner::Flush(const std::string& jobID) {
    std::unique_lock lock(mu_);
    auto it = states_.find(jobID);
    if (it == states_.end() || !it->second.Unsent()) return;
    Payload out;
    send(lock, jobID, it->second, out);
}

Runner::Stream::Stream(Runner& runner, std::string jobID, attemptWatch* watch)
    : runner_(runner), jobID_(std::move(jobID)), watch_(watch), scanner_(runner.pace_.interval.count() == 0) {}

void Runner::Stream::Feed(std::string_view chunk) {
    // The silence ends before the chunk is scanned, so even output without a complete line counts
    // as a sign of life.
    if (watch_ && !chunk.empty()) runner_.heard(jobID_, *watch_, scratch_);
    scanner_.Feed(chunk, *this);
}

void Runner::Stream::End() { scanner_.End(*this); }

// The chunk's progress lines change the job's state in one hold of the lock.
void Runner::Stream::OnProgress(std::span<const double> percents, std::string_view speed, std::string_view eta) {
    std::unique_lock lock(runner_.mu_);
    auto it = runner_.states_.find(jobID_);
    if (it == runner_.states_.end()) return;
    JobProgress& p = it->second;
    // The watch is woken only when something becomes held back for the first time; while it was
    // held before, the watch already has a time to wake.
    const bool held = p.Unsent();
    if (p.Progress(runner_.pace_.clock(), percents, speed, eta)) {
        runner_.send(lock, jobID_, p, scratch_);
    } else if (!held) {
        runner_.progressWake_.notify_all();  // the watch sends it if no later line does
    }
}

void Runner::Stream::OnStatus(const statusLine& line) {
    std::unique_lock lock(runner_.mu_);
    auto it = runner_.states_.find(jobID_);
    if (it == runner_.states_.end()) return;
    JobProgress& p = it->second;
    // The file's name is the title as soon as yt-dlp names it.
    JobObserver* observer =
        line.stage == kStageDestination || line.stage == kStageAlready ? runner_.observerLocked(jobID_) : nullptr;
    const bool held = p.Unsent();
    if (p.Status(runner_.pace_.clock(), line)) {
        runner_.send(lock, jobID_, p, scratch_);
    } else if (!held) {
        runner_.progressWake_.notify_all();
    }
    // send has released the lock on one path and not on the other, and unlocking a lock that is
    // not owned throws.
    if (lock.owns_lock()) lock.unlock();
    if (observer && !line.file.empty()) observer->OnTitle(jobID_, titleFromFileName(line.file));
}

void Runner::Stream::OnErrorLine(std::string_view line) {
    runner_.emit(kEventLog, JobEvent{jobID_, std::string(line)});
}

void Runner::heard(const std::string& jobID, attemptWatch& w, Payload& scratch) {
    std::unique_lock lock(mu_);
    w.lastOutput = pace_.clock();
    if (!w.waiting) return;
    w.waiting = false;
    auto it = states_.find(jobID);
    if (it == states_.end()) return;
    // The page stops showing the wait at once, before this chunk's lines.
    send(lock, jobID, it->second, scratch);
}

// Holds mu_ except while sleeping or sending. After each send it starts the loop over, because in
// the gap done may have been set or the job's state changed.
void Runner::watchAttempt(const std::string& jobID, attemptWatch& w) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    Payload scratch;
    std::unique_lock lock(mu_);
    while (!w.done) {
        auto it = states_.find(jobID);
        if (it == states_.end()) {
            progressWake_.wait_for(lock, kWatchPoll);
            continue;
        }
        JobProgress& p = it->second;
        const auto now = pace_.clock();
        auto wake = kWatchPoll;
        if (p.Unsent() && p.Paced()) {
            // While lines keep coming the readers send; this waits for a pause.
            const auto due = p.HeldUntil();
            if (now >= due) {
                send(lock, jobID, p, scratch);
                lock.lock();
                continue;
            }
            // The cast drops fractions of a millisecond: with 0.4 ms left the wait would be 0 and
            // the loop would spin until the time came. The added millisecond prevents that.
            wake = std::min<std::chrono::milliseconds>(
                wake, duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1));
        }
        const auto silent = now - w.lastOutput;
        // Merging and converting are silent by nature, so no notice or stall applies in those
        // stages. stalled also keeps the stop from being requested twice.
        if (!w.stalled && !localWork(p.Stage())) {
            if (silent >= kStallLimit) {
                // As a cancel does: the tool and everything it started end.
                w.stalled = true;
                w.stop.request_stop();
            } else if (silent >= kSilenceNotice && (!w.waiting || now >= w.nextNotice)) {
                // If kSilenceNotice were 20 s and kSilenceRepeat 10 s, a silence of 34 s would
                // give 14 / 10 + 1 = 2 steps, so the next notice falls at 40 s, not 44: a late
                // wake does not shift the later ones.
                const auto secs = duration_cast<seconds>(silent);
                // The next notice kSilenceRepeat on, counted from the silence's start.
                w.nextNotice =
                    w.lastOutput + kSilenceNotice + kSilenceRepeat * ((secs - kSilenceNotice) / kSilenceRepeat + 1);
                w.waiting = true;
                send(lock, jobID, p, scratch, static_cast<int>(secs.count()));
                lock.lock();
                continue;
            }
        }
        progressWake_.wait_for(lock, wake);
    }
}

}  // namespace download::detail
