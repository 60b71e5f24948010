#include "download/job_progress.h"

#include <algorithm>

#include "core/error.h"

namespace download::detail {

JobProgress::JobProgress(std::string mode, std::chrono::milliseconds interval)
    : interval_(interval), mode_(std::move(mode)) {}

bool JobProgress::Progress(TimePoint now, std::span<const double> percents, std::string_view speed,
                           std::string_view eta) {
    bool restaged = false;
    for (double raw : percents) {
        if (inSubtitle_) break;  // a subtitle moves no bar: it is not one of the formats
        if (downloadPart_ == 0) downloadPart_ = 1;
        // A clear fall means the tool began its next download without a
        // status line. After one, a fall is the tool's own: a download in
        // fragments counts them first and bytes after.
        if (!partAnnounced_ && lastRawPercent_ > raw + 5) ++downloadPart_;
        lastRawPercent_ = raw;
        const double p = calculateDisplayPercent(mode_, downloads_, downloadPart_, raw);
        displayPercent_ = std::max(p, displayPercent_);
        // Data flows: the stage says what comes in, not what was announced.
        if (stage_.empty() || stage_ == kStagePreparing || stage_ == kStageDestination) {
            stage_ = stageForPart(mode_, downloads_, downloadPart_);
            restaged = true;
        }
    }
    // Assigning keeps the strings' storage: no allocation per line.
    speed_.assign(cleanMetricView(speed));
    eta_.assign(cleanMetricView(eta));
    if (restaged) {
        lastChange_ = now;
        return true;
    }
    return pace(now);
}

bool JobProgress::Status(TimePoint now, const statusLine& line) {
    if (line.downloads > 0) downloads_ = line.downloads;
    if (line.subtitle) subtitleFile_ = line.file;
    std::string_view stage = line.stage;
    if (line.newDownload) {
        inSubtitle_ = !subtitleFile_.empty() && line.file == subtitleFile_;
        if (inSubtitle_) {
            stage = kStageSubtitles;
        } else {
            ++downloadPart_;
            partAnnounced_ = true;
            lastRawPercent_ = 0;
        }
        subtitleFile_.clear();
    }
    double percent = line.percent;
    // A part of formats to merge that an earlier attempt finished (a resumed
    // download): that part is done, not the job.
    if (line.stage == kStageAlready && downloads_ > 1 && downloadPart_ < downloads_ && isPartFile(line.file)) {
        ++downloadPart_;
        partAnnounced_ = true;
        lastRawPercent_ = 100;
        percent = calculateDisplayPercent(mode_, downloads_, downloadPart_, 100);
    }
    // What the page shows changes: the event goes out at once.
    const bool shown = (!line.file.empty() && line.file != currentFile_) || (!stage.empty() && stage != stage_) ||
                       percent > displayPercent_;
    if (!line.file.empty()) currentFile_ = line.file;
    if (!stage.empty()) stage_ = stage;
    displayPercent_ = std::max(percent, displayPercent_);
    speed_.clear();
    eta_.clear();
    if (shown) {
        lastChange_ = now;
        return true;
    }
    return pace(now);
}

void JobProgress::Retry(int attempt, int retries, std::chrono::milliseconds wait) {
    stage_ = kStageRetry;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    currentFile_ = core::Sprintf("İnternet bağlantısı bekleniyor - tekrar deneme %d/%d (%ds)", attempt, retries,
                                 static_cast<long long>(secs));
    speed_.clear();
    eta_.clear();
}

void JobProgress::Take(TimePoint now, std::string_view jobID, ProgressEvent& ev, int waitingSeconds) {
    // Assigning keeps the strings' storage from the last event.
    ev.JobID.assign(jobID);
    ev.Percent = displayPercent_;
    ev.Speed.assign(waitingSeconds > 0 ? std::string_view() : std::string_view(speed_));
    ev.ETA.assign(waitingSeconds > 0 ? std::string_view() : std::string_view(eta_));
    ev.CurrentFile.assign(currentFile_);
    ev.Stage.assign(stage_);
    ev.WaitingSeconds = waitingSeconds;
    unsent_ = false;
    lastSent_ = now;
}

bool JobProgress::pace(TimePoint now) {
    lastChange_ = now;
    if (now - interval_ >= lastSent_) return true;
    unsent_ = true;
    return false;
}

}  // namespace download::detail
