#pragma once
// What every host shares: the messages between the page's host object and
// the back end, one task per call, and the one ordered road back to the page.
//
// Page to host, one JSON object per message:
//   {"id":N,"op":"invoke","method":"Name","args":"[...]"}   resolved by a result
//   {"id":N,"op":"readClipboard"}                            resolved by a result
//   {"op":"setSize","width":W,"height":H}, {"op":"centre"}, {"op":"minimise"},
//   {"op":"quit"}, {"op":"openExternal","url":"..."}, {"op":"beginDrag"}
// Host to page:
//   {"kind":"result","id":N,"ok":true,"value":"<result JSON>"}
//   {"kind":"result","id":N,"ok":false,"error":"<error text>"}
//   {"kind":"event","name":"download:progress","payload":"<payload JSON>"}
//
// Everything for the page goes through Window::Post, which runs its closures
// on the window's thread in the order they were posted: an event a call emits
// is posted before that call's result, so the page sees it first.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/error.h"
#include "core/tasks.h"

namespace host {

// The platform's side of a host.
class Window {
public:
    virtual ~Window() = default;
    // Runs fn on the window's thread; closures run in the order posted. Safe
    // from any thread. After the window has gone, closures may never run.
    virtual void Post(std::function<void()> fn) = 0;
    // Window thread only: hands one message (JSON text) to the page.
    virtual void SendToPage(const std::string& message) = 0;
    // Window thread only.
    virtual void SetSize(int width, int height) = 0;  // logical pixels
    virtual void Centre() = 0;
    virtual void Minimise() = 0;
    virtual void Close() = 0;  // ends the run
    virtual void BeginDrag() = 0;
    virtual void OpenURL(const std::string& url) = 0;  // only called with http and https addresses
    // Window thread only; done is called once, on the window thread.
    virtual void ReadClipboard(std::function<void(core::Result<std::string>)> done) = 0;
    // Window thread only; done gets the chosen folder, "" when cancelled, or
    // an error, once, on the window thread.
    virtual void PickFolder(const std::string& title, const std::string& start,
                            std::function<void(core::Result<std::string>)> done) = 0;
    // Any thread: opens a file with the system's program / shows it selected
    // in the file manager, or says why this host cannot.
    virtual core::Result<> OpenFile(const std::string& path) = 0;
    virtual core::Result<> ShowInFolder(const std::string& path) = 0;
};

// True for an address the system browser may open: http or https with a host.
bool IsExternalURL(std::string_view url);

// The script that defines window.clipwellHost before the page's own scripts
// run. `send` is a JavaScript expression of a function taking the message
// text; the host hands messages back by calling
// window.__clipwellHostReceive(message), message being the object or its text.
// `overrides`, when given, is a JavaScript object expression whose members
// replace those of the host object (a host without a window has other ways).
std::string HostScript(std::string_view send, std::string_view overrides = {});

// How the page's calls get their threads.
struct CallLimits {
    // Calls running at once; one more is refused at once with
    // kTooManyCallsText instead of waiting in a queue: a call may run for
    // minutes (a playlist, a tool download, the folder picker waiting for the
    // user), and a queued call would leave the page waiting without a word.
    std::size_t maxCalls = 32;
    // Starts a call's thread (std::thread by default).
    core::TaskGroup::ThreadStarter startThread;
};

inline constexpr std::string_view kTooManyCallsText = "aynı anda çok fazla işlem sürüyor; biri bitince yeniden deneyin";
// A call whose thread the system would not start gets this, then the system's reason.
inline constexpr std::string_view kCallNotStartedText = "işlem başlatılamadı";

class Bridge final : public appcore::Platform {
public:
    Bridge(appcore::App& app, Window& window, CallLimits limits = {});
    ~Bridge() override;

    // Runs the application's start-up hook on a task of its own.
    void Start();
    // Starts a call the page is known to make first (with no arguments) before
    // the page asks, so its work overlaps the page's loading; the page's first
    // such call takes this answer. After Start.
    void Prefetch(std::string method);
    // Window thread: one message from the page.
    void OnMessage(std::string_view text);
    // After the window has gone, before the bridge goes: stops the
    // application context, fails what waits for the window, waits for every
    // call still running, then ends the application's downloads and
    // disconnects it from this bridge (App::shutdown). Again: nothing.
    void Shutdown();

    // appcore::Platform
    void EmitEvent(std::string_view name, std::string payloadJSON) override;
    core::Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
    void Quit() override;
    core::Result<> OpenFile(const std::string& path) override;
    core::Result<> ShowInFolder(const std::string& path) override;

private:
    void post(std::function<void()> fn);
    void resolve(std::int64_t id, const core::Result<std::string>& result);
    // Runs fn on a task of its own: false once the bridge has shut down, an
    // error when the system would not start a thread.
    core::Result<bool> spawn(std::function<void()> fn);

    appcore::App& app_;
    Window& window_;
    std::stop_source stop_;
    std::atomic<bool> closed_{false};

    const std::size_t maxCalls_;
    std::atomic<std::size_t> calls_{0};  // the page's calls started and not yet ended
    core::TaskGroup tasks_;              // one per call

    std::mutex prefetchMu_;
    std::string prefetchMethod_;
    std::shared_future<core::Result<std::string>> prefetched_;
};

// Encodes the messages for the page (exposed for tests).
std::string ResultMessage(std::int64_t id, const core::Result<std::string>& result);
std::string EventMessage(std::string_view name, std::string_view payloadJSON);

}  // namespace host
