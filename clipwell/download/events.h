#pragma once
// What the download service tells the page: event names and payload records.

#include <string>
#include <string_view>
#include <variant>

#include "report/sink.h"

namespace download {

inline constexpr std::string_view kEventStarted = "download:started";
inline constexpr std::string_view kEventProgress = "download:progress";
inline constexpr std::string_view kEventFinished = "download:finished";
inline constexpr std::string_view kEventFailed = "download:failed";
inline constexpr std::string_view kEventLog = "download:log";

// "download:started" and "download:log".
struct JobEvent {
    std::string JobID;
    std::string Message;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("jobId", s.JobID);
        v("message", s.Message);
    }
};

// What the page can offer as a button beside a failure.
inline constexpr std::string_view kActionNone;
inline constexpr std::string_view kActionJSRuntime = "jsRuntime";  // install or update the runtime, then yt-dlp
inline constexpr std::string_view kActionYTDLP = "ytDlp";           // update yt-dlp
inline constexpr std::string_view kActionFFmpeg = "ffmpeg";         // install ffmpeg

// "download:finished" and "download:failed".
struct FinishedEvent {
    std::string JobID;
    bool Success = false;
    std::string Message;  // a failure: the error, then a line of advice where there is one
    std::string Action;   // one of kAction*: what the page may offer to mend a failure

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("jobId", s.JobID);
        v("success", s.Success);
        v("message", s.Message);
        v("action", s.Action);
    }
};

// "download:progress".
struct ProgressEvent {
    std::string JobID;
    double Percent = 0;
    std::string Speed;
    std::string ETA;
    std::string CurrentFile;
    std::string Stage;
    int WaitingSeconds = 0;  // how long yt-dlp has printed nothing, once that is a minute or more; else 0

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("jobId", s.JobID);
        v("percent", s.Percent);
        v("speed", s.Speed);
        v("eta", s.ETA);
        v("currentFile", s.CurrentFile);
        v("stage", s.Stage);
        v("waitingSeconds", s.WaitingSeconds);
    }
};

// The one payload record of an event.
using Payload = std::variant<JobEvent, FinishedEvent, ProgressEvent>;

// The payload as the page receives it: compact JSON.
std::string PayloadJSON(const Payload& payload);

// The sink of every service: the name and the payload's JSON (PayloadJSON).
using EventSink = report::Sink;

}  // namespace download
