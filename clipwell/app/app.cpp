#include "app/app.h"

#include <utility>

#include "json/json.h"

namespace appcore {

namespace {

constexpr std::string_view kMethods[] = {
    "GetInitialState", "ChooseDownloadDirectory", "SaveSettings", "GetEngineStatus",
    "UpdateYTDLP",     "UpdateFFmpeg",            "StartDownload", "AnalyzePlaylist",
    "CancelDownload",  "CheckForUpdates",         "InstallUpdate", "UpdateJSRuntime",
    "UpgradeYTDLP",    "UpgradeJSRuntime",
};

// The arguments of a call: a JSON array with exactly `count` elements.
core::Result<json::Value> argsArray(std::string_view method, std::string_view argsJSON, std::size_t count) {
    std::string_view text = argsJSON;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "[]";
    auto doc = json::Parse(text);
    if (!doc) return core::Fail(core::Errorf("%s: arguments are not JSON: %w", std::string(method), doc.error()));
    if (!doc->is_array()) return core::Fail(core::Errorf("%s: arguments must be a JSON array", std::string(method)));
    if (doc->size() != count) {
        return core::Fail(core::Errorf("%s: takes %d argument(s), got %d", std::string(method), static_cast<int>(count),
                                       static_cast<int>(doc->size())));
    }
    return doc;
}

// The one argument of a call, converted to its parameter's type.
template <class T>
core::Result<T> oneArg(std::string_view method, std::string_view argsJSON) {
    auto doc = argsArray(method, argsJSON, 1);
    if (!doc) return core::Fail(doc.error());
    T value{};
    if (auto r = json::ReadValue((*doc)[0], value); !r) {
        return core::Fail(core::Errorf("%s: argument 1: %w", std::string(method), r.error()));
    }
    return value;
}

template <class T>
core::Result<std::string> resultJSON(core::Result<T> r) {
    if (!r) return core::Fail(r.error());
    return json::Write(*r, json::Style::Compact);
}

inline core::Result<std::string> resultJSON(core::Result<> r) {
    if (!r) return core::Fail(r.error());
    return std::string("null");
}

}  // namespace

App::App(Services s)
    : paths_(std::move(s.paths)),
      settings_(paths_.ConfigFile),
      engines_(s.engines ? s.engines(paths_) : engine::NewManager(paths_)),
      updates_(s.updates ? s.updates(paths_) : update::NewService(paths_)),
      // Events of the download service go nowhere until startup gives it the page.
      downloader_(download::NewService(engines_, download::MakeSink([](std::string_view, const download::Payload&) {}))) {}

App::~App() = default;

std::unique_ptr<App> NewApp() {
    return std::make_unique<App>(Services{.paths = platform::NewPaths("Velantra", "Clipwell")});
}

void App::startup(std::stop_token ctx, Platform& platform) {
    ctx_ = std::move(ctx);
    platform_ = &platform;
    Platform* p = &platform;
    downloader_->SetEventSink(download::MakeSink([p](std::string_view name, const download::Payload& payload) {
        p->EmitEvent(name, download::PayloadJSON(payload));
    }));
    engines_.SetEventSink(std::make_shared<engine::EventSinkFunc>([p](const std::string& name, const engine::ProgressEvent& e) {
        p->EmitEvent(name, json::Write(e, json::Style::Compact));
    }));
    updates_.SetEventSink(std::make_shared<update::EventSinkFunc>([p](const std::string& name, const update::ProgressEvent& e) {
        p->EmitEvent(name, json::Write(e, json::Style::Compact));
    }));
    {
        std::lock_guard lock(startMu_);
        startedUp_ = true;
    }
    started_.notify_all();
}

void App::waitForStartup() {
    std::unique_lock lock(startMu_);
    started_.wait(lock, [this] { return startedUp_; });
}

const std::vector<std::string_view>& App::Methods() {
    static const std::vector<std::string_view> names(std::begin(kMethods), std::end(kMethods));
    return names;
}

core::Result<std::string> App::Call(std::string_view method, std::string_view argsJSON) {
    // A call that comes while the page is still loading waits until the
    // context and the sinks are in place.
    waitForStartup();
    auto none = [&]() { return argsArray(method, argsJSON, 0); };
    auto text = [&]() { return oneArg<std::string>(method, argsJSON); };

    if (method == "GetInitialState") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(GetInitialState());
    }
    if (method == "ChooseDownloadDirectory") {
        auto a = text();
        if (!a) return core::Fail(a.error());
        return resultJSON(ChooseDownloadDirectory(*a));
    }
    if (method == "SaveSettings") {
        auto a = oneArg<config::Settings>(method, argsJSON);
        if (!a) return core::Fail(a.error());
        return resultJSON(SaveSettings(*a));
    }
    if (method == "GetEngineStatus") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(core::Result<engine::Status>(GetEngineStatus()));
    }
    if (method == "UpdateYTDLP") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(UpdateYTDLP());
    }
    if (method == "UpdateFFmpeg") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(UpdateFFmpeg());
    }
    if (method == "StartDownload") {
        auto a = oneArg<download::Request>(method, argsJSON);
        if (!a) return core::Fail(a.error());
        return resultJSON(StartDownload(*a));
    }
    if (method == "AnalyzePlaylist") {
        auto a = text();
        if (!a) return core::Fail(a.error());
        return resultJSON(AnalyzePlaylist(*a));
    }
    if (method == "CancelDownload") {
        auto a = text();
        if (!a) return core::Fail(a.error());
        return resultJSON(CancelDownload(*a));
    }
    if (method == "CheckForUpdates") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(CheckForUpdates());
    }
    if (method == "InstallUpdate") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(InstallUpdate());
    }
    if (method == "UpdateJSRuntime") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(UpdateJSRuntime());
    }
    if (method == "UpgradeYTDLP") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(UpgradeYTDLP());
    }
    if (method == "UpgradeJSRuntime") {
        if (auto a = none(); !a) return core::Fail(a.error());
        return resultJSON(UpgradeJSRuntime());
    }
    return core::Fail(core::Errorf("unknown method: %s", std::string(method)));
}

core::Result<InitialState> App::GetInitialState() {
    if (auto r = platform::Ensure(paths_); !r) return core::Fail(r.error());
    auto settings = settings_.Load();
    if (!settings) return core::Fail(settings.error());
    InitialState state;
    state.Settings = std::move(*settings);
    state.Engine = engines_.Status();
    auto update = updates_.Check(ctx_, update::kStartup);
    if (!update) return core::Fail(update.error());
    state.Update = std::move(*update);
    return state;
}

core::Result<std::string> App::ChooseDownloadDirectory(const std::string& current) {
    if (!platform_) return core::Fail("the window is not ready");
    auto chosen = platform_->ChooseFolder(kFolderPickerTitle, current);
    if (!chosen) return core::Fail(chosen.error());
    if (chosen->empty()) return current;
    return chosen;
}

core::Result<> App::SaveSettings(const config::Settings& settings) { return settings_.Save(settings); }

// The engine view's refresh, and what the page asks after an install: every
// tool answers again. The start-up and each download take the kept answers.
engine::Status App::GetEngineStatus() { return engines_.Status(engine::Query::Fresh); }

core::Result<> App::UpdateYTDLP() { return engines_.UpdateYTDLP(ctx_); }

core::Result<> App::UpdateFFmpeg() { return engines_.UpdateFFmpeg(ctx_); }

core::Result<> App::UpdateJSRuntime() { return engines_.UpdateJSRuntime(ctx_); }

core::Result<engine::ToolUpgrade> App::UpgradeYTDLP() { return engines_.UpgradeYTDLP(ctx_); }

core::Result<engine::ToolUpgrade> App::UpgradeJSRuntime() { return engines_.UpgradeJSRuntime(ctx_); }

core::Result<std::string> App::StartDownload(const download::Request& request) { return downloader_->Start(ctx_, request); }

core::Result<> App::CancelDownload(const std::string& jobID) { return downloader_->Cancel(jobID); }

core::Result<download::PlaylistResult> App::AnalyzePlaylist(const std::string& url) {
    return downloader_->AnalyzePlaylist(ctx_, url);
}

core::Result<update::Status> App::CheckForUpdates() { return updates_.Check(ctx_, update::kManual); }

core::Result<> App::InstallUpdate() {
    if (auto r = updates_.PrepareAndLaunch(ctx_); !r) return r;
    // The updater waits for this program's executable to be released.
    if (platform_) platform_->Quit();
    return {};
}

}  // namespace appcore
