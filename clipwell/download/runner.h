#pragma once
// The jobs' tasks: one thread per job, its cancellation, the retry loop, the
// tool's processes with their silence watch, and the one road of the jobs'
// events to the sink. Behind download::Service.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/tasks.h"
#include "download/events.h"
#include "download/failure.h"
#include "download/job_progress.h"
#include "download/output_scanner.h"
#include "download/service.h"
#include "engine/manager.h"

namespace download::detail {

inline constexpr int kMaxRetries = 5;
// The prefix of a job's own folder in the system's temporary folder: yt-dlp
// works there, so that it never takes a file the user already has (an MP4
// of the same title, say) for an intermediate file of its own and deletes it.
inline constexpr const char* kWorkFolderPrefix = "clipwell-job-";
// Moves the finished files of workDir into the download folder and gives
// their paths there. A name the download folder has already keeps its file,
// as yt-dlp's "has already been downloaded" did: nothing there is ever
// replaced (its path is given all the same).
core::Result<std::vector<std::string>> deliverFiles(const std::string& workDir, const std::string& downloadDir);
// Of the delivered files, the one the user asked for: not a subtitle, cover or
// description beside it, the largest of the rest ("" for none).
std::string mediaFileOf(const std::vector<std::string>& delivered);
// The title a file name of yt-dlp's gives: without its extension and the
// ".fNNN" format part of a download that is merged later.
std::string titleFromFileName(std::string_view name);
// The wait before retry counter+1.
std::chrono::milliseconds retryDelay(int counter);
// Whether output of a failed attempt is worth another one.
bool isRetryableDownloadError(std::string_view output);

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

// The silence of the tool during one attempt; guarded by the runner's mu_.
struct attemptWatch {
    TimePoint lastOutput;   // or the attempt's start
    TimePoint nextNotice;   // when the next waiting notice is due
    bool waiting = false;   // the page shows a waiting notice
    bool stalled = false;   // the watch ended the attempt
    bool done = false;      // the attempt is over: the watch ends
    std::stop_source stop;  // ends the attempt's tool (a cancel of the job does too)
};

struct attemptResult {
    std::optional<core::Error> err;  // none for exit code 0
    retryEvidence evidence;          // what the retry rule needs of both streams
    std::string lastError;           // yt-dlp's last "ERROR:" line (standard error's first)
    bool stalled = false;            // ended by the watch: counts as a network failure
};

class Runner {
public:
    Runner(std::shared_ptr<EventSink> sink, Sleeper sleeper, ProgressPace pace);
    // Cancels running jobs and waits for their tasks.
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Where the jobs' events go from now on; nullptr drops them.
    void SetEventSink(std::shared_ptr<EventSink> sink);
    // Hands an event already in JSON to the sink.
    void EmitJSON(std::string_view name, std::string payloadJSON);
    // Registers the job and starts its task; an exclusive start fails while
    // another job is active, any start while a job of the same ID is.
    // choices: the request's, checked (requestChoices).
    core::Result<> Start(std::stop_token stop, const std::string& jobID, Request req, Choices choices,
                         engine::Status status, JobOptions options = {}, bool exclusive = true);
    // Ends the job's task (its final event says so); fails for an unknown job.
    core::Result<> Cancel(const std::string& jobID);
    // Ends the job's task as Cancel does, without a final event, keeping its
    // work folder; fails for an unknown job.
    core::Result<> Pause(const std::string& jobID);
    // Waits until every job task has ended (its final event sent, its job removed).
    void Wait();
    // Cancels every running job and waits for its task.
    void Stop();

    // The parts of a job's task, each usable on its own.

    // Registers a job unless one is active (exclusive) or one of its ID is,
    // in one hold of the lock.
    bool Register(const std::string& jobID, const std::string& mode, std::stop_source cancel, bool exclusive = true,
                  JobObserver* observer = nullptr);
    // Forgets the job: later output and notices of it change nothing.
    void Remove(const std::string& jobID);
    // One run of the tool for the job: its output goes to the job's state,
    // and its files into workDir (intermediate ones included).
    attemptResult RunAttempt(std::stop_token stop, const std::string& jobID, const Request& req, const Choices& choices,
                             const engine::Status& status, const std::string& workDir);
    // Shows that a retry waits wait before attempt of retries.
    void RetryNotice(const std::string& jobID, int attempt, int retries, std::chrono::milliseconds wait);
    // Sends the job's state if it changed since the last event, whatever the
    // interval: the last state before an attempt ends.
    void Flush(const std::string& jobID);

    // One output stream of a job's attempt, read into the job's state.
    class Stream final : public ScanListener {
    public:
        // watch: told of every chunk; none outside an attempt.
        Stream(Runner& runner, std::string jobID, attemptWatch* watch = nullptr);
        // Reads the next chunk.
        void Feed(std::string_view chunk);
        // The stream has ended.
        void End();
        // What the stream's lines told of the retry rule and the last error.
        const OutputScanner& Scanner() const { return scanner_; }

    private:
        void OnProgress(std::span<const double> percents, std::string_view speed, std::string_view eta) override;
        void OnStatus(const statusLine& line) override;
        void OnErrorLine(std::string_view line) override;

        Runner& runner_;
        std::string jobID_;
        attemptWatch* watch_;
        OutputScanner scanner_;
        Payload scratch_;  // reused for progress events: no allocation per event
    };

private:
    JobEnd run(std::stop_token stop, const std::string& jobID, const Request& req, const Choices& choices,
               const engine::Status& status, const std::string& workDir);
    // Whether the job's stop was a pause; its table entry goes with Remove.
    bool pauseAsked(const std::string& jobID);
    // The job's observer, read under mu_.
    JobObserver* observerLocked(const std::string& jobID);
    // The one place that hands events to the sink.
    void emit(std::string_view name, const Payload& payload);
    // Sends the job's state as a progress event; releases lock before the sink runs.
    void send(std::unique_lock<std::mutex>& lock, const std::string& jobID, JobProgress& p, Payload& out,
              int waitingSeconds = 0);
    // While an attempt runs: sends progress that waited for the interval when
    // the output pauses, so the page never shows an old state for long, and
    // names and ends the tool's silences (kSilenceNotice, kStallLimit).
    void watchAttempt(const std::string& jobID, attemptWatch& watch);
    // Output arrived: the silence ends, and a waiting notice on the page with it.
    void heard(const std::string& jobID, attemptWatch& watch, Payload& scratch);

    Sleeper sleeper_;
    ProgressPace pace_;

    std::mutex sinkMu_;  // guards sink_ only
    std::shared_ptr<EventSink> sink_;

    std::mutex mu_;  // guards jobs_, states_, paused_, observers_ and the attempts' watches
    std::map<std::string, std::stop_source> jobs_;  // the active jobs, until cancelled, paused or ended
    std::map<std::string, JobProgress> states_;     // until the job's task ends
    std::map<std::string, bool> paused_;            // jobs whose stop is a pause, until their task ends
    std::map<std::string, JobObserver*> observers_;  // until the job's task ends
    std::condition_variable progressWake_;          // with mu_: wakes an attempt's watch

    core::TaskGroup tasks_;  // never held with mu_
};

}  // namespace download::detail
