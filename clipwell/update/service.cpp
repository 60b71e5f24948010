/*
 * Finds out whether the running version may go on, from the signed feed or from the last saved
 * answer, and reports it as a Status. Check loads the state, may answer from it at startup, and
 * otherwise calls fetchManifest and records the outcome before building the Status. Clock, clients
 * and process functions come from ServiceConfig, so the same path runs with substitutes.
 */
#include "update/service.h"

#include "core/bytes.h"
#include "core/context.h"
#include "core/error.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "update/version.h"

#ifndef CLIPWELL_UPDATE_FEED_HOST
#error "CLIPWELL_UPDATE_FEED_HOST comes from the build settings"
#endif
#ifndef CLIPWELL_UPDATE_PUBLIC_KEY
#error "CLIPWELL_UPDATE_PUBLIC_KEY comes from the build settings"
#endif

namespace update {

namespace {

// A longer body is cut at 1,048,576 bytes, and only that part is decoded.
constexpr std::size_t kManifestLimit = 1 << 20;

void RealSleep(std::stop_token stop, std::chrono::milliseconds d) { (void)core::SleepFor(stop, d); }

}  // namespace

ServiceConfig productionConfig() {
    ServiceConfig c;
    c.feedURL = std::string("https://") + CLIPWELL_UPDATE_FEED_HOST + "/clw/latest.json";
    c.productID = "velantra-clipwell";
    c.version = "1.0.1";
    c.publicKey = CLIPWELL_UPDATE_PUBLIC_KEY;
    c.now = Now;
    c.sleep = RealSleep;
    c.client = http::NewClient({.Timeout = std::chrono::seconds(4)});
    c.download = http::NewClient({});
    c.executablePath = platform::ExecutablePath;
    c.start = platform::StartDetached;
    c.processID = platform::CurrentProcessId;
    return c;
}

// store_ is built from the member paths_, which is declared first and so already holds the moved
// value. The two HTTP clients get no default here, so a config used for a feed check must bring
// its own client.
Service::Service(platform::Paths paths, ServiceConfig config)
    : paths_(std::move(paths)),
      store_(platform::JoinPath({paths_.ConfigDir, "update-state.json"})),
      config_(std::move(config)) {
    // Collaborators a test leaves out behave as in the product.
    if (!config_.now) config_.now = Now;
    if (!config_.sleep) config_.sleep = RealSleep;
    if (!config_.executablePath) config_.executablePath = platform::ExecutablePath;
    if (!config_.start) config_.start = platform::StartDetached;
    if (!config_.processID) config_.processID = platform::CurrentProcessId;
}

Service NewService(const platform::Paths& paths) { return Service(paths, productionConfig()); }

std::string Service::updatesDir(std::string_view kind) const {
    return platform::JoinPath({paths_.DataDir, "updates", kind});
}

// An unreachable or rejected feed is still a successful Result, with CheckFailed set; an error
// means the state could not be loaded or a good answer could not be saved.
core::Result<Status> Service::Check(std::stop_token stop, const CheckMode& mode) {
    auto state = store_.Load();
    if (!state) return core::Fail(state.error());
    if (mode == kStartup && !shouldCheck(*state)) return statusFromKnownState(true, *state);

    auto manifest = fetchManifest(stop);
    if (!manifest) {
        // The copy keeps the known versions and LastCheckedAt, so a required update stays required
        // while the feed is down, and the failure does not postpone the next startup check.
        State failed = *state;
        failed.LastCheckFailedAt = config_.now();
        failed.LastCheckFailure = manifest.error().Text();
        (void)store_.Save(failed);
        Status s = statusFromKnownState(false, failed);
        s.CheckFailed = true;
        s.ErrorMessage = "Güncelleme sunucusuna ulaşılamadı: " + manifest.error().Text();
        return s;
    }
    // Starting from an empty State rather than the loaded one drops an earlier recorded failure.
    State fresh;
    fresh.LastCheckedAt = config_.now();
    fresh.LastKnownLatestVersion = manifest->LatestVersion;
    fresh.LastKnownMinimumSupported = manifest->MinimumSupportedVersion;
    fresh.LastKnownMandatory = manifest->Mandatory;
    if (auto r = store_.Save(fresh); !r) return core::Fail(r.error());
    return statusFromManifest(true, *manifest);
}

bool Service::shouldCheck(const State& state) const {
    if (state.LastCheckedAt.IsZero()) return true;
    return config_.now().AtLeastSecondsAfter(state.LastCheckedAt, kCheckInterval);
}

namespace {

// A newer version is enough to block running, whatever the minimum says: with 1.0.1 running and
// 1.2.0 latest, CanRun is false. The minimum matters by itself when latest is not newer, and then
// UpdateRequired is set without UpdateAvailable.
void Decide(Status& s, const std::string& current, const std::string& latest, const std::string& minimum) {
    s.CurrentVersion = current;
    s.LatestVersion = latest;
    s.MinimumVersion = minimum;
    s.UpdateAvailable = CompareVersions(latest, current) > 0;
    s.UpdateRequired = s.UpdateAvailable || CompareVersions(current, minimum) < 0;
    s.CanRun = !s.UpdateRequired;
}

std::string RequiredMessage(const std::string& latest) {
    return core::Sprintf("Yeni sürüm mevcut: %s. Devam etmek için güncelleme yapılmalıdır.", latest);
}

}  // namespace

Status Service::statusFromKnownState(bool skipped, const State& state) const {
    Status s;
    const std::string& c = config_.version;
    // With nothing stored, the running version stands in for both values, so it compares equal and
    // CanRun is true.
    Decide(s, c, state.LastKnownLatestVersion.empty() ? c : state.LastKnownLatestVersion,
           state.LastKnownMinimumSupported.empty() ? c : state.LastKnownMinimumSupported);
    s.CheckSkipped = skipped;
    s.Checked = !skipped;
    if (!state.LastCheckedAt.IsZero()) {
        s.LastCheckedAt = FormatRFC3339(state.LastCheckedAt);
        s.NextCheckAt = FormatRFC3339(state.LastCheckedAt.Add(kCheckInterval));
    }
    if (s.UpdateRequired) {
        s.Title = "Zorunlu güncelleme gerekli";
        s.Message = RequiredMessage(s.LatestVersion);
    }
    return s;
}

Status Service::statusFromManifest(bool checked, const Manifest& m) const {
    Status s;
    Decide(s, config_.version, m.LatestVersion, m.MinimumSupportedVersion);
    s.ReleaseNotesURL = m.ReleaseNotesURL;
    s.PackageURL = m.PackageURL;
    s.Checked = checked;
    s.Title = m.Title;
    if (s.Title.empty() && s.UpdateAvailable) s.Title = "Yeni sürüm mevcut";
    s.Message = m.Message;
    if (s.Message.empty() && s.UpdateRequired) s.Message = RequiredMessage(m.LatestVersion);
    // Read once so that both times derive from the same instant.
    const Timestamp now = config_.now();
    s.LastCheckedAt = FormatRFC3339(now);
    s.NextCheckAt = FormatRFC3339(now.Add(kCheckInterval));
    return s;
}

// A manifest is returned only after it decodes, validates and verifies. Validation runs before the
// signature check, so a bad field is reported as such even if the signature is wrong too.
core::Result<Manifest> Service::fetchManifest(std::stop_token stop) {
    auto resp = config_.client->Get({.URL = config_.feedURL, .Stop = stop});
    if (!resp) return core::Fail(resp.error());
    // The body is closed with the response on every way out.
    if (!resp->OK()) return core::Fail(core::Errorf("HTTP %d", resp->StatusCode));
    std::string body;
    std::vector<char> buf(std::size_t{64} * 1024);
    while (body.size() < kManifestLimit) {
        // Each read is capped to the room left, so body cannot pass the limit; sixteen full 64 KiB
        // reads reach it.
        auto n = resp->Body->Read(buf.data(), std::min(buf.size(), kManifestLimit - body.size()));
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        body.append(buf.data(), *n);
    }
    auto manifest = decodeManifest(body);
    if (!manifest) return core::Fail(manifest.error());
    if (auto r = manifest->Validate(config_.productID); !r) return core::Fail(r.error());
    if (auto r = VerifyManifestSignature(config_.publicKey, *manifest); !r) return core::Fail(r.error());
    return manifest;
}

void Service::emitProgress(const std::string& stage, const std::string& message, std::int64_t downloaded,
                           std::int64_t total, double percent) {
    report::EmitProgress(sink_.get(), "update:progress", {}, stage, message, downloaded, total, percent);
}

}  // namespace update
