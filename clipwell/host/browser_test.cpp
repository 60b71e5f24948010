/*
 * Drives a browser-mode server over real loopback connections and checks its answers, its event
 * stream and its stopping; two tests call the plain helper functions with no server. The Browser
 * fixture binds a free port and runs the server on its own thread, requests go in through Send,
 * and a Stream collects what comes back on a raw socket. A call is only acknowledged with 204, so
 * its outcome has to be looked for in a stream or on disk, which is why many checks wait or poll.
 * Limited repeats the setup with tight limits, so that log overflow and connection cutting happen
 * quickly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "host/browser.h"
#include "json/json.h"
#include "support/appfixture.h"

namespace {

using ::testing::HasSubstr;

// Sixteen hex digits. The refusal cases are built from it: a same-length value with the last digit
// changed, and its first four digits alone.
constexpr const char* kToken = "0123456789abcdef";

// The application fixture is a base, so it is built before the server that takes *app and
// destroyed after it. The thread must be joined before the fixture goes, because destroying a
// joinable std::thread ends the process.
struct Browser : apptest::AppFixture, ::testing::Test {
    explicit Browser(host::BrowserLimits limits = {}) : server{*app, kToken, std::move(limits)} {}
    host::BrowserServer server;
    int port = 0;
    std::thread runner;

    // Listen binds before the thread starts, so port is set by the time a test body runs. If the
    // assertion fails, SetUp returns with runner never started.
    void SetUp() override {
        auto p = server.Listen("127.0.0.1", 0);
        ASSERT_TRUE(p) << p.error().Text();
        port = *p;
        runner = std::thread([this] { server.Run(); });
    }
    // Runs even when SetUp failed. The joinable check covers that case and the test that joins
    // runner itself after the application has quit.
    void TearDown() override {
        server.Stop();
        if (runner.joinable()) runner.join();
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    // The complete set of headers for an allowed call. Tests that expect a refusal start from this
    // and take away or change what they are about.
    httplib::Headers Good() const {
        return {{"Host", Host()}, {"Origin", "http://" + Host()}, {"X-Clipwell-Token", kToken}};
    }
    // Opens a new client, and so a new connection, for each request. Any method but GET is sent as
    // a POST, and body is ignored for GET. The result is false when no response came at all, which
    // callers check apart from the status.
    httplib::Result Send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                         const std::string& body = {}, int timeoutSeconds = 10) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(timeoutSeconds, 0);
        c.set_read_timeout(timeoutSeconds, 0);
        if (method == "GET") return c.Get(path, headers);
        return c.Post(path, headers, body, "application/json");
    }
};

// A tab's event stream, read on a thread of its own.
struct Stream {
    // Guards text, which the reader thread appends to while the test thread searches it.
    std::mutex mu;
    // The whole raw response, status line and headers included, so a test can look for "200 OK" to
    // learn that the stream was accepted.
    std::string text;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Reads the raw response, as a browser's event source does.
    Stream(int port, httplib::Headers headers, std::string path = "/api/events") {
        // The parameters are captured by value because the thread outlives the constructor. It
        // also holds this, so a Stream has to stay where it was built until its destructor has
        // joined the thread.
        thread = std::thread([this, port, headers, path] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A failed connection just ends the thread; text stays empty and the test fails later,
            // when its WaitFor runs out.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                return;
            }
            // The request is written by hand, so nothing is added to it: the Host line that
            // HTTP/1.1 requires has to be among the headers passed in.
            std::string request = "GET " + path + " HTTP/1.1\r\n";
            for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
            request += "\r\n";
            (void)::send(fd, request.data(), request.size(), 0);
            // A receive gives up after 100 ms, so the loop looks at stop even on a silent stream.
            // Without it the destructor's join could wait forever.
            timeval tv{0, 100000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[4096];
            while (!stop) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // Zero means that the server closed the connection. A negative result, the usual
                // one being the timeout, falls through to another round.
                if (n == 0) break;
                if (n > 0) {
                    // Held only for the append, not during recv, so readers of text are not
                    // blocked while the stream is idle.
                    std::lock_guard l(mu);
                    text.append(buf, static_cast<std::size_t>(n));
                }
            }
            ::close(fd);
        });
    }
    ~Stream() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // The data lines received so far.
    std::vector<std::string> Messages() {
        // Scans from the start on every call. For "data: {\"a\":1}\n" the newline is at 13, so 13
        // - 0 - 6 = 7 characters are taken from position 6. A line whose newline has not arrived
        // is left for the next call, and the search resumes at the newline, so "data: " inside a
        // payload is not taken for a new line.
        std::lock_guard l(mu);
        std::vector<std::string> out;
        std::size_t at = 0;
        while ((at = text.find("data: ", at)) != std::string::npos) {
            auto end = text.find('\n', at);
            if (end == std::string::npos) break;
            out.push_back(text.substr(at + 6, end - at - 6));
            at = end;
        }
        return out;
    }
    // The id lines received so far.
    std::vector<std::int64_t> Ids() {
        std::lock_guard l(mu);
        std::vector<std::int64_t> out;
        std::size_t at = 0;
        // The "id": of a result's JSON does not match, because there a quote stands between id and
        // the colon. Only the stream's own numbering is collected.
        while ((at = text.find("id: ", at)) != std::string::npos) {
            out.push_back(std::stoll(text.substr(at + 4)));
            at += 4;
        }
        return out;
    }
    // Polls for at least 30 seconds (1500 rounds of 20 ms) before giving up. Messages() has
    // released mu by the time cond runs, so cond may lock mu itself, as the checks for "200 OK"
    // do; holding it here would deadlock them.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& cond) {
        for (int i = 0; i < 1500; ++i) {
            if (cond(Messages())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// The arguments travel as a JSON string that itself holds JSON: [{"theme":"ember"}] goes out as
// "[{\"theme\":\"ember\"}]". The method name is inserted without escaping, so it must not contain
// quotes or backslashes.
std::string Invoke(std::int64_t id, std::string_view method, std::string_view args) {
    std::string m =
        R"({"id":)" + std::to_string(id) + R"(,"op":"invoke","method":")" + std::string(method) + R"(","args":)";
    json::AppendQuoted(m, args);
    return m + "}";
}

TEST_F(Browser, ThePageNeedsNoTokenSetsNoCookieAndTheAddressCarriesTheTokenInItsFragment) {
    EXPECT_EQ(server.URL(), "http://127.0.0.1:" + std::to_string(port) + "/#token=" + kToken);
    // An address of the old form still opens the page; the page reads it.
    for (const std::string& path : {std::string("/"), std::string("/?token=") + kToken}) {
        auto page = Send("GET", path, {{"Host", Host()}});
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_FALSE(page->has_header("Set-Cookie")) << path;
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_THAT(page->body, HasSubstr("window.clipwellHost"));
        EXPECT_THAT(page->body, HasSubstr("sessionStorage"));
        EXPECT_THAT(page->body, HasSubstr("<title>VLClipwell</title>"));
        // The request with ?token= is the telling one: the page must not echo what its own address
        // carried.
        EXPECT_EQ(page->body.find(kToken), std::string::npos) << "the token stays out of the page's scripts";
    }
}

TEST_F(Browser, BadRequestsAreRefusedAndHaveNoEffect) {
    const std::string save = Invoke(1, "SaveSettings", R"([{"theme":"ember"}])");
    // Changes a fresh copy of the good headers, so no case affects another.
    auto with = [&](std::function<void(httplib::Headers&)> change) {
        auto h = Good();
        change(h);
        return h;
    };
    // httplib::Headers is a multimap, so the old entry is erased first; emplace alone would send
    // the header twice. An empty value means leaving the header out.
    auto set = [](httplib::Headers& h, const std::string& k, const std::string& v) {
        h.erase(k);
        if (!v.empty()) h.emplace(k, v);
    };
    // In the foreign Host cases Origin is changed to agree with Host or removed, so the refusal
    // must come from Host itself and not from a mismatch between the two. The cases with Good()
    // pass the access check and fail later, on the body or the path. The oversized body is 2 MiB
    // of spaces.
    struct Case {
        std::string name, method, path;
        httplib::Headers headers;
        std::string body;
        int status;
    } cases[] = {
        {"no token", "POST", "/api/message", with([&](auto& h) { set(h, "X-Clipwell-Token", ""); }), save, 403},
        {"wrong token", "POST", "/api/message", with([&](auto& h) { set(h, "X-Clipwell-Token", "0123456789abcdeX"); }),
         save, 403},
        {"token as a prefix", "POST", "/api/message", with([&](auto& h) { set(h, "X-Clipwell-Token", "0123"); }), save,
         403},
        {"token in a cookie", "POST", "/api/message", with([&](auto& h) {
             set(h, "X-Clipwell-Token", "");
             set(h, "Cookie", std::string("clipwell_token=") + kToken);
         }),
         save, 403},
        {"token in the query of a call", "POST", std::string("/api/message?token=") + kToken,
         with([&](auto& h) { set(h, "X-Clipwell-Token", ""); }), save, 403},
        {"wrong Origin", "POST", "/api/message", with([&](auto& h) { set(h, "Origin", "http://evil.example"); }), save,
         403},
        {"no Origin on a call", "POST", "/api/message", with([&](auto& h) { set(h, "Origin", ""); }), save, 403},
        {"wrong Host", "POST", "/api/message", with([&](auto& h) {
             set(h, "Host", "evil.example:" + std::to_string(port));
             set(h, "Origin", "http://evil.example:" + std::to_string(port));
         }),
         save, 403},
        {"wrong port in Host", "GET", "/", with([&](auto& h) {
             set(h, "Host", "127.0.0.1:1");
             set(h, "Origin", "");
         }),
         "", 403},
        {"page from a foreign Host", "GET", "/", with([&](auto& h) {
             set(h, "Host", "evil.example:" + std::to_string(port));
             set(h, "Origin", "");
         }),
         "", 403},
        {"events without token", "GET", "/api/events", with([&](auto& h) { set(h, "X-Clipwell-Token", ""); }), "", 403},
        {"events with a wrong token in the query", "GET", "/api/events?token=nope",
         with([&](auto& h) { set(h, "X-Clipwell-Token", ""); }), "", 403},
        {"body not JSON", "POST", "/api/message", Good(), "{not json", 400},
        {"body too big", "POST", "/api/message", Good(), std::string(2 << 20, ' '), 413},
        {"path outside the page", "GET", "/../../etc/passwd", Good(), "", 404},
        {"a file not in the page", "GET", "/config/settings.json", Good(), "", 404},
    };
    for (const auto& c : cases) {
        auto r = Send(c.method, c.path, c.headers, c.body);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        // A refusal gives no reason: the body is empty whichever check failed.
        if (c.status == 403) {
            EXPECT_EQ(r->body, "") << c.name;
        }
    }
    // An accepted call may save after its response has gone out, so a wrongly accepted one gets
    // time to show itself before the file is looked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(platform::Stat(p.ConfigFile)) << "a refused call saved the settings";

    // The same call, allowed, does save them.
    auto ok = Send("POST", "/api/message", Good(), save);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 204);
    // Waits up to about 4 seconds for the file. This half also proves that the payload used above
    // really saves settings, so the refusals were not passing for lack of an effect.
    for (int i = 0; i < 200 && !platform::Stat(p.ConfigFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(platform::ReadFile(p.ConfigFile).value_or(""), HasSubstr("\"ember\""));
}

TEST_F(Browser, EveryTabSeesTheEventsAndEachCallsResultFollowsItsEvents) {
    OfferPackage();
    Stream a(port, Good()), b(port, Good());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both streams are open
    // An unknown method fails without emitting events, so its error must be the very first
    // message. Seeing it before anything of call 42 shows that the calls are handled in the order
    // they were sent.
    ASSERT_EQ(Send("POST", "/api/message", Good(), Invoke(41, "NoSuchMethod", "[]"))->status, 204);
    ASSERT_EQ(Send("POST", "/api/message", Good(), Invoke(42, "InstallUpdate", "[]"))->status, 204);

    auto hasResult42 = [](const std::vector<std::string>& m) {
        for (const auto& s : m) {
            if (s.find("\"id\":42") != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(a.WaitFor(hasResult42)) << a.text;
    ASSERT_TRUE(b.WaitFor(hasResult42));
    auto ma = a.Messages(), mb = b.Messages();
    EXPECT_EQ(ma, mb) << "two tabs see the same messages in the same order";
    ASSERT_FALSE(ma.empty());
    EXPECT_THAT(ma.front(), HasSubstr(R"("id":41,"ok":false,"error":"unknown method: NoSuchMethod")"));
    int events = 0;
    bool resultSeen = false;
    // Walks the log in order and remembers when the result of 42 has gone by; an event found after
    // that breaks the promise that a result closes its call.
    for (const auto& m : ma) {
        if (m.find("\"id\":42") != std::string::npos) resultSeen = true;
        if (m.find("\"kind\":\"event\"") != std::string::npos) {
            ++events;
            EXPECT_FALSE(resultSeen) << "an event of the call came after its result";
        }
    }
    // Makes sure the order check above had events to look at; with none it would pass without
    // proving anything.
    EXPECT_GT(events, 3);
    // The hand-off quits the application: the server stops and Run returns.
    runner.join();
}

bool Has(const std::vector<std::string>& messages, std::string_view part) {
    return std::ranges::any_of(messages, [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

TEST_F(Browser, ATabsQuitLeavesTheServerRunningForEveryTab) {
    auto page = Send("GET", "/", {{"Host", Host()}});
    ASSERT_TRUE(page);
    EXPECT_THAT(page->body, HasSubstr("windowless: true"));
    auto quit = Send("POST", "/api/message", Good(), R"({"op":"quit"})");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 204);
    // Messages are handled in their order: the next call's answer comes after the quit was
    // handled, and a stream opened after both hears it from the start of the log.
    auto call = Send("POST", "/api/message", Good(), Invoke(43, "NoSuchMethod", "[]"));
    ASSERT_TRUE(call) << "the server stopped on a tab's quit";
    EXPECT_EQ(call->status, 204);
    Stream a(port, Good(), "/api/events?last=0");
    EXPECT_TRUE(a.WaitFor([](const std::vector<std::string>& m) { return Has(m, R"("id":43,"ok":false)"); }))
        << "the server stopped on a tab's quit";
}

// The file is on the server's machine: the answer says where.
TEST(BrowserFileActions, SayWhereTheFileIs) {
    // The answer names the folder, so the path is cut at its last slash and the file name is
    // dropped. The non-ASCII letters must come through unchanged.
    EXPECT_EQ(host::BrowserFileActionText("/home/ayşe/İndirilenler/Kapaklı klip.mp4"),
              "Tarayıcı modunda kullanılamaz: dosya sunucunun bilgisayarında, /home/ayşe/İndirilenler klasöründe");
}

// Calls the check directly, so addresses and ports can be tried that a test could not easily bind,
// such as port 80 or every interface.
TEST(BrowserAccess, HostOriginAndTokenOfARequest) {
    using host::detail::RequestAllowed;
    const std::string token = kToken;
    struct Case {
        std::string name, bound;
        int port;
        std::string method, path, host;
        std::optional<std::string> origin;
        std::string token;
        bool allowed;
    } cases[] = {
        // Listening on every address: only address literals and localhost name it, whatever else is right.
        {"every address, foreign Host", "0.0.0.0", 8080, "POST", "/api/message", "evil.example:8080",
         "http://evil.example:8080", token, false},
        {"every address, foreign Host, page", "0.0.0.0", 8080, "GET", "/", "evil.example:8080", std::nullopt, "",
         false},
        {"every v6 address, foreign Host", "::", 8080, "GET", "/api/events", "evil.example:8080", std::nullopt, token,
         false},
        {"every address, a LAN address", "0.0.0.0", 8080, "POST", "/api/message", "192.168.1.5:8080",
         "http://192.168.1.5:8080", token, true},
        {"every address, localhost", "0.0.0.0", 8080, "POST", "/api/message", "localhost:8080", "http://localhost:8080",
         token, true},
        {"every v6 address, a v6 literal", "::", 8080, "POST", "/api/message", "[fe80::1]:8080",
         "http://[fe80::1]:8080", token, true},
        {"every address, wrong token", "0.0.0.0", 8080, "POST", "/api/message", "192.168.1.5:8080",
         "http://192.168.1.5:8080", "nope", false},
        // Port 80: browsers leave it out of Host and Origin.
        {"port 80 left out", "127.0.0.1", 80, "POST", "/api/message", "127.0.0.1", "http://127.0.0.1", token, true},
        {"port 80 written", "127.0.0.1", 80, "POST", "/api/message", "127.0.0.1:80", "http://127.0.0.1", token, true},
        {"v6 port 80 left out", "::1", 80, "POST", "/api/message", "[::1]", "http://[::1]", token, true},
        {"no port is 80, not ours", "127.0.0.1", 8080, "GET", "/", "127.0.0.1", std::nullopt, "", false},
        {"Origin without port, not ours", "127.0.0.1", 8080, "POST", "/api/message", "127.0.0.1:8080",
         "http://127.0.0.1", token, false},
        {"Origin of another scheme", "127.0.0.1", 80, "POST", "/api/message", "127.0.0.1", "https://127.0.0.1", token,
         false},
        {"port not a number", "127.0.0.1", 80, "GET", "/", "127.0.0.1:8o", std::nullopt, "", false},
        {"empty port", "127.0.0.1", 80, "GET", "/", "127.0.0.1:", std::nullopt, "", false},
        {"no Host", "127.0.0.1", 80, "GET", "/", "", std::nullopt, "", false},
        // The page is open to the right Host; calls and events are not.
        {"page without token", "127.0.0.1", 8080, "GET", "/assets/app.js", "127.0.0.1:8080", std::nullopt, "", true},
        {"events without token", "127.0.0.1", 8080, "GET", "/api/events", "127.0.0.1:8080", std::nullopt, "", false},
        {"another method on the page", "127.0.0.1", 8080, "PUT", "/", "127.0.0.1:8080", "http://127.0.0.1:8080", "",
         false},
    };
    for (const auto& c : cases) {
        host::detail::RequestFacts facts{c.method, c.path, c.host, std::nullopt, c.token};
        // An absent Origin stays nullopt, which is not the same as an empty one: the page may be
        // fetched without it.
        if (c.origin) facts.origin = *c.origin;
        EXPECT_EQ(RequestAllowed(c.bound, c.port, token, facts), c.allowed) << c.name;
    }
}

// A log that keeps little, a short header time, few workers and a small share per peer.
struct Limited : Browser {
    // Static, because it supplies the argument for the base constructor, which runs before the
    // Limited object exists.
    static host::BrowserLimits Limits() {
        host::BrowserLimits l;
        // Two results of about 75 bytes fit (150); a third would make 225, so the oldest is
        // dropped.
        l.keptBytes = 200;
        l.headerTimeout = std::chrono::milliseconds(300);
        l.connectionsPerPeer = 4;
        l.workers = 8;
        return l;
    }
    Limited() : Browser(Limits()) {}

    // Five calls whose results (about 75 bytes each) pass through the log.
    // Each is awaited on the live tab before the next call: a tab that falls
    // more than the log keeps behind is told to reload, and a busy machine
    // must not make the live tab that tab.
    void FiveResults() {
        Stream live(port, Good());
        // The stream's place in the log is taken before its headers go out: a
        // call made earlier would come before it and never reach this tab.
        ASSERT_TRUE(live.WaitFor([&](const auto&) {
            // The condition looks at the raw text and not at the messages, since the status line
            // is not a data line; that is why it takes the lock itself.
            std::lock_guard l(live.mu);
            return live.text.find("200 OK") != std::string::npos;
        })) << live.text;
        // These assertions return only from this helper, so a caller has to wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The comma in mark keeps id 1 from matching ids
        // such as 10.
        for (int id = 1; id <= 5; ++id) {
            ASSERT_EQ(Send("POST", "/api/message", Good(), Invoke(id, "NoSuchMethod", "[]"))->status, 204);
            const std::string mark = "\"id\":" + std::to_string(id) + ",";
            ASSERT_TRUE(live.WaitFor([&](const auto& m) { return Has(m, mark); })) << live.text;
        }
        // One log entry for each call: the ids then run to 5, which the reconnect test takes as
        // its starting point.
        ASSERT_EQ(live.Ids().size(), 5U);
    }
};

TEST_F(Limited, ATabThatMissedMoreThanTheLogKeepsIsToldToReloadElseItGoesOnWhereItStopped) {
    ASSERT_NO_FATAL_FAILURE(FiveResults());
    // The log keeps two results (200 bytes); where a tab says it stopped is counted back from
    // the newest message.
    struct Case {
        // First case: the newest id is 5 and the tab says 2, so it needs 3, 4 and 5, but only 4
        // and 5 are kept and it is reset. "From another run" names an id far above the newest,
        // which cannot belong to this log. In the header-over-query case the query alone would
        // cause a reset, so the result shows which one was used. caughtUp counts the messages
        // replayed before the marker.
        std::string name;
        std::optional<std::int64_t> header, query;  // back from the newest
        std::string raw;                            // a header taken as it is
        bool reset;
        std::size_t caughtUp;
    } cases[] = {
        {"older than the log", 3, std::nullopt, "", true, 0},
        {"from another run", -50, std::nullopt, "", true, 0},
        {"the newest", 0, std::nullopt, "", false, 0},
        {"within the log", 1, std::nullopt, "", false, 1},
        {"within the log, taken over", std::nullopt, 2, "", false, 2},
        {"the header wins over the query", 1, 3, "", false, 1},
        {"not a number", std::nullopt, std::nullopt, "4x", false, 0},
    };
    // Both grow by one in each case. Markers start at 101, clear of the calls 1 to 5, so a
    // replayed result is not mistaken for the marker being waited for.
    std::int64_t newest = 5, marker = 100;
    for (const auto& c : cases) {
        auto headers = Good();
        // The token goes in the query instead, as a browser's event source has to send it.
        headers.erase("X-Clipwell-Token");
        if (c.header) headers.emplace("Last-Event-ID", std::to_string(newest - *c.header));
        if (!c.raw.empty()) headers.emplace("Last-Event-ID", c.raw);
        std::string path = std::string("/api/events?token=") + kToken;
        if (c.query) path += "&last=" + std::to_string(newest - *c.query);
        Stream tab(port, headers, path);
        // The marker call must come after this tab's place in the log is fixed; sent earlier, it
        // would be counted as part of the catch-up or change what the log still holds.
        ASSERT_TRUE(tab.WaitFor([&](const auto&) {
            std::lock_guard l(tab.mu);
            return tab.text.find("200 OK") != std::string::npos;
        })) << c.name;
        // A result after the catch-up shows that all of it has arrived.
        const std::string mark = R"("id":)" + std::to_string(++marker) + ",";
        ASSERT_EQ(Send("POST", "/api/message", Good(), Invoke(marker, "NoSuchMethod", "[]"))->status, 204);
        ++newest;
        ASSERT_TRUE(tab.WaitFor([&](const auto& m) { return Has(m, mark); })) << c.name << tab.text;
        auto m = tab.Messages();
        // A reset can only be the first message. The list is not empty here, because the marker
        // has been found in it.
        const bool reset = m.front() == R"({"kind":"reset"})";
        EXPECT_EQ(reset, c.reset) << c.name << ": " << m.front();
        // What remains without the reset and the marker is the catch-up. For the query case with
        // 2, the newest is 9 and the tab says 7: it gets 8, 9 and the marker 10, so 3 - 0 - 1 = 2.
        EXPECT_EQ(m.size() - (reset ? 1 : 0) - 1, c.caughtUp) << c.name;
        // Every message has the next id; a reset carries the newest there was, so that the
        // tab's next reconnect goes on from there.
        auto ids = tab.Ids();
        ASSERT_EQ(ids.size(), m.size()) << c.name;
        EXPECT_EQ(ids.back(), newest) << c.name;
        for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << c.name;
    }
}

TEST_F(Limited, SlowConnectionsAreCutAndDoNotKeepARealClientOut) {
    // Stops in the middle of a header name, so the server keeps waiting for the rest. The caller
    // owns the descriptor and closes it.
    auto connect = [this] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string partial = "GET / HTTP/1.1\r\nHo";
        (void)::send(fd, partial.data(), partial.size(), 0);
        return fd;
    };
    // More than the server has workers, each holding a request it never finishes.
    std::vector<int> slow;
    // Twelve connections against 8 workers and a share of 4 for this address, so the server has to
    // cut some of them for the real request to get through.
    for (int i = 0; i < 12; ++i) slow.push_back(connect());
    // Three seconds instead of the default ten: being served late counts as being kept out.
    auto page = Send("GET", "/", Good(), {}, 3);
    ASSERT_TRUE(page) << "a real client was kept out: " << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    // A connection that does not finish its request in the header time is cut (well before the
    // library's own five seconds).
    const int lone = slow.back();
    // Two seconds is well over the 300 ms header time but under the library's five, so only the
    // server's own limit can make this pass. recv gives 0 when the connection was closed and -1
    // when the wait ran out.
    timeval tv{2, 0};
    setsockopt(lone, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(::recv(lone, &c, 1, 0), 0) << "the slow connection was not cut";
    for (int fd : slow) ::close(fd);
}

TEST(BrowserStop, AStopJustBeforeTheServerListensIsNotLost) {
    apptest::AppFixture fixture;
    // The hook has to go into the limits before the server exists, so it captures this pointer by
    // reference and reads it only once Run calls it, after it has been set.
    host::BrowserServer* self = nullptr;
    host::BrowserLimits limits;
    limits.beforeListen = [&] { self->Stop(); };
    host::BrowserServer server(*fixture.app, kToken, limits);
    self = &server;
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    // A thread cannot be joined with a time limit, so the promise reports that Run returned and
    // the wait can give up after 5 seconds.
    std::promise<void> ran;
    auto done = ran.get_future();
    std::thread runner([&] {
        server.Run();
        ran.set_value();
    });
    // Recorded before the rescue Stop below, so a lost Stop still fails the test, yet the join can
    // finish and the run does not hang.
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) server.Stop();  // now it listens: let the test end
    runner.join();
    EXPECT_TRUE(returned) << "Run went on after a Stop";
}

}  // namespace
