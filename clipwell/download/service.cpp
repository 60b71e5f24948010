#include "download/service.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "config/settings.h"
#include "core/context.h"
#include "core/text.h"
#include "download/progress_parser.h"
#include "download/runner.h"
#include "platform/fs.h"

namespace download {

bool sleepFor(std::stop_token stop, std::chrono::milliseconds d) { return core::SleepFor(stop, d); }

core::Result<> validateRequest(const Request& req) {
    if (core::TrimSpace(req.URL).empty()) return core::Fail("URL boş olamaz");
    if (core::TrimSpace(req.DownloadDirectory).empty()) return core::Fail("indirme klasörü boş olamaz");
    auto st = platform::Stat(req.DownloadDirectory);
    if (!st || !st->isDir) return core::Fail("indirme klasörü bulunamadı");
    return checkLink(req.URL);
}

core::Result<detail::Choices> requestChoices(const Request& req) {
    detail::Choices c;
    c.Audio = req.Mode == "audio";
    if (!req.Quality.empty()) c.Quality = req.Quality;
    // Besides the qualities the page offers, any height: yt-dlp sorts by it alike.
    if (!detail::isHeightLimit(c.Quality) && !config::qualityValid(c.Quality)) {
        return core::Fail(core::Errorf(
            "geçersiz kalite (%s): en iyi (best) ya da bir video yüksekliği (ör. 1080) olmalı", c.Quality));
    }
    c.PreferCompatible = req.PreferCompatible.value_or(c.PreferCompatible);
    c.AudioFormat = req.AudioFormat.value_or(c.AudioFormat);
    if (!config::audioFormatValid(c.AudioFormat)) {
        return core::Fail(core::Errorf("geçersiz ses biçimi (%s): mp3, m4a ya da opus olmalı", c.AudioFormat));
    }
    c.Subtitles = req.Subtitles.value_or(c.Subtitles);
    c.AutoSubtitles = req.AutoSubtitles.value_or(c.AutoSubtitles);
    const std::string languages = req.SubtitleLanguages.value_or(c.SubtitleLanguages);
    // Checked even when no subtitles are asked: a bad list is a mistake to show now.
    if (!config::subtitleLanguagesValid(languages)) {
        return core::Fail(core::Errorf(
            "geçersiz altyazı dilleri (%s): virgülle ayrılmış dil kodları yazılmalı (ör. tr,en)", languages));
    }
    c.SubtitleLanguages = config::compactSubtitleLanguages(languages);
    c.EmbedMetadata = req.EmbedMetadata.value_or(c.EmbedMetadata);
    auto range = parseTimeRange(req.RangeStart, req.RangeEnd);
    if (!range) return core::Fail(range.error());
    // The page's rule for a playlist link; yt-dlp is also told to take no
    // playlist (buildYTDLPArgs), so a range never runs over many entries.
    if (*range && req.URL.find("list=") != std::string::npos) {
        return core::Fail("zaman aralığı yalnızca tek bir video için seçilebilir: bu bağlantı bir oynatma listesi");
    }
    c.Range = *range;
    return c;
}

namespace {

bool isBareVideoID(std::string_view s) {
    return s.size() == 11 && std::ranges::all_of(s, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

}  // namespace

// yt-dlp takes more than web addresses (file: links, its own "ytsearch:"
// and the like) and, for anything it cannot read, tries again and again:
// only what a user pastes from a browser reaches it.
core::Result<> checkLink(std::string_view url) {
    url = core::TrimSpace(url);
    if (isBareVideoID(url)) return {};
    // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = 0;
    while (colon < url.size()) {
        const char c = url[colon];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool schemeChar = letter || (colon > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!schemeChar) break;
        ++colon;
    }
    if (colon == 0 || colon >= url.size() || url[colon] != ':') {
        return core::Fail("geçersiz bağlantı: adres http:// ya da https:// ile başlamalı");
    }
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme.push_back(core::LowerASCII(c));
    if (scheme != "http" && scheme != "https") {
        return core::Fail(
            core::Errorf("desteklenmeyen bağlantı türü (%s:): yalnızca http ve https adresleri indirilebilir",
                         scheme.size() > 20 ? scheme.substr(0, 20) + "…" : scheme));
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return core::Fail("geçersiz bağlantı: adres http:// ya da https:// ile başlamalı");
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
        if (host.size() <= 2 || host.back() != ']') host = {};
    } else if (auto port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    bool clean = !host.empty();
    for (char c : host) clean = clean && static_cast<unsigned char>(c) > ' ' && c != 0x7f;
    if (!clean) return core::Fail("geçersiz bağlantı: adreste site adı yok");
    return {};
}

namespace detail {

std::string newJobID() {
    // Clocks with coarse ticks (100 ns on Windows) could give two jobs one ID;
    // counting on from the last ID keeps them apart.
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::int64_t prev = last.load();
    std::int64_t next;
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return core::Sprintf("job-%d", next);
}

}  // namespace detail

Service::Service(engine::Manager& engines, std::shared_ptr<EventSink> sink, Sleeper sleeper, ProgressPace pace)
    : engines_(engines),
      runner_(std::make_unique<detail::Runner>(std::move(sink), std::move(sleeper), std::move(pace))) {}

std::unique_ptr<Service> NewService(engine::Manager& engines, const std::shared_ptr<EventSink>& sink) {
    return std::make_unique<Service>(engines, sink);
}

Service::~Service() = default;  // the runner cancels and joins its jobs

void Service::SetEventSink(std::shared_ptr<EventSink> sink) { runner_->SetEventSink(std::move(sink)); }

void Service::Emit(std::string_view name, std::string payloadJSON) { runner_->EmitJSON(name, std::move(payloadJSON)); }

namespace {

struct checked {
    detail::Choices choices;
    engine::Status status;
};

core::Result<checked> checkRequest(engine::Manager& engines, const Request& req) {
    if (auto r = validateRequest(req); !r) return core::Fail(r.error());
    auto choices = requestChoices(req);
    if (!choices) return core::Fail(choices.error());
    engine::Status status = engines.Status();
    if (!status.Ready) return core::Fail(status.Message);
    return checked{std::move(*choices), std::move(status)};
}

}  // namespace

core::Result<std::string> Service::Start(std::stop_token stop, const Request& req) {
    auto c = checkRequest(engines_, req);
    if (!c) return core::Fail(c.error());
    std::string jobID = detail::newJobID();
    if (auto r = runner_->Start(stop, jobID, req, std::move(c->choices), std::move(c->status), {}, true); !r) {
        return core::Fail(r.error());
    }
    return jobID;
}

core::Result<> Service::StartJob(std::stop_token stop, const std::string& jobID, const Request& req,
                                 JobOptions options) {
    auto c = checkRequest(engines_, req);
    if (!c) return core::Fail(c.error());
    return runner_->Start(stop, jobID, req, std::move(c->choices), std::move(c->status), std::move(options), false);
}

core::Result<> Service::Check(const Request& req) {
    if (auto c = checkRequest(engines_, req); !c) return core::Fail(c.error());
    return {};
}

core::Result<> Service::Cancel(const std::string& jobID) { return runner_->Cancel(jobID); }

core::Result<> Service::Pause(const std::string& jobID) { return runner_->Pause(jobID); }

void Service::Wait() { runner_->Wait(); }

void Service::Stop() { runner_->Stop(); }

}  // namespace download
