/*
 * Joins the page to the program's services: a method name and a JSON array come in through Call,
 * and JSON text or an error goes back. A compile-time table maps each name to a handler that reads
 * the arguments into typed values, runs the App method and writes its result. The methods mostly
 * pass the work to the engine manager, the download list, the updater or the settings store, which
 * App owns. Events travel the other way, through one sink that is connected to the window between
 * startup and shutdown. Call blocks until startup has run, and each call carries an order number
 * so that a late settings save cannot undo a newer one.
 */
#include "app/app.h"

#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/json.h"
#include "platform/fs.h"

namespace appcore {

namespace {

// Set while a call made through Call runs on this thread: its place among the
// page's calls (0: none).
thread_local App::CallOrder currentOrder = 0;

// The arguments of a call: a JSON array with exactly `count` elements.
core::Result<json::Value> argsArray(std::string_view method, std::string_view argsJSON, std::size_t count) {
    std::string_view text = argsJSON;
    // Blank text stands for an empty array, so a method without parameters can be called with no
    // argument text at all.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "[]";
    auto doc = json::Parse(text);
    if (!doc) return core::Fail(core::Errorf("%s: arguments are not JSON: %w", std::string(method), doc.error()));
    if (!doc->is_array()) return core::Fail(core::Errorf("%s: arguments must be a JSON array", std::string(method)));
    // The count must match exactly. The handlers index the array by position without a bounds
    // check of their own, so a short array has to be stopped here.
    if (doc->size() != count) {
        return core::Fail(core::Errorf("%s: takes %d argument(s), got %d", std::string(method), static_cast<int>(count),
                                       static_cast<int>(doc->size())));
    }
    return doc;
}

// The three overloads let a handler pass on whatever its method returns. For a Result this one is
// more specialized than the const T& version and is chosen; an error passes through unchanged.
template <class T>
core::Result<std::string> resultJSON(core::Result<T> r) {
    if (!r) return core::Fail(r.error());
    return json::Write(*r, json::Style::Compact);
}

// A success that carries no value is written as null, so the caller still receives valid JSON.
inline core::Result<std::string> resultJSON(core::Result<> r) {
    if (!r) return core::Fail(r.error());
    return std::string("null");
}

// For methods that return a plain value and cannot fail, such as GetEngineStatus.
template <class T>
core::Result<std::string> resultJSON(const T& value) {
    return json::Write(value, json::Style::Compact);
}

// The name the page's records give a parameter's type.
template <class T>
constexpr std::string_view paramType();
// The general template has no body, so binding a method with any other parameter type fails to
// compile until a specialization is added here.
template <>
constexpr std::string_view paramType<std::string>() {
    return "string";
}
template <>
constexpr std::string_view paramType<config::Settings>() {
    return "Settings";
}
// The page's name differs from the C++ one: the type is download::Request, the record is
// DownloadRequest.
template <>
constexpr std::string_view paramType<download::Request>() {
    return "DownloadRequest";
}

// Left undefined on purpose of matching: just the specialization below can be used, and a const
// member function of App does not fit it.
template <auto M>
struct binding;

// A member function of App as a table entry: its parameters read from the
// call's array in order, its result written as JSON.
template <class R, class... A, R (App::*M)(A...)>
struct binding<M> {
    // The extra empty string keeps the array from having length zero when a method takes no
    // parameters. bind cuts it off again: SaveSettings holds {"Settings", ""} and shows a span of
    // one.
    static constexpr std::string_view params[sizeof...(A) + 1] = {paramType<std::decay_t<A>>()..., ""};

    // Fills a tuple of default-constructed values from the array, then calls the method with them.
    // The method does not run unless every argument could be read. The caller must already have
    // checked that args holds one element per parameter.
    static core::Result<std::string> handle(App& app, std::string_view method, const json::Value& args) {
        std::tuple<std::decay_t<A>...> values;
        std::size_t at = 0;
        std::optional<core::Error> failed;
        std::apply(
            [&](auto&... value) {
                // With no parameters the fold below expands to nothing and the lambda goes unused,
                // hence the attribute.
                [[maybe_unused]] auto readOne = [&](auto& v) {
                    // The fold runs left to right and cannot break off, so later arguments are
                    // skipped here. That leaves at on the one that failed: if the first cannot be
                    // read, at stays 0 and the message says argument 1.
                    if (failed) return;
                    if (auto r = json::ReadValue(args[at], v); !r) {
                        failed = r.error();
                        return;
                    }
                    ++at;
                };
                (readOne(value), ...);
            },
            values);
        if (failed) {
            return core::Fail(
                core::Errorf("%s: argument %d: %w", std::string(method), static_cast<int>(at + 1), *failed));
        }
        return std::apply([&](auto&... value) { return resultJSON((app.*M)(value...)); }, values);
    }
};

template <auto M>
constexpr Method bind(std::string_view name) {
    return Method{
        .Name = name,
        .Params = std::span<const std::string_view>(binding<M>::params, std::size(binding<M>::params) - 1),
        .Handler = &binding<M>::handle,
    };
}

// The names the page can call. App methods left out, such as AddLink, DownloadsRunning and
// ResumeInterruptedUpdate, cannot be reached through Call. Parameter names and counts come from
// the C++ signatures, so changing a signature changes what the page must send.
constexpr Method kMethods[] = {
    bind<&App::GetInitialState>("GetInitialState"),
    bind<&App::ChooseDownloadDirectory>("ChooseDownloadDirectory"),
    bind<&App::SaveSettings>("SaveSettings"),
    bind<&App::GetEngineStatus>("GetEngineStatus"),
    bind<&App::UpdateYTDLP>("UpdateYTDLP"),
    bind<&App::UpdateFFmpeg>("UpdateFFmpeg"),
    bind<&App::StartDownload>("StartDownload"),
    bind<&App::AnalyzePlaylist>("AnalyzePlaylist"),
    bind<&App::CancelDownload>("CancelDownload"),
    bind<&App::CheckForUpdates>("CheckForUpdates"),
    bind<&App::InstallUpdate>("InstallUpdate"),
    bind<&App::UpdateJSRuntime>("UpdateJSRuntime"),
    bind<&App::UpgradeYTDLP>("UpgradeYTDLP"),
    bind<&App::UpgradeJSRuntime>("UpgradeJSRuntime"),
    bind<&App::ListDownloads>("ListDownloads"),
    bind<&App::PauseDownload>("PauseDownload"),
    bind<&App::ResumeDownload>("ResumeDownload"),
    bind<&App::RetryDownload>("RetryDownload"),
    bind<&App::RemoveDownload>("RemoveDownload"),
    bind<&App::ClearFinished>("ClearFinished"),
    bind<&App::OpenDownloadedFile>("OpenDownloadedFile"),
    bind<&App::ShowDownloadInFolder>("ShowDownloadInFolder"),
};

constexpr const char* kMsgNoWindow = "the window is not ready";

}  // namespace

// The services' one sink: it hands events to the page while one is connected
// and drops them otherwise. Disconnecting waits for an event being handed over.
class App::pageSink final : public report::Sink {
public:
    // The lock is held while the platform takes the event, which is what makes Connect wait.
    // EmitEvent must therefore not emit or connect on the same thread, as the mutex is not
    // recursive.
    void Emit(std::string_view name, std::string payloadJSON) override {
        std::lock_guard lock(mu_);
        if (platform_) platform_->EmitEvent(name, std::move(payloadJSON));
    }
    void Connect(Platform* platform) {
        std::lock_guard lock(mu_);
        platform_ = platform;
    }

private:
    std::mutex mu_;
    Platform* platform_ = nullptr;
};

// Members are initialized in the order the class declares them, not the order written here.
// settings_, engines_ and updates_ read paths_, and downloader_ needs engines_ and sink_, so those
// must stay declared first.
App::App(Services s)
    : sink_(std::make_shared<pageSink>()),
      paths_(std::move(s.paths)),
      settings_(paths_.ConfigFile),
      beforeSettingsSave_(std::move(s.beforeSettingsSave)),
      packageManaged_(s.packageManaged),
      engines_(s.engines ? s.engines(paths_) : engine::NewManager(paths_)),
      updates_(s.updates ? s.updates(paths_) : update::NewService(paths_)),
      downloader_(s.downloads ? s.downloads(engines_, sink_) : download::NewService(engines_, sink_)) {
    // Events go nowhere until startup connects the page.
    engines_.SetEventSink(sink_);
    updates_.SetEventSink(sink_);
    // The parallel callback captures this, so the App must stay at one address for as long as the
    // list may call it.
    list_ = std::make_unique<download::List>(
        *downloader_,
        download::ListOptions{
            // Without a data folder the list lives in memory only.
            .file = paths_.DataDir.empty() ? "" : platform::JoinPath({paths_.DataDir, "downloads.json"}),
            .jobsDir = paths_.DataDir.empty() ? "" : platform::JoinPath({paths_.DataDir, "jobs"}),
            // Read as each slot frees, so a change applies to what starts next.
            .parallel = [this] { return settings_.Load().value_or(config::DefaultSettings()).ParallelDownloads; },
        });
    list_->Load();
}

core::Result<> Platform::OpenFile(const std::string&) { return core::Fail("Bu pencere dosya açamıyor"); }

core::Result<> Platform::ShowInFolder(const std::string&) {
    return core::Fail("Bu pencere dosyayı klasöründe gösteremiyor");
}

App::~App() = default;

std::unique_ptr<App> NewApp() {
    return std::make_unique<App>(Services{.paths = platform::NewPaths("Velantra", "Clipwell")});
}

// The stop token, the window and the sink are set before the flag. A call let through by
// waitForStartup therefore finds all three in place.
void App::startup(std::stop_token stop, Platform& platform) {
    stop_ = std::move(stop);
    platform_ = &platform;
    sink_->Connect(&platform);
    {
        // Changing the flag under the mutex keeps a waiter from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock(startMu_);
        startedUp_ = true;
    }
    started_.notify_all();
}

// The list and the downloader stop while the sink is still connected, so their last events can
// reach the page. The sink lets go of the window before platform_ is cleared. startedUp_ stays
// true, so later calls do not block but find no window.
void App::shutdown() {
    list_->Shutdown();
    downloader_->Stop();
    sink_->Connect(nullptr);
    platform_ = nullptr;
}

// Returns at once after startup, and otherwise waits without a time limit. The thread that is to
// run startup must not come here first, or it would wait for itself.
void App::waitForStartup() {
    std::unique_lock lock(startMu_);
    started_.wait(lock, [this] { return startedUp_; });
}

std::span<const Method> App::MethodTable() { return kMethods; }

const std::vector<std::string_view>& App::Methods() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const Method& m : kMethods) out.push_back(m.Name);
        return out;
    }();
    return names;
}

// The order number is taken before the wait for startup, so a call keeps its place from when it
// arrived.
core::Result<std::string> App::Call(std::string_view method, std::string_view argsJSON) {
    return Call(method, argsJSON, NextCallOrder());
}

core::Result<std::string> App::Call(std::string_view method, std::string_view argsJSON, CallOrder order) {
    // A call that comes while the page is still loading waits until the
    // context and the page are in place.
    waitForStartup();
    for (const Method& m : kMethods) {
        if (m.Name != method) continue;
        auto args = argsArray(method, argsJSON, m.Params.size());
        if (!args) return core::Fail(args.error());
        // Saved and put back, so that a Call made from inside a handler leaves the outer call's
        // number intact.
        const CallOrder outer = currentOrder;
        currentOrder = order;
        auto result = m.Handler(*this, method, *args);
        currentOrder = outer;
        return result;
    }
    return core::Fail(core::Errorf("unknown method: %s", std::string(method)));
}

core::Result<InitialState> App::GetInitialState() {
    // The folders are made sure of before the settings are read, and a failure ends the call.
    if (auto r = platform::Ensure(paths_); !r) return core::Fail(r.error());
    auto settings = settings_.Load();
    if (!settings) return core::Fail(settings.error());
    InitialState state;
    state.Settings = std::move(*settings);
    state.Engine = engines_.Status();
    state.PackageManaged = packageManaged_;
    if (packageManaged_) {
        state.Update = packageManagedStatus();
        return state;
    }
    // A package-managed build has returned by now and makes no update check. An error from the
    // check fails the whole initial state.
    auto update = updates_.Check(stop_, update::kStartup);
    if (!update) return core::Fail(update.error());
    state.Update = std::move(*update);
    return state;
}

core::Result<std::string> App::ChooseDownloadDirectory(const std::string& current) {
    // Copied once, so the null test and the use below see the same pointer even if shutdown clears
    // the member in between.
    Platform* platform = platform_;
    if (!platform) return core::Fail(kMsgNoWindow);
    auto chosen = platform->ChooseFolder(kFolderPickerTitle, current);
    if (!chosen) return core::Fail(chosen.error());
    // An empty path means nothing was chosen, so the page gets back the folder it sent.
    if (chosen->empty()) return current;
    return chosen;
}

// Saves may run on several threads and reach the lock out of order. If call 5 has saved and call 4
// comes after it, 4 is dropped and still reports success.
core::Result<> App::SaveSettings(const config::Settings& settings) {
    // Outside Call the thread's number is 0, so a direct save takes a fresh one and counts as the
    // newest.
    const CallOrder order = currentOrder != 0 ? currentOrder : NextCallOrder();
    // The hook runs before the lock and the order test, so it also sees settings that are then
    // dropped.
    if (beforeSettingsSave_) beforeSettingsSave_(settings);
    std::lock_guard lock(saveMu_);
    if (order < savedOrder_) return {};  // the page has made a later save, which stands
    // Recorded before writing, so an older save stays shut out even when this one fails.
    savedOrder_ = order;
    return settings_.Save(settings);
}

// The engine view's refresh, and what the page asks after an install: every
// tool answers again. The start-up and each download take the kept answers.
engine::Status App::GetEngineStatus() { return engines_.Status(engine::Query::Fresh); }

core::Result<> App::UpdateYTDLP() { return engines_.UpdateYTDLP(stop_); }

core::Result<> App::UpdateFFmpeg() { return engines_.UpdateFFmpeg(stop_); }

core::Result<> App::UpdateJSRuntime() { return engines_.UpdateJSRuntime(stop_); }

core::Result<engine::ToolUpgrade> App::UpgradeYTDLP() { return engines_.UpgradeYTDLP(stop_); }

core::Result<engine::ToolUpgrade> App::UpgradeJSRuntime() { return engines_.UpgradeJSRuntime(stop_); }

// The request's own choice wins and the settings fill the gaps: an empty Quality with "720p" in
// the settings becomes "720p", while "1080p" in the request stays. The folder and the mode are not
// filled in here.
download::Request resolveChoices(download::Request request, const config::Settings& settings) {
    if (request.Quality.empty()) request.Quality = settings.Quality;
    if (!request.PreferCompatible) request.PreferCompatible = settings.PreferCompatible;
    if (!request.AudioFormat) request.AudioFormat = settings.AudioFormat;
    if (!request.Subtitles) request.Subtitles = settings.Subtitles;
    if (!request.SubtitleLanguages) request.SubtitleLanguages = settings.SubtitleLanguages;
    if (!request.AutoSubtitles) request.AutoSubtitles = settings.AutoSubtitles;
    if (!request.EmbedMetadata) request.EmbedMetadata = settings.EmbedMetadata;
    return request;
}

core::Result<std::string> App::StartDownload(const download::Request& request) {
    // A settings file that cannot be read stops no download: the defaults stand in.
    auto settings = settings_.Load();
    return list_->Add(stop_, resolveChoices(request, settings.value_or(config::DefaultSettings())));
}

// Just the address is given, so the folder and mode, which resolveChoices leaves alone, are taken
// from the settings first. Both steps use the same loaded copy.
core::Result<std::string> App::AddLink(const std::string& url) {
    const config::Settings settings = settings_.Load().value_or(config::DefaultSettings());
    download::Request request;
    request.URL = url;
    request.DownloadDirectory = settings.DownloadDirectory;
    request.Mode = settings.DownloadMode;
    return list_->Add(stop_, resolveChoices(std::move(request), settings));
}

bool App::DownloadsRunning() { return list_->Running(); }

core::Result<> App::CancelDownload(const std::string& jobID) { return list_->Cancel(jobID); }

core::Result<download::ListSnapshot> App::ListDownloads() { return list_->Snapshot(); }

core::Result<> App::PauseDownload(const std::string& jobID) { return list_->Pause(jobID); }

core::Result<> App::ResumeDownload(const std::string& jobID) { return list_->Resume(jobID); }

core::Result<> App::RetryDownload(const std::string& jobID) { return list_->Retry(jobID); }

core::Result<> App::RemoveDownload(const std::string& jobID) { return list_->Remove(jobID); }

core::Result<> App::ClearFinished() {
    list_->ClearFinished();
    return {};
}

core::Result<> App::withDeliveredFile(const std::string& jobID,
                                      core::Result<> (Platform::*use)(const std::string& path)) {
    // Only a file the list itself recorded, and only while it is there.
    auto file = list_->DeliveredFile(jobID);
    // The file is looked up before the window, so an unknown job reports the list's error even
    // when no window is there.
    if (!file) return core::Fail(file.error());
    Platform* platform = platform_;
    if (!platform) return core::Fail(kMsgNoWindow);
    return (platform->*use)(*file);
}

core::Result<> App::OpenDownloadedFile(const std::string& jobID) {
    return withDeliveredFile(jobID, &Platform::OpenFile);
}

core::Result<> App::ShowDownloadInFolder(const std::string& jobID) {
    return withDeliveredFile(jobID, &Platform::ShowInFolder);
}

core::Result<download::PlaylistResult> App::AnalyzePlaylist(const std::string& url) {
    return downloader_->AnalyzePlaylist(stop_, url);
}

// This version, as the latest and the least that runs: a state kept from an
// earlier build's checks must not ask for an update nobody can install here.
update::Status App::packageManagedStatus() const { return updates_.statusFromKnownState(true, update::State{}); }

core::Result<update::Status> App::CheckForUpdates() {
    if (packageManaged_) return packageManagedStatus();
    return updates_.Check(stop_, update::kManual);
}

core::Result<bool> App::ResumeInterruptedUpdate() {
    // Answers false without an error, and the updater is not asked at all.
    if (packageManaged_) return false;
    return updates_.ResumeInterruptedUpdate();
}

core::Result<> App::InstallUpdate() {
    if (packageManaged_) return core::Fail(kPackageManagerUpdates);
    // Quitting comes after a successful launch, so a failed preparation leaves the program running
    // and hands the error to the page.
    if (auto r = updates_.PrepareAndLaunch(stop_); !r) return r;
    // The updater waits for this program's executable to be released.
    if (Platform* platform = platform_) platform->Quit();
    return {};
}

}  // namespace appcore
