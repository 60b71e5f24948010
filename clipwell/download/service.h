#pragma once
// The download service: runs yt-dlp for each download (Start: one at a
// time; StartJob: as many as its caller lets run), retries
// network failures, reports progress as events and lists playlists.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "core/error.h"
#include "download/events.h"
#include "download/playlist.h"
#include "download/ytdlp_args.h"
#include "engine/manager.h"

namespace download {

namespace detail {
class Runner;
}

// What the page asks to download.
struct Request {
    std::string URL;                // a web address or a bare video ID (checkLink)
    std::string DownloadDirectory;  // an existing folder the file goes to
    std::string Mode;     // "audio" for sound only, anything else for MP4
    std::string Quality;  // "best" or a height (config::kQualities); "" takes the settings'
    std::string Title;    // carried along
    // The choices of this download; nullopt (a missing key or null) takes
    // the settings' value (appcore::resolveChoices), so older callers keep working.
    std::optional<bool> PreferCompatible;
    std::optional<std::string> AudioFormat;
    std::optional<bool> Subtitles;
    std::optional<std::string> SubtitleLanguages;
    std::optional<bool> AutoSubtitles;
    std::optional<bool> EmbedMetadata;
    // A section of the video, for this download only: "ss", "mm:ss" or
    // "hh:mm:ss"; both empty is the whole video (parseTimeRange).
    std::string RangeStart;
    std::string RangeEnd;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("url", s.URL);
        v("downloadDirectory", s.DownloadDirectory);
        v("mode", s.Mode);
        v("quality", s.Quality);
        v("title", s.Title);
        config::ChoiceFields(s, v);
        v("rangeStart", s.RangeStart);
        v("rangeEnd", s.RangeEnd);
    }
};

// Waits d or until stop is requested; true when the whole wait passed.
// Production waits the real time, tests inject a sleeper that only records.
using Sleeper = std::function<bool(std::stop_token stop, std::chrono::milliseconds d)>;
// The real wait of a Sleeper.
bool sleepFor(std::stop_token stop, std::chrono::milliseconds d);

// The least time between two progress events of a job.
inline constexpr std::chrono::milliseconds kProgressInterval{40};
// The pacing of progress events, and the clock that paces them and times the
// tool's silences.
struct ProgressPace {
    std::chrono::milliseconds interval = kProgressInterval;  // 0: every change is sent
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// How a job's task ended, for the one who started it (JobObserver).
struct JobEnd {
    enum class Kind { Finished, Failed, Cancelled, Paused };
    Kind kind = Kind::Failed;
    std::string message;  // a failure's text (as in "download:failed")
    std::string action;   // a failure's action (kAction*)
    std::string file;     // the delivered media file's full path
    std::int64_t size = 0;  // its bytes
};

// Told of one job's progress, title and end. Called on the job's threads,
// never while the service holds a lock of its own; OnEnd comes last, once the
// job has left the service's tables (its ID may start again at once).
class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void OnProgress(const ProgressEvent& ev) = 0;
    // The name of yt-dlp's file, without extension and format part.
    virtual void OnTitle(const std::string& jobID, const std::string& title) = 0;
    virtual void OnEnd(const std::string& jobID, const JobEnd& end) = 0;
};

// A job started for someone who keeps track of it (download::List).
struct JobOptions {
    // The job's work folder, kept across its attempts, pauses and restarts:
    // yt-dlp continues from the partial files in it. Created when missing;
    // the caller removes it. "" makes a temporary one that goes with the job.
    std::string workDir;
    JobObserver* observer = nullptr;  // must outlive the job's task
};

class Service {
public:
    // engines: where the tools are; sink: where the jobs' events go; sleeper
    // and pace: the waits between attempts and the clock of the progress.
    Service(engine::Manager& engines, std::shared_ptr<EventSink> sink, Sleeper sleeper = sleepFor,
            ProgressPace pace = {});
    // Cancels running jobs (their yt-dlp ends with everything it started) and
    // waits for their tasks, so no download outlives the service.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Where the jobs' events go from now on; nullptr drops them.
    void SetEventSink(std::shared_ptr<EventSink> sink);
    // Sends an event of the downloads (the list's own) on the jobs' road to the sink.
    void Emit(std::string_view name, std::string payloadJSON);
    // Accepts a download and starts its task; gives the job ID.
    core::Result<std::string> Start(std::stop_token stop, const Request& req);
    // Starts the job jobID of an already accepted download beside any others
    // running (the caller decides how many run); the request is checked again.
    core::Result<> StartJob(std::stop_token stop, const std::string& jobID, const Request& req, JobOptions options);
    // Checks a request as Start does (link, folder, choices, the tools) without starting it.
    core::Result<> Check(const Request& req);
    // Ends a running job; its final event says it was cancelled.
    core::Result<> Cancel(const std::string& jobID);
    // Ends a running job's tool (its whole process tree) and keeps its work
    // folder; no final event: the observer hears JobEnd::Kind::Paused.
    core::Result<> Pause(const std::string& jobID);
    // Lists the entries of a playlist link without downloading them.
    core::Result<PlaylistResult> AnalyzePlaylist(std::stop_token stop, const std::string& url);
    // Waits until every job task has ended (its final event sent, its job removed).
    void Wait();
    // Cancels every running job and waits for its task, as the owner's end does.
    void Stop();

private:
    engine::Manager& engines_;
    std::unique_ptr<detail::Runner> runner_;
};

// The service with the real waits and clock.
std::unique_ptr<Service> NewService(engine::Manager& engines, const std::shared_ptr<EventSink>& sink);

// A request that can start: a link (checkLink) and an existing download folder.
core::Result<> validateRequest(const Request& req);
// The request's choices, checked: a known quality or a height, a known audio
// format, a list of language codes, a readable range and none on a playlist
// link. A choice the request leaves out takes its default here; the App
// fills them from the settings before. Errors are Turkish texts for the page.
core::Result<detail::Choices> requestChoices(const Request& req);
// A link yt-dlp may be given: an http or https address with a host, or a bare
// video ID; white space around it is ignored.
core::Result<> checkLink(std::string_view url);

namespace detail {
// "job-" and the current time in nanoseconds since 1970; never repeats.
std::string newJobID();
}  // namespace detail

}  // namespace download
