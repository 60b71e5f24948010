#include "download/progress_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "download/service.h"

namespace download {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// A decimal number, or 0 for anything else. Infinities and NaN count as
// "not a number": they would poison the job's percentage.
double parsePercent(std::string_view s) {
    if (!s.empty() && s.back() == '%') s.remove_suffix(1);
    s = trimSpace(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    double v = 0;
    // The usual form, a few digits with one point: the digits as an integer
    // divided by a power of ten is exact up to its rounding while both are
    // exact doubles (15 digits, 10^22), the same value a full reader gives.
    {
        std::uint64_t digits = 0;
        int count = 0, scale = -1;
        bool plain = s.size() <= 16;
        for (std::size_t i = 0; plain && i < s.size(); ++i) {
            const char c = s[i];
            if (c >= '0' && c <= '9') {
                digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
                ++count;
                if (scale >= 0) ++scale;
            } else if (c == '.' && scale < 0) {
                scale = 0;
            } else {
                plain = false;
            }
        }
        if (plain && count > 0 && count <= 15) {
            static constexpr double kTens[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            return static_cast<double>(digits) / kTens[scale < 0 ? 0 : scale];
        }
    }
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
    // libc++ before 20 (the fuzz build's) reads no floating-point numbers with
    // from_chars: the same decimal forms by hand, the value by strtod (the C
    // locale: nothing here sets another one).
    std::size_t i = s.front() == '-' ? 1 : 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;  // infinities and NaN included
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1, exp = 0;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp;
        if (exp > 0) i = j;
    }
    if (i != s.size()) return 0;
    const std::string text(s);
    v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return 0;
#else
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
#endif
    return v;
}

// The last element of a path, without the quotes around it.
std::string fileNameOf(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    if (auto sep = s.find_last_of("\\/"); sep != std::string_view::npos) s.remove_prefix(sep + 1);
    return std::string(s);
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string_view cleanMetricView(std::string_view text) {
    text = trimSpace(text);
    if (text.empty() || equalFold(text, "NA") || equalFold(text, "Unknown")) return kMetricUnknown;
    return text;
}

std::string cleanMetric(std::string_view text) { return std::string(cleanMetricView(text)); }

namespace {

// Where ";;;" starts in s, or npos. The pieces before it are a few bytes: a
// plain loop beats a library search here, run for every progress line.
std::size_t findSeparator(std::string_view s) {
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == ';' && s[i + 1] == ';' && s[i + 2] == ';') return i;
    }
    return std::string_view::npos;
}

bool startsWithProgress(std::string_view line) {
    constexpr std::string_view prefix = "[progress]";
    if (line.size() < prefix.size()) return false;
    std::uint64_t a, b;
    std::uint16_t c, d;
    std::memcpy(&a, line.data(), 8);
    std::memcpy(&b, prefix.data(), 8);
    std::memcpy(&c, line.data() + 8, 2);
    std::memcpy(&d, prefix.data() + 8, 2);
    return a == b && c == d;
}

}  // namespace

progressView parseProgressView(std::string_view line) {
    progressView r;
    if (!startsWithProgress(line)) return r;
    std::string_view rest = trimSpace(line.substr(10));
    std::string_view pieces[3];
    for (int i = 0; i < 3; ++i) {
        auto sep = findSeparator(rest);
        if (sep == std::string_view::npos) {
            if (i < 2) return r;  // fewer than three pieces
            pieces[i] = rest;
        } else {
            pieces[i] = rest.substr(0, sep);
            rest.remove_prefix(sep + 3);
        }
    }
    r.ok = true;
    r.percent = parsePercent(pieces[0]);
    r.speed = pieces[1];
    r.eta = pieces[2];
    return r;
}

progressLine ParseProgressLine(std::string_view line) {
    progressView v = parseProgressView(line);
    if (!v.ok) return {};
    return {cleanMetric(v.speed), cleanMetric(v.eta), true, v.percent};
}

cutResult cutAfter(std::string_view line, std::string_view marker) {
    auto at = line.find(marker);
    if (at == std::string_view::npos) return {};
    return {std::string(trimSpace(line.substr(at + marker.size()))), true};
}

statusLine parseStatusLine(std::string_view line) {
    constexpr std::string_view already = "has already been downloaded";
    statusLine r;
    if (line.find(already) != std::string_view::npos) {
        std::string_view rest = line;
        if (rest.starts_with("[download]")) rest.remove_prefix(10);
        rest = trimSpace(rest);
        rest = trimSpace(rest.substr(0, rest.find(already)));
        return {kStageAlready, fileNameOf(rest), false, true, 100};
    }
    if (auto c = cutAfter(line, "[download] Destination:"); c.found) {
        return {kStageDestination, fileNameOf(c.rest), true, true, 0};
    }
    if (auto c = cutAfter(line, "[ExtractAudio] Destination:"); c.found) {
        return {kStageExtractAudio, fileNameOf(c.rest), false, true, 92};
    }
    if (auto c = cutAfter(line, "[Merger] Merging formats into"); c.found) {
        return {kStageMerging, fileNameOf(c.rest), false, true, 95};
    }
    return r;
}

double clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double calculateDisplayPercent(std::string_view mode, std::int64_t part, double raw) {
    double v;
    if (mode == "audio") {
        v = 0.88 * raw;
    } else if (part <= 1) {
        v = 0.46 * raw;
    } else if (part == 2) {
        v = 46 + 0.44 * raw;
    } else {
        v = 90 + 0.05 * raw;
    }
    return clamp(v, 0, 100);
}

std::string stageForPart(std::string_view mode, std::int64_t part) {
    return mode == "audio" || part > 1 ? kStageAudio : kStageVideo;
}

// Lines are cut at line feeds; a line longer than kMaxLineBytes is skipped up
// to its line feed while the stream is still read on, so the tool never blocks
// on a full pipe and the lines after it still count. Progress lines are applied
// to the job's state once per chunk.
void Service::scanOutput(streamScan& stream, std::string_view chunk, bool atEnd) {
    if (stream.watch && !chunk.empty()) heard(stream);
    // Most chunks hold no phrase of the retry rule anywhere: their lines need no look.
    const bool chunkMayHold = mayHoldPhrase(chunk);
    while (!chunk.empty()) {
        const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
        if (!hit) {
            if (!stream.skipping) {
                if (stream.partial.size() + chunk.size() > kMaxLineBytes) {
                    stream.skipping = true;
                    std::string().swap(stream.partial);
                } else {
                    stream.partial.append(chunk);
                }
            }
            break;
        }
        const std::size_t nl = static_cast<const char*>(hit) - chunk.data();
        std::string_view piece = chunk.substr(0, nl);
        chunk.remove_prefix(nl + 1);
        if (stream.skipping) {
            stream.skipping = false;  // the over-long line ends here
            continue;
        }
        if (stream.partial.size() + piece.size() > kMaxLineBytes) {
            std::string().swap(stream.partial);
            continue;
        }
        std::string_view line = piece;
        bool mayHold = chunkMayHold;
        if (!stream.partial.empty()) {
            stream.partial.append(piece);
            line = stream.partial;
            mayHold = mayHoldPhrase(line);  // it began in an earlier chunk
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        handleLine(stream, line, mayHold);
        stream.partial.clear();
    }
    if (atEnd) {
        if (!stream.skipping && !stream.partial.empty()) handleLine(stream, stream.partial, true);
        stream.partial.clear();
        stream.skipping = false;
    }
    if (!stream.raws.empty()) emitProgress(stream);
}

void Service::handleLine(streamScan& stream, std::string_view line, bool mayHold) {
    line = trimSpace(line);
    if (line.empty()) return;
    if (mayHold) stream.evidence.scan(line);
    if (auto p = parseProgressView(line); p.ok) {
        stream.raws.push_back(p.percent);
        // Only the chunk's last line is shown: its pieces are cleaned when it
        // is. They point into the chunk, valid while it is read, unless the
        // line was put together in partial, which changes before that.
        const char* own = stream.partial.data();
        if (line.data() >= own && line.data() < own + stream.partial.size()) {
            stream.speed.assign(p.speed);
            stream.eta.assign(p.eta);
            p.speed = stream.speed;
            p.eta = stream.eta;
        }
        stream.speedPiece = p.speed;
        stream.etaPiece = p.eta;
        if (pace_.interval.count() == 0) emitProgress(stream);  // every line its own event
        return;
    }
    if (auto s = parseStatusLine(line); s.ok) {
        if (!stream.raws.empty()) emitProgress(stream);  // the lines before it first
        applyStatusUpdate(stream.jobID, s.stage, s.file, s.newDownload, s.percent, &stream.scratch);
        return;
    }
    if (line.starts_with("ERROR:")) stream.lastError = boundedErrorLine(line);
    if (line.find("ERROR") != std::string_view::npos) emit(kEventLog, JobEvent{stream.jobID, std::string(line)});
}

void Service::sendProgress(std::unique_lock<std::mutex>& lock, const std::string& jobID, jobState& st,
                           std::string_view speed, std::string_view eta, Payload* scratch, int waitingSeconds) {
    Payload local;
    Payload& out = scratch ? *scratch : local;
    auto* ev = std::get_if<ProgressEvent>(&out);
    if (!ev) ev = &out.emplace<ProgressEvent>();
    // Assigning keeps the strings' storage from the last event.
    ev->JobID.assign(jobID);
    ev->Percent = st.displayPercent;
    ev->Speed.assign(speed);
    ev->ETA.assign(eta);
    ev->CurrentFile.assign(st.currentFile);
    ev->Stage.assign(st.stage);
    ev->WaitingSeconds = waitingSeconds;
    st.unsent = false;
    st.lastSent = pace_.clock();
    std::shared_ptr<EventSink> sink = sink_;
    lock.unlock();
    if (sink) sink->Emit(kEventProgress, PayloadJSON(out));
}

void Service::paceProgress(std::unique_lock<std::mutex>& lock, const std::string& jobID, jobState& st,
                           Payload* scratch) {
    const auto now = pace_.clock();
    st.lastChange = now;
    if (now - pace_.interval >= st.lastSent) {
        sendProgress(lock, jobID, st, st.speed, st.eta, scratch);
        return;
    }
    // Held back: this job's pacer sends it if no later line does.
    if (!st.unsent) {
        st.unsent = true;
        progressWake_.notify_all();
    }
}

void Service::emitProgress(streamScan& stream) {
    std::unique_lock lock(mu_);
    auto it = states_.find(stream.jobID);
    if (it == states_.end()) {
        stream.raws.clear();
        return;
    }
    jobState& st = it->second;
    for (double raw : stream.raws) {
        if (st.downloadPart == 0) st.downloadPart = 1;
        // A clear fall means the tool began its next download without a status line.
        if (st.lastRawPercent > raw + 5) ++st.downloadPart;
        st.lastRawPercent = raw;
        const double p = calculateDisplayPercent(st.mode, st.downloadPart, raw);
        if (p > st.displayPercent) st.displayPercent = p;
        if (st.stage.empty() || st.stage == kStagePreparing) st.stage = stageForPart(st.mode, st.downloadPart);
    }
    stream.raws.clear();
    st.speed.assign(cleanMetricView(stream.speedPiece));
    st.eta.assign(cleanMetricView(stream.etaPiece));
    paceProgress(lock, stream.jobID, st, &stream.scratch);
}

void Service::applyStatusUpdate(const std::string& jobID, const std::string& stage, const std::string& file,
                                bool newDownload, double percent, Payload* scratch) {
    std::unique_lock lock(mu_);
    auto it = states_.find(jobID);
    if (it == states_.end()) return;
    jobState& st = it->second;
    if (newDownload) {
        ++st.downloadPart;
        st.lastRawPercent = 0;
    }
    // What the page shows changes: the event goes out at once.
    const bool shown = (!file.empty() && file != st.currentFile) || (!stage.empty() && stage != st.stage) ||
                       percent > st.displayPercent;
    if (!file.empty()) st.currentFile = file;
    if (!stage.empty()) st.stage = stage;
    if (percent > st.displayPercent) st.displayPercent = percent;
    st.speed.clear();
    st.eta.clear();
    if (shown) {
        st.lastChange = pace_.clock();
        sendProgress(lock, jobID, st, {}, {}, scratch);
        return;
    }
    paceProgress(lock, jobID, st, scratch);
}

void Service::emitRetryProgress(const std::string& jobID, int attempt, int retries, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    auto it = states_.find(jobID);
    if (it == states_.end()) return;
    jobState& st = it->second;
    st.stage = kStageRetry;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    st.currentFile = core::Sprintf("İnternet bağlantısı bekleniyor - tekrar deneme %d/%d (%ds)", attempt, retries,
                                   static_cast<long long>(secs));
    st.speed.clear();
    st.eta.clear();
    sendProgress(lock, jobID, st, {}, {}, nullptr);
}

void Service::flushProgress(const std::string& jobID) {
    std::unique_lock lock(mu_);
    auto it = states_.find(jobID);
    if (it == states_.end() || !it->second.unsent) return;
    jobState& st = it->second;
    sendProgress(lock, jobID, st, st.speed, st.eta, nullptr);
}

namespace {

// Ffmpeg merging or converting: the work is on this machine and prints nothing.
bool localWork(const std::string& stage) { return stage == kStageMerging || stage == kStageExtractAudio; }

}  // namespace

void Service::heard(streamScan& stream) {
    std::unique_lock lock(mu_);
    attemptWatch& w = *stream.watch;
    w.lastOutput = pace_.clock();
    if (!w.waiting) return;
    w.waiting = false;
    auto it = states_.find(stream.jobID);
    if (it == states_.end()) return;
    // The page stops showing the wait at once, before this chunk's lines.
    sendProgress(lock, stream.jobID, it->second, it->second.speed, it->second.eta, &stream.scratch, 0);
}

void Service::watchAttempt(const std::string& jobID, attemptWatch& w) {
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
        jobState& st = it->second;
        const auto now = pace_.clock();
        auto wake = kWatchPoll;
        if (st.unsent && pace_.interval.count() > 0) {
            // While lines keep coming the readers send; this waits for a pause.
            const auto due = std::max(st.lastSent, st.lastChange) + pace_.interval;
            if (now >= due) {
                sendProgress(lock, jobID, st, st.speed, st.eta, &scratch);
                lock.lock();
                continue;
            }
            wake = std::min<std::chrono::milliseconds>(wake, duration_cast<std::chrono::milliseconds>(due - now) +
                                                                 std::chrono::milliseconds(1));
        }
        const auto silent = now - w.lastOutput;
        if (!w.stalled && !localWork(st.stage)) {
            if (silent >= kStallLimit) {
                // As a cancel does: the tool and everything it started end.
                w.stalled = true;
                w.stop.request_stop();
            } else if (silent >= kSilenceNotice && (!w.waiting || now >= w.nextNotice)) {
                const auto secs = duration_cast<seconds>(silent);
                // The next notice kSilenceRepeat on, counted from the silence's start.
                w.nextNotice = w.lastOutput + kSilenceNotice +
                               kSilenceRepeat * ((secs - kSilenceNotice) / kSilenceRepeat + 1);
                w.waiting = true;
                sendProgress(lock, jobID, st, {}, {}, &scratch, static_cast<int>(secs.count()));
                lock.lock();
                continue;
            }
        }
        progressWake_.wait_for(lock, wake);
    }
}

}  // namespace download
