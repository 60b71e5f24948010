#include "host/bridge.h"

#include <chrono>
#include <future>
#include <optional>
#include <system_error>

#include "core/text.h"
#include "json/json.h"

namespace host {

namespace {

// Set on a call's task while the call runs: whether it asked to quit.
thread_local std::optional<bool> callQuit;

// What the page sends; fields a message does not use stay at their defaults.
struct pageMessage {
    std::int64_t id = 0;
    std::string op;
    std::string method;
    std::string args;
    std::string url;
    double width = 0;
    double height = 0;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("id", s.id);
        v("op", s.op);
        v("method", s.method);
        v("args", s.args);
        v("url", s.url);
        v("width", s.width);
        v("height", s.height);
    }
};

// Window sizes the page may ask for; anything outside is ignored.
constexpr double kMaxSide = 16384;

}  // namespace

bool IsExternalURL(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() <= scheme.size() || !core::EqualFoldASCII(url.substr(0, scheme.size()), scheme)) continue;
        std::string_view rest = url.substr(scheme.size());
        // A host must follow: not empty, no user part in front of it, no control characters.
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
        for (unsigned char c : url) {
            if (c < 0x20 || c == 0x7f || c == ' ' || c == '\\') return false;
        }
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        return authority.find('@') == std::string_view::npos;
    }
    return false;
}

std::string ResultMessage(std::int64_t id, const core::Result<std::string>& result) {
    json::Writer w(json::Style::Compact);
    w.BeginObject();
    w.Key("kind");
    w.String("result");
    w.Key("id");
    w.Int(id);
    w.Key("ok");
    w.Bool(result.has_value());
    if (result) {
        w.Key("value");
        w.String(*result);
    } else {
        w.Key("error");
        w.String(result.error().Text());
    }
    w.EndObject();
    return w.Take();
}

std::string EventMessage(std::string_view name, std::string_view payloadJSON) {
    json::Writer w(json::Style::Compact);
    w.BeginObject();
    w.Key("kind");
    w.String("event");
    w.Key("name");
    w.String(name);
    w.Key("payload");
    w.String(payloadJSON);
    w.EndObject();
    return w.Take();
}

Bridge::Bridge(appcore::App& app, Window& window, CallLimits limits)
    : app_(app), window_(window), maxCalls_(limits.maxCalls), tasks_(std::move(limits.startThread)) {}

Bridge::~Bridge() { Shutdown(); }

void Bridge::post(std::function<void()> fn) {
    if (closed_) return;
    window_.Post(std::move(fn));
}

core::Result<bool> Bridge::spawn(std::function<void()> fn) {
    try {
        return tasks_.Start(std::move(fn));
    } catch (const std::system_error& e) {
        return core::Fail(core::Error(std::string(kCallNotStartedText) + ": " + e.code().message(), e.code()));
    }
}

void Bridge::Start() {
    // Without a thread of its own the start-up runs here: it only connects
    // the application, and every call waits for it.
    if (auto r = spawn([this] { app_.startup(stop_.get_token(), *this); }); !r) {
        app_.startup(stop_.get_token(), *this);
    }
}

void Bridge::Prefetch(std::string method) {
    auto answer = std::make_shared<std::promise<core::Result<std::string>>>();
    {
        std::lock_guard lock(prefetchMu_);
        prefetchMethod_ = method;
        prefetched_ = answer->get_future().share();
    }
    if (auto r = spawn([this, answer, method = std::move(method)] { answer->set_value(app_.Call(method, "[]")); });
        !r || !*r) {
        // Nothing will answer: the page's call does the work itself.
        std::lock_guard lock(prefetchMu_);
        prefetchMethod_.clear();
        prefetched_ = {};
    }
}

void Bridge::resolve(std::int64_t id, const core::Result<std::string>& result) {
    post([this, message = ResultMessage(id, result)] { window_.SendToPage(message); });
}

void Bridge::OnMessage(std::string_view text) {
    pageMessage m;
    if (auto r = json::Read(text, m); !r) return;  // not ours: nothing to answer
    if (m.op == "invoke") {
        if (calls_.fetch_add(1) >= maxCalls_) {
            calls_.fetch_sub(1);
            resolve(m.id, core::Fail(std::string(kTooManyCallsText)));
            return;
        }
        std::shared_future<core::Result<std::string>> early;
        {
            std::lock_guard lock(prefetchMu_);
            if (prefetched_.valid() && m.method == prefetchMethod_ && m.args == "[]") {
                early = std::move(prefetched_);
                prefetched_ = {};
            }
        }
        // Its place among the page's calls is taken here, where they arrive in order.
        const appcore::App::CallOrder order = app_.NextCallOrder();
        auto started = spawn([this, m, early, order] {
            callQuit = false;
            auto result = early.valid() ? early.get() : app_.Call(m.method, m.args, order);
            // Its place is free before the page hears of its end: the page may
            // call again at once (the thread only posts from here on).
            calls_.fetch_sub(1);
            resolve(m.id, result);
            // A call that quits the application (the update hand-off) still
            // gets its result to the page first.
            const bool quit = *callQuit;
            callQuit.reset();
            if (quit) post([this] { window_.Close(); });
        });
        if (!started || !*started) calls_.fetch_sub(1);
        if (!started) resolve(m.id, core::Fail(started.error()));
    } else if (m.op == "readClipboard") {
        const std::int64_t id = m.id;
        window_.ReadClipboard([this, id](core::Result<std::string> text) {
            if (!text) {
                resolve(id, core::Fail(text.error()));
                return;
            }
            resolve(id, *text);
        });
    } else if (m.op == "setSize") {
        if (m.width >= 1 && m.height >= 1 && m.width <= kMaxSide && m.height <= kMaxSide) {
            window_.SetSize(static_cast<int>(m.width), static_cast<int>(m.height));
        }
    } else if (m.op == "centre") {
        window_.Centre();
    } else if (m.op == "minimise") {
        window_.Minimise();
    } else if (m.op == "quit") {
        window_.Close();
    } else if (m.op == "beginDrag") {
        window_.BeginDrag();
    } else if (m.op == "openExternal") {
        if (IsExternalURL(m.url)) window_.OpenURL(m.url);
    } else if (m.id != 0) {
        resolve(m.id, core::Fail(core::Errorf("unknown host operation: %s", m.op)));
    }
}

void Bridge::EmitEvent(std::string_view name, std::string payloadJSON) {
    post([this, message = EventMessage(name, payloadJSON)] { window_.SendToPage(message); });
}

core::Result<std::string> Bridge::ChooseFolder(const std::string& title, const std::string& start) {
    auto answer = std::make_shared<std::promise<core::Result<std::string>>>();
    auto future = answer->get_future();
    post([this, answer, title, start] {
        window_.PickFolder(title, start, [answer](core::Result<std::string> r) { answer->set_value(std::move(r)); });
    });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (closed_) return core::Fail("the window has closed");
    }
    return future.get();
}

core::Result<> Bridge::OpenFile(const std::string& path) { return window_.OpenFile(path); }

core::Result<> Bridge::ShowInFolder(const std::string& path) { return window_.ShowInFolder(path); }

void Bridge::Quit() {
    if (callQuit.has_value()) {
        callQuit = true;  // after this call's result
        return;
    }
    post([this] { window_.Close(); });
}

void Bridge::Shutdown() {
    const bool first = !closed_.exchange(true);
    tasks_.Close();
    stop_.request_stop();
    tasks_.JoinAll();
    // The downloads the calls started end now, while this bridge still
    // exists, and the application lets go of it. Only once: the application
    // may be gone by a second call (a host that ends it before the bridge).
    if (first) app_.shutdown();
}

}  // namespace host
