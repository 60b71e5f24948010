#pragma once
// The download service: runs yt-dlp for one download at a time, retries
// network failures, reports progress as events and lists playlists.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>
#include <thread>

#include "core/error.h"
#include "download/events.h"
#include "download/failure.h"
#include "download/playlist.h"
#include "download/progress_parser.h"
#include "engine/manager.h"

namespace download {

struct Request {
    std::string URL;
    std::string DownloadDirectory;
    std::string Mode;     // "audio" for MP3, anything else for MP4
    std::string Quality;  // carried along; does not reach the command line
    std::string Title;    // carried along

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("url", s.URL);
        v("downloadDirectory", s.DownloadDirectory);
        v("mode", s.Mode);
        v("quality", s.Quality);
        v("title", s.Title);
    }
};

// Waits d or until stop is requested; true when the whole wait passed.
// Production waits the real time, tests inject a sleeper that only records.
using Sleeper = std::function<bool(std::stop_token stop, std::chrono::milliseconds d)>;
bool sleepFor(std::stop_token stop, std::chrono::milliseconds d);

inline constexpr int kMaxRetries = 5;
// Keeps yt-dlp from reading option files (from its working folder, beside
// its program or in the user's profile) into our command line.
inline constexpr const char* kIgnoreConfig = "--ignore-config";
// What yt-dlp runs with besides our environment: on Windows Python writes
// into a pipe in the ANSI code page and drops what it cannot encode (titles
// and file names in other scripts), so its output is asked for in UTF-8.
inline const std::vector<std::pair<std::string, std::string>> kYTDLPEnvironment = {{"PYTHONIOENCODING", "utf-8"}};
// The web host of watch addresses built from bare video IDs.
inline constexpr const char* kWatchHost = "www.youtube.com";

// How often progress events may reach the sink. Progress lines come as fast
// as the tool prints them (thousands a second on a fast link); a page shows a
// few dozen changes a second at most. Stage changes, retry notices and the
// last state of an attempt always go out.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
inline constexpr std::chrono::milliseconds kProgressInterval{40};
struct ProgressPace {
    std::chrono::milliseconds interval = kProgressInterval;  // 0: every change is sent
    Clock clock = [] { return std::chrono::steady_clock::now(); };
};

// Hangs are named, not endured. A tool silent for kSilenceNotice makes the
// page show how long it has waited (again every kSilenceRepeat, until the
// next output); silent for kStallLimit, its attempt ends as a network failure
// and goes through the retry rule. Merging and converting are left alone:
// ffmpeg works silently on the user's own machine then, and a long file may
// take minutes.
inline constexpr std::chrono::seconds kSilenceNotice{60};
inline constexpr std::chrono::seconds kSilenceRepeat{5};
inline constexpr std::chrono::minutes kStallLimit{5};
// How often an attempt's watch reads the clock while nothing wakes it: the
// clock tells the time, whoever moves it.
inline constexpr std::chrono::milliseconds kWatchPoll{250};

// The silence of the tool during one attempt; guarded by the service's mu_.
struct attemptWatch {
    std::chrono::steady_clock::time_point lastOutput;  // or the attempt's start
    std::chrono::steady_clock::time_point nextNotice;  // when the next waiting notice is due
    bool waiting = false;   // the page shows a waiting notice
    bool stalled = false;   // the watch ended the attempt
    bool done = false;      // the attempt is over: the watch ends
    std::stop_source stop;  // ends the attempt's tool (a cancel of the job does too)
};

// One output stream of an attempt between two chunks: the unfinished line and
// the progress lines of this chunk not yet applied to the job's state.
struct streamScan {
    std::string jobID;
    std::string partial;
    bool skipping = false;      // inside a line longer than kMaxLineBytes
    retryEvidence evidence;     // of this stream's lines; the attempt joins both streams'
    std::vector<double> raws;   // this chunk's progress percentages, in order
    std::string_view speedPiece, etaPiece;  // of the last of them, as printed
    std::string speed, eta;     // their copies when that line is not in the chunk
    Payload scratch;            // reused for progress events: no allocation per event
    std::string lastError;      // the last "ERROR:" line, bounded (boundedErrorLine)
    attemptWatch* watch = nullptr;  // told of every chunk; none outside an attempt
};

struct attemptResult {
    std::optional<core::Error> err;  // none for exit code 0
    retryEvidence evidence;          // what the retry rule needs of both streams
    std::string lastError;           // yt-dlp's last "ERROR:" line (standard error's first)
    bool stalled = false;            // ended by the watch: counts as a network failure
};

class Service {
public:
    Service(engine::Manager& engines, std::shared_ptr<EventSink> sink, Sleeper sleeper = sleepFor,
            ProgressPace pace = {});
    // Cancels running jobs (their yt-dlp ends with everything it started) and
    // waits for their tasks, so no download outlives the service.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    void SetEventSink(std::shared_ptr<EventSink> sink);
    // Accepts a download and starts its task; gives the job ID.
    core::Result<std::string> Start(std::stop_token ctx, const Request& req);
    core::Result<> Cancel(const std::string& jobID);
    core::Result<PlaylistResult> AnalyzePlaylist(std::stop_token ctx, const std::string& url);
    // Waits until every job task has ended (its final event sent, its job removed).
    void Wait();
    // Cancels every running job and waits for its task, as the owner's end does.
    void Stop();

    // The job's task and its parts; not for the page.
    // Registers a job unless one is active, in one hold of the lock.
    bool registerJob(const std::string& jobID, const std::string& mode, std::stop_source cancel);
    void run(std::stop_token scope, std::string jobID, Request req, engine::Status status);
    attemptResult runCommandAttempt(std::stop_token scope, const std::string& jobID, const Request& req,
                                    const engine::Status& status);
    void removeJob(const std::string& jobID);
    void emit(std::string_view name, const Payload& payload);

    // Reads the next chunk of one stream (atEnd: the stream has ended).
    void scanOutput(streamScan& stream, std::string_view chunk, bool atEnd = false);
    // Sends the job's progress state if it changed since the last event,
    // whatever the interval: the last state before an attempt ends.
    void flushProgress(const std::string& jobID);
    // Applies the chunk's progress lines to the job's state in one hold of mu_
    // and sends the state when the interval has passed since the last event.
    void emitProgress(streamScan& stream);
    // A status line: stage changes go out at once, anything else is paced.
    void applyStatusUpdate(const std::string& jobID, const std::string& stage, const std::string& file,
                           bool newDownload, double percent, Payload* scratch = nullptr);
    void emitRetryProgress(const std::string& jobID, int attempt, int retries, std::chrono::milliseconds wait);

private:
    // mayHold: the line may hold a phrase of the retry rule.
    void handleLine(streamScan& stream, std::string_view line, bool mayHold);
    // While an attempt runs: sends progress that waited for the interval when
    // the output pauses, so the page never shows an old state for long, and
    // names and ends the tool's silences (kSilenceNotice, kStallLimit).
    void watchAttempt(const std::string& jobID, attemptWatch& watch);
    // Output arrived: the silence ends, and a waiting notice on the page with it.
    void heard(streamScan& stream);
    // Sends the job's state as a progress event; releases lock before the sink runs.
    void sendProgress(std::unique_lock<std::mutex>& lock, const std::string& jobID, jobState& st,
                      std::string_view speed, std::string_view eta, Payload* scratch, int waitingSeconds = 0);
    // Marks the state changed: sent now when the interval allows, else later.
    void paceProgress(std::unique_lock<std::mutex>& lock, const std::string& jobID, jobState& st,
                      Payload* scratch);

    engine::Manager& engines_;
    Sleeper sleeper_;
    ProgressPace pace_;

    std::mutex mu_;  // guards sink_, jobs_, states_
    std::shared_ptr<EventSink> sink_;
    std::map<std::string, std::stop_source> jobs_;
    std::map<std::string, jobState> states_;
    std::condition_variable progressWake_;  // with mu_: progress waits for the interval

    struct task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex tasksMu_;  // guards tasks_ only; never held with mu_
    std::vector<task> tasks_;
};

std::unique_ptr<Service> NewService(engine::Manager& engines, std::shared_ptr<EventSink> sink);

core::Result<> validateRequest(const Request& req);
// A link yt-dlp may be given: an http or https address with a host, or a bare
// video ID (normalizeDownloadURL); white space around it is ignored.
core::Result<> checkLink(std::string_view url);
// The runtime yt-dlp is told of: the status's path when it is usable, else "".
std::string usableJSRuntime(const engine::Status& status);
// "job-" and the current time in nanoseconds since 1970; never repeats.
std::string newJobID();
std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& downloadDir, const std::string& mode,
                                        const std::string& quality, const std::string& title,
                                        const std::string& jsRuntimePath = {});
std::string normalizeDownloadURL(std::string_view url);
bool isRetryableDownloadError(std::string_view output);
std::chrono::milliseconds retryDelay(int counter);

}  // namespace download
