#pragma once
// One job's progress as the page sees it: the state the tool's lines build up
// across all the job's attempts, and the pacing of its progress events.
//
// Progress lines come as fast as the tool prints them (thousands a second on
// a fast link); a page shows a few dozen changes a second at most. So a change
// goes out at most once an interval, while stage changes, retry notices and
// the last state of an attempt always do; a state held back goes out once the
// output pauses for an interval. No locks and no clock of its own: the caller
// says what time it is, and sends what Take fills.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "download/events.h"
#include "download/progress_parser.h"

namespace download::detail {

using TimePoint = std::chrono::steady_clock::time_point;

class JobProgress {
public:
    // interval: the least time between two paced events; 0 sends every change.
    JobProgress(std::string mode, std::chrono::milliseconds interval);

    // Progress lines, in order, with the speed and time left the last of them
    // printed. True when the state is to be sent now; else it is held back.
    bool Progress(TimePoint now, std::span<const double> percents, std::string_view speed, std::string_view eta);
    // A status line: a change the page shows is to be sent at once (true),
    // anything else is paced as progress is.
    bool Status(TimePoint now, const statusLine& line);
    // A retry wait begins: the notice replaces stage and file; always to be sent.
    void Retry(int attempt, int retries, std::chrono::milliseconds wait);
    // Fills ev with the state and counts it as sent at now. waitingSeconds > 0
    // makes it a notice of the tool's silence, without speed and time left.
    void Take(TimePoint now, std::string_view jobID, ProgressEvent& ev, int waitingSeconds = 0);

    // A change not sent yet.
    bool Unsent() const { return unsent_; }
    // Whether events are paced at all (a zero interval sends every change).
    bool Paced() const { return interval_.count() > 0; }
    // When a held-back state is due if no later line sends it first.
    TimePoint HeldUntil() const { return std::max(lastSent_, lastChange_) + interval_; }
    // The stage the page shows.
    const std::string& Stage() const { return stage_; }

private:
    // Marks the state changed; true when the interval allows sending it now.
    bool pace(TimePoint now);

    std::chrono::milliseconds interval_;
    std::string mode_;
    int downloads_ = 0;              // the downloads the tool announced; 0 before it does
    std::int64_t downloadPart_ = 0;  // the tool's current download within the job, from 1
    bool partAnnounced_ = false;     // the current download began with a status line
    std::string subtitleFile_;       // the subtitle the tool said it writes next
    bool inSubtitle_ = false;        // the current download is that subtitle, not a format
    double lastRawPercent_ = 0;      // as the tool printed it for the current download
    double displayPercent_ = 0;      // the job's percentage; never decreases
    std::string stage_ = kStagePreparing;
    std::string currentFile_;
    std::string speed_, eta_;  // of the last progress line, cleaned; "" after a status line

    TimePoint lastSent_ = TimePoint::min();
    TimePoint lastChange_;  // the output's last change of the state
    bool unsent_ = false;
};

}  // namespace download::detail
