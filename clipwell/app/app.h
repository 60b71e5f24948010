#pragma once
// The application facade: the one object whose methods the page calls, and the
// bridge that forwards the services' events to the page. It knows nothing of
// the window that shows the page; a host hands it calls as JSON and gives it a
// Platform for events, the folder picker and quitting.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/paths.h"
#include "config/settings.h"
#include "core/error.h"
#include "download/download_list.h"
#include "download/service.h"
#include "engine/manager.h"
#include "json/json.h"
#include "report/sink.h"
#include "update/service.h"

namespace appcore {

// What the page receives first.
struct InitialState {
    config::Settings Settings;
    engine::Status Engine;
    update::Status Update;
    // Installed by a package manager, which brings the updates: the page
    // offers no update of its own.
    bool PackageManaged = false;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("settings", s.Settings);
        v("engine", s.Engine);
        v("update", s.Update);
        v("packageManaged", s.PackageManaged);
    }
};

// What the application needs from the window that hosts it. Every operation
// may be called from any thread.
class Platform {
public:
    virtual ~Platform() = default;
    // Sends a named event with its one payload (JSON) to the page.
    virtual void EmitEvent(std::string_view name, std::string payloadJSON) = 0;
    // The folder picker: the chosen folder, "" when cancelled, or an error.
    virtual core::Result<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
    // Ends the application (the window closes, the host's run returns).
    virtual void Quit() = 0;
    // Opens a file with the system's program for it.
    virtual core::Result<> OpenFile(const std::string& path);
    // Shows a file selected in the file manager.
    virtual core::Result<> ShowInFolder(const std::string& path);
};

inline constexpr const char* kFolderPickerTitle = "İndirme klasörü seç";
// What a package-managed program answers an update asked of it.
inline constexpr const char* kPackageManagerUpdates = "Güncellemeler paket yöneticisiyle gelir";

// How the services are made; the product uses the defaults, tests put their
// own collaborators in.
struct Services {
    platform::Paths paths;
    std::function<engine::Manager(const platform::Paths&)> engines;  // default: engine::NewManager
    std::function<update::Service(const platform::Paths&)> updates;  // default: update::NewService
    // default: download::NewService
    std::function<std::unique_ptr<download::Service>(engine::Manager&, std::shared_ptr<report::Sink>)> downloads;
    // Runs as a settings save begins, before it takes its turn (tests hold a
    // save there to overlap it with a later one); default: nothing.
    std::function<void(const config::Settings&)> beforeSettingsSave;
    // Installed by a package manager: the update feed is never asked, no
    // interrupted update is resumed, and the page is told so.
    bool packageManaged = false;
};

class App;

// One method the page may call: the table of these is the whole binding.
struct Method {
    std::string_view Name;
    // The arguments' types as the page's records name them ("string",
    // "Settings", "DownloadRequest"); their number is the arity.
    std::span<const std::string_view> Params;
    // Runs the method with the call's arguments (an array of Params.size()
    // values, checked) and gives its result's JSON; method names it in errors.
    core::Result<std::string> (*Handler)(App& app, std::string_view method, const json::Value& args);
};

class App {
public:
    explicit App(Services services);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Stores the application context and connects the services' one sink to
    // the platform. Calls that come through Call before it has run wait for it.
    void startup(std::stop_token stop, Platform& platform);
    // The host's end, before its Platform goes: the running downloads become
    // paused (their partial files stay for the next start), the list is
    // written once each has ended, and then the page is disconnected, so
    // nothing reaches a Platform that has gone. Calls must have ended before.
    // startup connects a platform again.
    void shutdown();

    // Adds a link to the list with the settings' folder, mode and choices, as
    // a link on the command line or from a second launch does; gives its ID.
    core::Result<std::string> AddLink(const std::string& url);
    // True while an item is downloading or processing.
    bool DownloadsRunning();

    // The bound methods, in the order of their table.
    static std::span<const Method> MethodTable();
    // Their names, in the same order.
    static const std::vector<std::string_view>& Methods();

    // Calls a bound method by name with its arguments as a JSON array; gives
    // the JSON of the result ("null" for a method that gives only an error) or
    // the error, whose text the page receives unchanged. The call's place
    // among the page's calls is taken when it arrives here.
    core::Result<std::string> Call(std::string_view method, std::string_view argsJSON);
    // The place of a call among the page's calls. A host whose calls run on
    // tasks of their own takes it where the page's messages arrive in order,
    // and hands it to Call with the call: calls whose effects replace one
    // another (settings saves) then take effect in the order the page made
    // them, however their tasks overlap.
    using CallOrder = std::uint64_t;
    CallOrder NextCallOrder() { return ++lastOrder_; }
    core::Result<std::string> Call(std::string_view method, std::string_view argsJSON, CallOrder order);

    // The bound methods.
    core::Result<InitialState> GetInitialState();
    core::Result<std::string> ChooseDownloadDirectory(const std::string& current);
    // A save made before the last one applied is older settings: it is left
    // out, and succeeds.
    core::Result<> SaveSettings(const config::Settings& settings);
    engine::Status GetEngineStatus();
    core::Result<> UpdateYTDLP();
    core::Result<> UpdateFFmpeg();
    core::Result<std::string> StartDownload(const download::Request& request);
    core::Result<> CancelDownload(const std::string& jobID);
    core::Result<download::ListSnapshot> ListDownloads();
    core::Result<> PauseDownload(const std::string& jobID);
    core::Result<> ResumeDownload(const std::string& jobID);
    core::Result<> RetryDownload(const std::string& jobID);
    core::Result<> RemoveDownload(const std::string& jobID);
    core::Result<> ClearFinished();
    core::Result<> OpenDownloadedFile(const std::string& jobID);
    core::Result<> ShowDownloadInFolder(const std::string& jobID);
    core::Result<download::PlaylistResult> AnalyzePlaylist(const std::string& url);
    core::Result<update::Status> CheckForUpdates();
    core::Result<> InstallUpdate();
    core::Result<> UpdateJSRuntime();
    core::Result<engine::ToolUpgrade> UpgradeYTDLP();
    core::Result<engine::ToolUpgrade> UpgradeJSRuntime();

    // Before the window opens: finishes an update whose updater was stopped
    // half-way by starting it again; true when it was started, and the
    // program then ends without a window (the updater starts it again).
    // Never for a package-managed program.
    core::Result<bool> ResumeInterruptedUpdate();

    const platform::Paths& Paths() const { return paths_; }

private:
    class pageSink;

    void waitForStartup();
    // What a package-managed program says of updates, without asking the feed.
    update::Status packageManagedStatus() const;
    // Hands a finished item's delivered file to the platform's use of it.
    core::Result<> withDeliveredFile(const std::string& jobID,
                                     core::Result<> (Platform::*use)(const std::string& path));

    std::stop_token stop_;
    std::shared_ptr<pageSink> sink_;  // the services' one sink; the page while connected
    platform::Paths paths_;
    config::Service settings_;
    std::function<void(const config::Settings&)> beforeSettingsSave_;
    bool packageManaged_;
    std::atomic<CallOrder> lastOrder_ = 0;
    std::mutex saveMu_;
    CallOrder savedOrder_ = 0;  // of the last save applied; guarded by saveMu_
    engine::Manager engines_;
    update::Service updates_;
    std::unique_ptr<download::Service> downloader_;  // holds a reference to engines_
    std::unique_ptr<download::List> list_;           // holds a reference to downloader_

    std::atomic<Platform*> platform_ = nullptr;
    std::mutex startMu_;
    std::condition_variable started_;
    bool startedUp_ = false;
};

// The request with every choice it leaves out (absent, null, or an empty
// quality) taken from the settings; its range and what it names stay as sent.
download::Request resolveChoices(download::Request request, const config::Settings& settings);

// Builds the application for the current user ("Velantra", "Clipwell").
std::unique_ptr<App> NewApp();

}  // namespace appcore
