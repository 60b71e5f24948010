// The progress scanner: yt-dlp's output fed in chunks cut at random places
// (the first eight bytes seed the cuts, the first bit picks the job's mode)
// gives exactly the events, the retry rule's findings and the last error line
// of the same text fed whole, and the job's percentage stays within 0..100 and never falls.
#include <chrono>
#include <random>

#include "download/service.h"
#include "json/json.h"
#include "fuzzsupport.h"

namespace {

struct Run {
    std::vector<std::string> events;
    std::vector<double> percents;
    std::uint64_t phrases = 0;
    std::string lastError;
};

Run* current = nullptr;  // where the sink records

download::Service& TheService() {
    static engine::Manager engines{platform::Paths{}};
    // Every change is sent: the pacing of events by time is not what this compares.
    static download::Service svc{engines,
                                 report::MakeSink([](std::string_view name, std::string payload) {
                                     if (name == download::kEventProgress) {
                                         download::ProgressEvent pe;
                                         if (!json::Read(payload, pe)) std::abort();
                                         current->percents.push_back(pe.Percent);
                                     }
                                     current->events.push_back(std::string(name) + " " + payload);
                                 }),
                                 download::sleepFor, download::ProgressPace{.interval = std::chrono::milliseconds(0)}};
    return svc;
}

Run Feed(const std::string& mode, std::string_view text, std::uint32_t seed, bool split) {
    Run run;
    current = &run;
    download::Service& svc = TheService();
    const std::string id = "job-fuzz";
    if (!svc.registerJob(id, mode, std::stop_source())) std::abort();
    download::streamScan stream{id};
    std::minstd_rand rng(seed | 1);
    while (!text.empty()) {
        std::size_t n = text.size();
        if (split) n = std::min<std::size_t>(n, rng() % 24);
        svc.scanOutput(stream, text.substr(0, n));
        text.remove_prefix(n);
    }
    svc.scanOutput(stream, {}, true);
    svc.removeJob(id);
    current = nullptr;
    run.phrases = stream.evidence.phrases();
    run.lastError = stream.lastError;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint32_t seed = 0;
    for (int i = 0; i < 4; ++i) seed = (seed << 8) | data[i];
    const std::string mode = (data[4] & 1) ? "audio" : "video";
    const std::string_view text = fuzz::Text(data + 8, size - 8);

    const Run whole = Feed(mode, text, seed, false);
    const Run cut = Feed(mode, text, seed, true);
    fuzz::Check(cut.phrases == whole.phrases, "the retry rule's findings depend on the chunks", text);
    fuzz::Check(cut.events == whole.events, "events depend on the chunks", text);
    fuzz::Check(cut.lastError == whole.lastError, "the last error line depends on the chunks", text);
    fuzz::Check(whole.lastError.size() <= download::kMaxErrorLineBytes + 3, "the last error line is not bounded", text);
    double last = 0;
    for (double p : whole.percents) {
        fuzz::Check(p >= 0 && p <= 100, "percentage out of range", text);
        fuzz::Check(p >= last, "percentage fell", text);
        last = p;
    }
    return 0;
}
