#include "host/browser.h"

#include <dirent.h>
#include <httplib.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "encoding/base64.h"
#include "host/assets.h"
#include "host/bridge.h"
#include "json/json.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace host {

namespace {

constexpr std::size_t kMaxBody = 1 << 20;  // one message from the page
constexpr auto kKeepAlive = std::chrono::seconds(15);

// The page's host object in a browser. The token comes from the address
// (#token=, or ?token= as older addresses had it) and wins over the one this
// tab kept in sessionStorage; the address then drops it. Messages go out as
// POSTs, one after the other and only once the event stream is open, so that
// no answer is sent before this tab listens; a refused or failed POST fails
// its call. Browsers give a host six connections, and a stream per tab would
// take them all: one tab (the holder of a lock named after the token) keeps
// the stream and hands every message to the others on a BroadcastChannel;
// when it goes, another takes over where it stopped. A reset (this tab
// missed more than the server kept) settles the pending calls and reloads
// the page. What has no meaning without a window is a no-op or done by the
// page itself.
constexpr std::string_view kBrowserSend = R"JS((() => {
  const slot = 'clipwell-token';
  const found = (text) => { const m = /(?:^|[?#&])token=([0-9A-Fa-f]+)/.exec(text); return m ? m[1] : ''; };
  const given = found(location.hash) || found(location.search);
  let token = given;
  try {
    if (given) sessionStorage.setItem(slot, given); else token = sessionStorage.getItem(slot) || '';
  } catch (e) { /* no storage: only the address's token */ }
  if (given) history.replaceState(history.state, '', location.pathname);
  // A new address pasted into this tab changes only the fragment: start over with its token.
  window.addEventListener('hashchange', () => {
    const next = found(location.hash);
    if (!next || next === token) return;
    try { sessionStorage.setItem(slot, next); } catch (e) { /* the reload reads the address */ }
    location.reload();
  });
  const receive = (m) => window.__clipwellHostReceive && window.__clipwellHostReceive(m);
  let opened;
  const open = new Promise((resolve) => { opened = resolve; });
  let lastId = '';
  let live = false;
  let channel = null;
  const take = (data, id) => {
    if (id) lastId = id;
    let m;
    try { m = JSON.parse(data); } catch (e) { return; }
    receive(m);
    if (m && m.kind === 'reset') location.reload();
  };
  const listen = () => {
    const events = new EventSource('/api/events?token=' + encodeURIComponent(token) +
      (lastId ? '&last=' + encodeURIComponent(lastId) : ''));
    events.onopen = () => { live = true; opened(); if (channel) channel.postMessage({ open: true }); };
    events.onerror = () => { live = false; };
    events.onmessage = (e) => {
      if (channel) channel.postMessage({ data: e.data, id: e.lastEventId });
      take(e.data, e.lastEventId);
    };
  };
  if (typeof BroadcastChannel === 'function' && navigator.locks && navigator.locks.request) {
    const name = 'clipwell-events-' + token;
    channel = new BroadcastChannel(name);
    channel.onmessage = (e) => {
      const m = e.data || {};
      if (m.open) opened();
      else if (m.ask) { if (live) channel.postMessage({ open: true }); }
      else if (typeof m.data === 'string') take(m.data, m.id);
    };
    navigator.locks.request(name, () => new Promise(() => listen()));
    channel.postMessage({ ask: true });
  } else {
    listen();
  }
  const fail = (text, why) => {
    let id;
    try { id = JSON.parse(text).id; } catch (e) { id = undefined; }
    if (typeof id === 'number') receive({ kind: 'result', id, ok: false, error: why });
  };
  let last = open;
  return (text) => {
    last = last.then(() => fetch('/api/message', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Clipwell-Token': token }, body: text,
    })).then((r) => { if (!r.ok) fail(text, 'Sunucu isteği reddetti (HTTP ' + r.status + ')'); },
      (e) => fail(text, 'Sunucuya ulaşılamadı: ' + String(e && e.message ? e.message : e)));
  };
})())JS";

// No window: the page hides the window's buttons, and a tab's quit does nothing
// (the server would stop for every tab).
constexpr std::string_view kBrowserOverrides = R"JS({
  windowless: true,
  setSize: () => {}, centre: () => {}, minimise: () => {}, beginDrag: () => {}, quit: () => {},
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

bool IsIPLiteral(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;  // IPv6
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

// A connected socket's peer as "address|port", with the address alone.
bool PeerOf(int fd, std::string& key, std::string& address) {
    sockaddr_storage peer{};
    socklen_t n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return false;
    char name[NI_MAXHOST], service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), n, name, sizeof name, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    address = name;
    key = address + "|" + service;
    return true;
}

// The local port of an internet socket, -1 for anything else.
int LocalPort(int fd) {
    sockaddr_storage local{};
    socklen_t n = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return -1;
}

}  // namespace

namespace detail {

std::optional<std::pair<std::string, int>> SplitHostPort(std::string_view text) {
    std::string_view name = text, port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty() || port.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (name.empty() || name.find_first_of(" /?#@") != std::string_view::npos) return std::nullopt;
    int number = 80;  // browsers leave the default port out
    if (!port.empty()) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) return std::nullopt;
    }
    return std::pair<std::string, int>{std::string(name), number};
}

bool RequestAllowed(std::string_view boundAddress, int port, std::string_view token, const RequestFacts& request) {
    const auto host = SplitHostPort(request.host);
    if (!host || host->second != port) return false;
    const std::string& name = host->first;
    // A name other than an address literal could be anybody's (DNS rebinding).
    if (boundAddress == "0.0.0.0" || boundAddress == "::") {
        if (!IsIPLiteral(name) && name != "localhost") return false;
    } else {
        const std::string bound = boundAddress.find(':') != std::string_view::npos
                                      ? "[" + std::string(boundAddress) + "]"
                                      : std::string(boundAddress);
        if (name != bound && !(IsLoopbackAddress(boundAddress) && name == "localhost")) return false;
    }
    if (request.origin) {
        if (!request.origin->starts_with("http://")) return false;
        if (SplitHostPort(request.origin->substr(7)) != host) return false;
    } else if (request.method == "POST") {
        return false;
    }
    // The page and its files hold nothing secret; calls and events do.
    if (!request.path.starts_with("/api/") && (request.method == "GET" || request.method == "HEAD")) return true;
    return !request.token.empty() && ConstantTimeEqual(request.token, token);
}

}  // namespace detail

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

std::string BrowserFileActionText(std::string_view path) {
    return "Tarayıcı modunda kullanılamaz: dosya sunucunun bilgisayarında, " + platform::DirName(path) + " klasöründe";
}

struct BrowserServer::impl final : Window {
    impl(appcore::App& a, BrowserLimits l) : app(a), limits(std::move(l)) {}

    appcore::App& app;
    BrowserLimits limits;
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

    // Everything sent to the pages, numbered, for every tab's stream. The
    // texts are shared, so a stream copies pointers under the lock and builds
    // its text outside it.
    struct Entry {
        std::int64_t seq;
        std::shared_ptr<const std::string> text;
    };
    std::mutex lmu;
    std::condition_variable lcv;
    std::deque<Entry> log;
    std::size_t logBytes = 0;
    std::int64_t nextSeq = 1;
    bool stopping = false;
    int streams = 0;  // open event streams
    // Set once the streams have had their moment: the listening loop ends
    // at its next idle turn even when the stop came just before it started.
    std::atomic<bool> halt{false};

    // The server's open connections, by peer ("address|port").
    struct Conn {
        int fd = -1;
        std::string address;
        std::chrono::steady_clock::time_point since;  // waiting for a request since
        bool busy = false;                            // inside a request that passed the check
        bool cut = false;
    };
    std::mutex cmu;
    std::map<std::string, Conn> conns;

    // httplib's fixed pool, with the connection limits applied on every
    // accept and every idle turn of the listening loop (its thread, so no
    // new connection appears while they are applied).
    class Gate final : public httplib::TaskQueue {
    public:
        explicit Gate(impl& owner) : owner_(owner), pool_(static_cast<std::size_t>(owner.limits.workers)) {}
        void enqueue(std::function<void()> fn) override {
            owner_.sweep();
            pool_.enqueue(std::move(fn));
        }
        void shutdown() override { pool_.shutdown(); }
        void on_idle() override {
            if (owner_.halt) owner_.server.stop();
            owner_.sweep();
        }

    private:
        impl& owner_;
        httplib::ThreadPool pool_;
    };

    void Post(std::function<void()> fn) override {
        {
            std::lock_guard l(qmu);
            if (qstop) return;
            queue.push_back(std::move(fn));
        }
        qcv.notify_one();
    }
    void SendToPage(const std::string& message) override {
        auto text = std::make_shared<const std::string>(message);
        {
            std::lock_guard l(lmu);
            logBytes += text->size();
            log.push_back({nextSeq++, std::move(text)});
            while (log.size() > 1 && logBytes > limits.keptBytes) {
                logBytes -= log.front().text->size();
                log.pop_front();
            }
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
    // The file is on this machine, the browser perhaps on another: it is
    // neither opened nor shown here.
    core::Result<> OpenFile(const std::string& path) override { return core::Fail(BrowserFileActionText(path)); }
    core::Result<> ShowInFolder(const std::string& path) override { return core::Fail(BrowserFileActionText(path)); }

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
        halt = true;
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

    // Applies the connection limits: a connection that has waited longer
    // than the header time for its next request is cut, and so are an
    // address's longest-waiting ones past its share. A connection inside a
    // request (an event stream, say) is never cut.
    void sweep() {
        const auto now = std::chrono::steady_clock::now();
        struct Found {
            int fd;
            std::string key, address;
        };
        std::vector<Found> found;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(dir);
            while (const dirent* e = ::readdir(dir)) {
                const int fd = std::atoi(e->d_name);
                if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == own || LocalPort(fd) != port) continue;
                Found f{fd, {}, {}};
                if (PeerOf(fd, f.key, f.address)) found.push_back(std::move(f));
            }
            ::closedir(dir);
        }
        std::lock_guard l(cmu);
        std::unordered_set<std::string> open;
        for (const auto& f : found) {
            open.insert(f.key);
            auto [it, added] = conns.try_emplace(f.key, Conn{f.fd, f.address, now, false, false});
            it->second.fd = f.fd;
            it->second.address = f.address;
        }
        std::erase_if(conns, [&](const auto& c) { return !open.contains(c.first); });
        std::map<std::string, std::vector<Conn*>> waiting;
        std::map<std::string, int> count;
        for (auto& [key, c] : conns) {
            if (!c.busy && !c.cut && now - c.since >= limits.headerTimeout) cut(key, c);
            if (c.cut) continue;
            ++count[c.address];
            if (!c.busy) waiting[c.address].push_back(&c);
        }
        for (auto& [peer, list] : waiting) {
            std::ranges::sort(list, {}, &Conn::since);
            for (Conn* c : list) {
                if (count[peer] <= limits.connectionsPerPeer) break;
                for (auto& [key, other] : conns) {
                    if (&other == c) cut(key, other);
                }
                --count[peer];
            }
        }
    }
    // cmu held. The descriptor is checked again: it may have been closed and
    // given to something else since it was seen.
    void cut(const std::string& key, Conn& c) const {
        std::string now, address;
        if (LocalPort(c.fd) == port && PeerOf(c.fd, now, address) && now == key) ::shutdown(c.fd, SHUT_RDWR);
        c.cut = true;
    }
    void markBusy(const httplib::Request& req, bool busy) {
        const std::string key = req.remote_addr + "|" + std::to_string(req.remote_port);
        std::lock_guard l(cmu);
        auto it = conns.find(key);
        if (it == conns.end()) {
            if (!busy) return;
            it = conns.try_emplace(key, Conn{-1, req.remote_addr, {}, false, false}).first;
        }
        if (!busy) it->second.since = std::chrono::steady_clock::now();
        it->second.busy = busy;
    }

    // Host, Origin and token, on every request.
    bool allowed(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        std::optional<std::string> origin;
        if (req.has_header("Origin")) origin = req.get_header_value("Origin");
        std::string given = req.get_header_value("X-Clipwell-Token");
        // An event source cannot set a header.
        if (given.empty() && req.method == "GET" && req.path == "/api/events") given = req.get_param_value("token");
        detail::RequestFacts facts{req.method, req.path, host, std::nullopt, given};
        if (origin) facts.origin = *origin;
        return detail::RequestAllowed(address, port, token, facts);
    }

    void routes() {
        server.set_payload_max_length(kMaxBody);
        server.new_task_queue = [this] { return new Gate(*this); };
        const auto idle =
            std::clamp(limits.headerTimeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
        server.set_idle_interval(idle);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (allowed(req)) {
                markBusy(req, true);
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
        // Called once a response has been written: the connection waits again.
        server.set_logger([this](const httplib::Request& req, const httplib::Response&) { markBusy(req, false); });
        server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
        server.Post("/api/message", [this](const httplib::Request& req, httplib::Response& res) {
            auto doc = json::Parse(req.body);
            if (!doc || !doc->is_object()) {
                res.status = 400;
                return;
            }
            // A tab closes itself; the server runs on for the other tabs until Ctrl+C.
            if (doc->value("op", "") == "quit") {
                res.status = 204;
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
            res.set_header("Referrer-Policy", "no-referrer");
            if (req.path == "/" || req.path == "/index.html") {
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
        bool reset = false;
        {
            std::lock_guard l(lmu);
            cursor = nextSeq;
            // A tab that reconnects goes on where it stopped, while we still
            // have that; a tab that took over another's stream says where
            // that one stopped.
            const std::string given =
                req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID") : req.get_param_value("last");
            std::int64_t last = 0;
            const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), last);
            // Anything but a whole number is no place to go on from.
            if (!given.empty() && ec == std::errc() && end == given.data() + given.size()) {
                const std::int64_t kept = log.empty() ? nextSeq : log.front().seq;
                if (last < nextSeq && last + 1 >= kept) {
                    cursor = last + 1;
                } else {
                    // What it missed is gone (or it is from another run): it
                    // must load its state again.
                    reset = true;
                }
            }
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
            [this, cursor, reset](std::size_t, httplib::DataSink& sink) mutable {
                std::vector<std::shared_ptr<const std::string>> batch;
                std::int64_t first = cursor;
                bool last = false;
                {
                    std::unique_lock l(lmu);
                    lcv.wait_for(l, kKeepAlive,
                                 [&] { return reset || stopping || (!log.empty() && log.back().seq >= cursor); });
                    // A tab that fell further behind than the log reaches missed
                    // something for good.
                    if (!log.empty() && cursor < log.front().seq) reset = true;
                    if (!log.empty() && log.back().seq >= cursor) {
                        first = std::max(cursor, log.front().seq);
                        for (auto it = log.begin() + (first - log.front().seq); it != log.end(); ++it)
                            batch.push_back(it->text);
                        cursor = log.back().seq + 1;
                    }
                    // What was sent before the application quit still reaches the tab.
                    last = stopping;
                }
                std::string out;
                if (reset) {
                    out = "id: " + std::to_string(first - 1) + "\ndata: {\"kind\":\"reset\"}\n\n";
                    reset = false;
                }
                for (const auto& text : batch) {
                    out += "id: " + std::to_string(first++) + "\ndata: " + *text + "\n\n";
                }
                if (out.empty() && !last) out = ": keep-alive\n\n";
                if (!out.empty() && !sink.write(out.data(), out.size())) return false;
                if (last) sink.done();
                return true;
            },
            ended);
    }
};

BrowserServer::BrowserServer(appcore::App& app, std::string token, BrowserLimits limits)
    : impl_(std::make_unique<impl>(app, std::move(limits))) {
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
    return "http://" + host + ":" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

void BrowserServer::Run() {
    impl_->bridge->Start();
    {
        std::lock_guard l(impl_->lmu);
        if (impl_->stopping) return;
    }
    if (impl_->limits.beforeListen) impl_->limits.beforeListen();
    impl_->server.listen_after_bind();
    // The page has gone for good: end what its calls started, the
    // application's downloads too, before the bridge goes.
    impl_->bridge->Shutdown();
}

void BrowserServer::Stop() { impl_->stop(); }

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// A signal that reaches a thread not blocking it (one a library started
// before main) goes to the watcher, or is kept until there is one.
std::atomic<bool> gWatching{false};
pthread_t gWatcher;
volatile std::sig_atomic_t gEarlySignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void ForwardStopSignal(int sig) {
    if (gWatching.load()) {
        pthread_kill(gWatcher, sig);
    } else {
        gEarlySignal = sig;
    }
}

}  // namespace

void BlockStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    struct sigaction forward{};
    forward.sa_handler = ForwardStopSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    sigaction(SIGINT, &forward, nullptr);
    sigaction(SIGTERM, &forward, nullptr);
}

core::Result<> Serve(appcore::App& app, std::string_view addressPort) {
    auto where = ParseServeAddress(addressPort);
    if (!where) return core::Fail(where.error());
    // Ctrl+C and SIGTERM are taken by one thread of ours, which stops the
    // server; running downloads then end cleanly with the application.
    BlockStopSignals();
    const sigset_t signals = StopSignals();

    BrowserServer server(app);
    auto port = server.Listen(where->first, where->second);
    if (!port) return core::Fail(port.error());
    // Every signal until Run has returned stops the server again: one that
    // came while it was still starting is not the last word.
    std::atomic<bool> returned{false};
    std::thread watcher([&server, &returned, signals] {
        gWatcher = pthread_self();
        gWatching = true;
        if (gEarlySignal != 0) server.Stop();
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (returned) return;
            server.Stop();
        }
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
    returned = true;
    gWatching = false;
    // The watcher waits in sigwait: one more signal ends it.
    pthread_kill(watcher.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    watcher.join();
    return {};
}

}  // namespace host
