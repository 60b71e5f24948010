#include "host/browser.h"

#include <httplib.h>
#include <pthread.h>
#include <csignal>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "encoding/base64.h"
#include "host/assets.h"
#include "host/bridge.h"
#include "json/json.h"
#include "platform/random.h"

namespace host {

namespace {

constexpr std::size_t kMaxBody = 1 << 20;       // one message from the page
constexpr std::size_t kKeptMessages = 10000;    // for tabs that reconnect
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr const char* kCookie = "clipwell_token";

// The page's host object in a browser: messages go out as POSTs, one after
// the other and only once the event stream is open, so that no answer is
// sent before this tab listens; what has no meaning without a window is a
// no-op or done by the page itself.
constexpr std::string_view kBrowserSend = R"JS((() => {
  const events = new EventSource('/api/events');
  let opened;
  const open = new Promise((resolve) => { opened = resolve; });
  events.onopen = () => opened();
  events.onmessage = (e) => window.__clipwellHostReceive && window.__clipwellHostReceive(e.data);
  let last = open;
  return (text) => {
    last = last.then(() => fetch('/api/message', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text, credentials: 'same-origin',
    })).catch((e) => console.error('clipwell: message not delivered', e));
  };
})())JS";

constexpr std::string_view kBrowserOverrides = R"JS({
  setSize: () => {}, centre: () => {}, minimise: () => {}, beginDrag: () => {},
  openExternal: (url) => {
    const u = String(url);
    if (/^https?:\/\/[^\/?#@\s]/i.test(u)) window.open(u, '_blank', 'noopener,noreferrer');
  },
  readClipboard: () => (navigator.clipboard && navigator.clipboard.readText)
    ? navigator.clipboard.readText().catch((e) => Promise.reject(String(e && e.message ? e.message : e)))
    : Promise.reject('clipboard unavailable'),
})JS";

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

std::string CookieValue(const std::string& header, std::string_view name) {
    std::string_view rest = header;
    while (!rest.empty()) {
        std::string_view part = rest.substr(0, rest.find(';'));
        rest = part.size() < rest.size() ? rest.substr(part.size() + 1) : std::string_view();
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
    }
    return {};
}

bool IsIPLiteral(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;  // IPv6
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
    return address == "localhost" || address == "::1" || address == "[::1]" || address.starts_with("127.");
}

core::Result<std::pair<std::string, int>> ParseServeAddress(std::string_view text) {
    if (text.empty()) return std::pair<std::string, int>{"127.0.0.1", 0};
    std::string address;
    std::string_view port;
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return core::Fail(core::Errorf("geçersiz adres: %s", std::string(text)));
        address = std::string(text.substr(1, close - 1));
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return core::Fail(core::Errorf("geçersiz adres: %s", std::string(text)));
            port = text.substr(close + 2);
        }
    } else {
        auto colon = text.rfind(':');
        address = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) port = text.substr(colon + 1);
    }
    if (address.empty() || address.find_first_of(" /?#@") != std::string::npos) {
        return core::Fail(core::Errorf("geçersiz adres: %s", std::string(text)));
    }
    int p = 0;
    if (!port.empty() || text.back() == ':') {
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
            return core::Fail(core::Errorf("geçersiz bağlantı noktası: %s", std::string(text)));
        }
        p = std::stoi(std::string(port));
        if (p > 65535) return core::Fail(core::Errorf("geçersiz bağlantı noktası: %s", std::string(text)));
    }
    return std::pair<std::string, int>{address, p};
}

struct BrowserServer::impl final : Window {
    explicit impl(appcore::App& a) : app(a) {}

    appcore::App& app;
    std::string token;
    httplib::Server server;
    std::string address;
    int port = 0;
    std::string indexHTML;
    std::unique_ptr<Bridge> bridge;

    // The window's thread: runs posted closures one at a time, in order.
    std::mutex qmu;
    std::condition_variable qcv;
    std::deque<std::function<void()>> queue;
    bool qstop = false;
    std::thread dispatcher;

    // Everything sent to the pages, numbered, for every tab's stream.
    std::mutex lmu;
    std::condition_variable lcv;
    std::deque<std::pair<std::int64_t, std::string>> log;
    std::int64_t nextSeq = 1;
    bool stopping = false;
    int streams = 0;  // open event streams

    void Post(std::function<void()> fn) override {
        {
            std::lock_guard l(qmu);
            if (qstop) return;
            queue.push_back(std::move(fn));
        }
        qcv.notify_one();
    }
    void SendToPage(const std::string& message) override {
        {
            std::lock_guard l(lmu);
            log.emplace_back(nextSeq++, message);
            if (log.size() > kKeptMessages) log.pop_front();
        }
        lcv.notify_all();
    }
    void SetSize(int, int) override {}
    void Centre() override {}
    void Minimise() override {}
    void BeginDrag() override {}
    void OpenURL(const std::string&) override {}  // the page opens it in a new tab
    void Close() override { stop(); }
    void ReadClipboard(std::function<void(core::Result<std::string>)> done) override {
        done(core::Fail("the clipboard is read by the browser"));
    }
    // Folders are typed on the page: the picker keeps the given one.
    void PickFolder(const std::string&, const std::string&,
                    std::function<void(core::Result<std::string>)> done) override {
        done(std::string());
    }

    void stop() {
        {
            std::unique_lock l(lmu);
            stopping = true;
            lcv.notify_all();
            // Let the open streams hand out what was sent before the quit
            // (the hand-off's result, say); a tab that does not read gets
            // a moment, not forever.
            lcv.wait_for(l, std::chrono::seconds(2), [&] { return streams == 0; });
        }
        server.stop();
    }

    void runDispatcher() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock l(qmu);
                qcv.wait(l, [&] { return qstop || !queue.empty(); });
                if (queue.empty()) return;
                fn = std::move(queue.front());
                queue.pop_front();
            }
            fn();
        }
    }

    // Host, Origin and token, on every request.
    bool allowed(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        auto colon = host.rfind(':');
        if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port)) return false;
        const std::string name = host.substr(0, colon);
        // A name other than an address literal could be anybody's (DNS rebinding).
        const bool wildcard = address == "0.0.0.0" || address == "::";
        if (wildcard) {
            if (!IsIPLiteral(name) && name != "localhost") return false;
        } else {
            const std::string bound = address.find(':') != std::string::npos ? "[" + address + "]" : address;
            if (name != bound && !(IsLoopbackAddress(address) && name == "localhost")) return false;
        }
        if (req.has_header("Origin")) {
            if (req.get_header_value("Origin") != "http://" + host) return false;
        } else if (req.method == "POST") {
            return false;
        }
        std::string given = req.get_header_value("X-Clipwell-Token");
        if (given.empty()) given = CookieValue(req.get_header_value("Cookie"), kCookie);
        if (given.empty() && req.method == "GET" && (req.path == "/" || req.path == "/index.html")) {
            given = req.get_param_value("token");
        }
        return !given.empty() && ConstantTimeEqual(given, token);
    }

    void routes() {
        server.set_payload_max_length(kMaxBody);
        server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
        server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
        server.Post("/api/message", [this](const httplib::Request& req, httplib::Response& res) {
            auto doc = json::Parse(req.body);
            if (!doc || !doc->is_object()) {
                res.status = 400;
                return;
            }
            Post([this, text = req.body] {
                if (bridge) bridge->OnMessage(text);
            });
            res.status = 204;
        });
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            if (req.path == "/" || req.path == "/index.html") {
                if (req.has_param("token")) {
                    // Keep the token in a cookie and out of the address bar.
                    res.set_header("Set-Cookie",
                                   std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
                    res.set_redirect("/", 303);
                    return;
                }
                res.set_content(indexHTML, "text/html; charset=utf-8");
                return;
            }
            const Asset* a = FindAsset(req.path);
            if (!a) {
                res.status = 404;
                return;
            }
            res.set_content(a->Data.data(), a->Data.size(), std::string(a->MIME));
        });
    }

    void events(const httplib::Request& req, httplib::Response& res) {
        std::int64_t cursor;
        {
            std::lock_guard l(lmu);
            cursor = nextSeq;
            // A tab that reconnects goes on where it stopped, while we still have that.
            if (req.has_header("Last-Event-ID")) {
                const std::string given = req.get_header_value("Last-Event-ID");
                std::int64_t last = 0;
                const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), last);
                // Anything but a whole number is no place to go on from.
                if (ec == std::errc() && end == given.data() + given.size() && last < nextSeq &&
                    (log.empty() || last + 1 >= log.front().first))
                    cursor = last + 1;
            }
        }
        {
            std::lock_guard l(lmu);
            ++streams;
        }
        res.set_header("Cache-Control", "no-store");
        auto ended = [this](bool) {
            {
                std::lock_guard l(lmu);
                --streams;
            }
            lcv.notify_all();
        };
        res.set_content_provider(
            "text/event-stream",
            [this, cursor](std::size_t, httplib::DataSink& sink) mutable {
                std::string out;
                bool last = false;
                {
                    std::unique_lock l(lmu);
                    lcv.wait_for(l, kKeepAlive,
                                 [&] { return stopping || (!log.empty() && log.back().first >= cursor); });
                    for (const auto& [seq, message] : log) {
                        if (seq < cursor) continue;
                        out += "id: " + std::to_string(seq) + "\ndata: " + message + "\n\n";
                        cursor = seq + 1;
                    }
                // What was sent before the application quit still reaches the tab.
                    last = stopping;
                }
                if (out.empty() && !last) out = ": keep-alive\n\n";
                if (!out.empty() && !sink.write(out.data(), out.size())) return false;
                if (last) sink.done();
                return true;
            },
            ended);
    }
};

BrowserServer::BrowserServer(appcore::App& app, std::string token) : impl_(std::make_unique<impl>(app)) {
    if (token.empty()) {
        unsigned char raw[24];
        if (platform::SecureRandom(raw))
            token = encoding::HexEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    }
    impl_->token = std::move(token);
    const Asset* index = FindAsset("/");
    std::string html = index ? std::string(index->Data) : std::string();
    const std::string script = "<script>" + HostScript(kBrowserSend, kBrowserOverrides) + "</script>";
    auto head = html.find("<head>");
    html.insert(head == std::string::npos ? 0 : head + 6, script);
    impl_->indexHTML = std::move(html);
    impl_->bridge = std::make_unique<Bridge>(app, *impl_);
    impl_->routes();
    impl_->dispatcher = std::thread([this] { impl_->runDispatcher(); });
}

BrowserServer::~BrowserServer() {
    Stop();
    impl_->bridge->Shutdown();
    {
        std::lock_guard l(impl_->qmu);
        impl_->qstop = true;
    }
    impl_->qcv.notify_all();
    if (impl_->dispatcher.joinable()) impl_->dispatcher.join();
}

const std::string& BrowserServer::Token() const { return impl_->token; }

core::Result<int> BrowserServer::Listen(const std::string& address, int port) {
    if (impl_->token.empty()) return core::Fail("no access token could be made");
    impl_->address = address;
    int bound = -1;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(address);
    } else if (impl_->server.bind_to_port(address, port)) {
        bound = port;
    }
    if (bound <= 0) return core::Fail(core::Errorf("%s:%d adresinde dinlenemiyor", address, port));
    impl_->port = bound;
    return bound;
}

std::string BrowserServer::URL() const {
    std::string host = impl_->address;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void BrowserServer::Run() {
    impl_->bridge->Start();
    {
        std::lock_guard l(impl_->lmu);
        if (impl_->stopping) return;
    }
    impl_->server.listen_after_bind();
    // The page has gone for good: end what its calls started, the
    // application's downloads too, before the bridge goes.
    impl_->bridge->Shutdown();
}

void BrowserServer::Stop() { impl_->stop(); }

core::Result<> Serve(appcore::App& app, std::string_view addressPort) {
    auto where = ParseServeAddress(addressPort);
    if (!where) return core::Fail(where.error());
    // Ctrl+C and SIGTERM are taken by one thread of ours, which stops the
    // server; running downloads then end cleanly with the application.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    BrowserServer server(app);
    auto port = server.Listen(where->first, where->second);
    if (!port) return core::Fail(port.error());
    std::atomic<bool> signalled{false};
    std::thread watcher([&server, &signalled, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        signalled = true;
        server.Stop();
    });
    if (!IsLoopbackAddress(where->first)) {
        std::fprintf(stderr,
                     "Uyarı: %s adresi bu bilgisayarın dışından da erişilebilir. Bağlantı şifrelenmez; adresi ve "
                     "belirteci yalnızca güvendiğiniz bir ağda kullanın.\n",
                     where->first.c_str());
    }
    std::printf("Velantra Clipwell tarayıcı modunda çalışıyor. Açmak için:\n  %s\nDurdurmak için Ctrl+C.\n",
                server.URL().c_str());
    std::fflush(stdout);
    server.Run();
    // The page quit: the watcher waits in sigwait for a signal, so one ends it.
    if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    watcher.join();
    return {};
}

}  // namespace host
