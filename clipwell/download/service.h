#pragma once
// The download service: runs yt-dlp for one download at a time, retries
// network failures, reports progress as events and lists playlists.

#include <atomic>
#include <chrono>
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

// The collected output of an attempt, kept whole. It grows in blocks that
// never move, so a long run of progress lines is not copied again and again
// as it grows; str() joins it when a failed attempt is looked at.
class collectedOutput {
public:
    void append(std::string_view text);
    std::string str() const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();

private:
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};

// One output stream of an attempt between two chunks: the unfinished line.
struct streamScan {
    std::string jobID;
    std::mutex* outLock = nullptr;
    collectedOutput* collected = nullptr;
    std::string partial;
    bool skipping = false;  // inside a line longer than kMaxLineBytes
    std::string pending;    // this chunk's lines, collected in one hold of outLock
    Payload scratch;        // reused for progress events: no allocation per line
};

struct attemptResult {
    std::optional<core::Error> err;  // none for exit code 0
    collectedOutput output;          // every non-blank line of both streams
};

class Service {
public:
    Service(engine::Manager& engines, std::shared_ptr<EventSink> sink, Sleeper sleeper = sleepFor);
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
    // scratch, when given, is filled and handed to the sink in place of a new record.
    void emitProgress(const std::string& jobID, const std::string& speed, const std::string& eta, double raw,
                      Payload* scratch = nullptr);
    void applyStatusUpdate(const std::string& jobID, const std::string& stage, const std::string& file,
                           bool newDownload, double percent, Payload* scratch = nullptr);
    void emitRetryProgress(const std::string& jobID, int attempt, int retries, std::chrono::milliseconds wait);

private:
    void handleLine(streamScan& stream, std::string_view line);
    // Sends the job's state as a progress event; releases lock before the sink runs.
    void sendProgress(std::unique_lock<std::mutex>& lock, const std::string& jobID, const jobState& st,
                      std::string_view speed, std::string_view eta, Payload* scratch);

    engine::Manager& engines_;
    Sleeper sleeper_;

    std::mutex mu_;  // guards sink_, jobs_, states_
    std::shared_ptr<EventSink> sink_;
    std::map<std::string, std::stop_source> jobs_;
    std::map<std::string, jobState> states_;

    struct task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex tasksMu_;  // guards tasks_ only; never held with mu_
    std::vector<task> tasks_;
};

std::unique_ptr<Service> NewService(engine::Manager& engines, std::shared_ptr<EventSink> sink);

core::Result<> validateRequest(const Request& req);
// "job-" and the current time in nanoseconds since 1970; never repeats.
std::string newJobID();
std::vector<std::string> buildYTDLPArgs(const std::string& ffmpegPath, const std::string& url,
                                        const std::string& downloadDir, const std::string& mode,
                                        const std::string& quality, const std::string& title);
std::string normalizeDownloadURL(std::string_view url);
bool isRetryableDownloadError(std::string_view output);
std::chrono::milliseconds retryDelay(int counter);

}  // namespace download
