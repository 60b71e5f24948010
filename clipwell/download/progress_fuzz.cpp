// The progress scanner: yt-dlp's output fed in chunks cut at random places
// (the first eight bytes seed the cuts, the first bit picks the job's mode)
// gives exactly the events, the retry rule's findings and the last error line
// of the same text fed whole, and the job's percentage stays within 0..100 and never falls.
#include <chrono>
#include <random>

#include "download/events.h"
#include "download/job_progress.h"
#include "download/output_scanner.h"
#include "fuzzsupport.h"

namespace {

namespace detail = download::detail;

// The scanner feeding one job's progress; every change is sent: the pacing of
// events by time is not what this compares.
struct Run : detail::ScanListener {
    explicit Run(const std::string& mode) : progress(mode, std::chrono::milliseconds(0)), scanner(true) {}

    void OnProgress(std::span<const double> percents, std::string_view speed, std::string_view eta) override {
        if (progress.Progress(now, percents, speed, eta)) send();
    }
    void OnStatus(const detail::statusLine& line) override {
        if (progress.Status(now, line)) send();
    }
    void OnErrorLine(std::string_view line) override {
        events.push_back(std::string(download::kEventLog) + " " +
                         download::PayloadJSON(download::JobEvent{"job-fuzz", std::string(line)}));
    }
    void send() {
        download::ProgressEvent ev;
        progress.Take(now, "job-fuzz", ev);
        percents.push_back(ev.Percent);
        events.push_back(std::string(download::kEventProgress) + " " + download::PayloadJSON(ev));
    }

    detail::TimePoint now{};  // never moves: every change is due at once
    detail::JobProgress progress;
    detail::OutputScanner scanner;
    std::vector<std::string> events;
    std::vector<double> percents;
};

void Feed(Run& run, std::string_view text, std::uint32_t seed, bool split) {
    std::minstd_rand rng(seed | 1);
    while (!text.empty()) {
        std::size_t n = text.size();
        if (split) n = std::min<std::size_t>(n, rng() % 24);
        run.scanner.Feed(text.substr(0, n), run);
        text.remove_prefix(n);
    }
    run.scanner.End(run);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint32_t seed = 0;
    for (int i = 0; i < 4; ++i) seed = (seed << 8) | data[i];
    const std::string mode = (data[4] & 1) ? "audio" : "video";
    const std::string_view text = fuzz::Text(data + 8, size - 8);

    Run whole(mode), cut(mode);
    Feed(whole, text, seed, false);
    Feed(cut, text, seed, true);
    fuzz::Check(cut.scanner.Evidence().phrases() == whole.scanner.Evidence().phrases(),
                "the retry rule's findings depend on the chunks", text);
    fuzz::Check(cut.events == whole.events, "events depend on the chunks", text);
    fuzz::Check(cut.scanner.LastError() == whole.scanner.LastError(), "the last error line depends on the chunks",
                text);
    fuzz::Check(whole.scanner.LastError().size() <= download::detail::kMaxErrorLineBytes + 3,
                "the last error line is not bounded", text);
    double last = 0;
    for (double p : whole.percents) {
        fuzz::Check(p >= 0 && p <= 100, "percentage out of range", text);
        fuzz::Check(p >= last, "percentage fell", text);
        last = p;
    }
    return 0;
}
