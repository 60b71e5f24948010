#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "host/browser.h"
#include "json/json.h"
#include "support/appfixture.h"

namespace {

using ::testing::HasSubstr;

constexpr const char* kToken = "0123456789abcdef";

struct Browser : apptest::AppFixture, ::testing::Test {
    host::BrowserServer server{*app, kToken};
    int port = 0;
    std::thread runner;

    void SetUp() override {
        auto p = server.Listen("127.0.0.1", 0);
        ASSERT_TRUE(p) << p.error().Text();
        port = *p;
        runner = std::thread([this] { server.Run(); });
    }
    void TearDown() override {
        server.Stop();
        if (runner.joinable()) runner.join();
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    httplib::Headers Good() const {
        return {{"Host", Host()}, {"Origin", "http://" + Host()}, {"Cookie", std::string("clipwell_token=") + kToken}};
    }
    httplib::Result Send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                         const std::string& body = {}) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        if (method == "GET") return c.Get(path, headers);
        return c.Post(path, headers, body, "application/json");
    }
};

// A tab's event stream, read on a thread of its own.
struct Stream {
    std::mutex mu;
    std::string text;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Reads the raw response, as a browser's event source does.
    Stream(int port, httplib::Headers headers) {
        thread = std::thread([this, port, headers] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                return;
            }
            std::string request = "GET /api/events HTTP/1.1\r\n";
            for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
            request += "\r\n";
            (void)::send(fd, request.data(), request.size(), 0);
            timeval tv{0, 100000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[4096];
            while (!stop) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n == 0) break;
                if (n > 0) {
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
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& cond) {
        for (int i = 0; i < 1500; ++i) {
            if (cond(Messages())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

std::string Invoke(std::int64_t id, std::string_view method, std::string_view args) {
    std::string m =
        R"({"id":)" + std::to_string(id) + R"(,"op":"invoke","method":")" + std::string(method) + R"(","args":)";
    json::AppendQuoted(m, args);
    return m + "}";
}

TEST_F(Browser, TheTokenInTheAddressBecomesACookieAndThePageCarriesItsHostObject) {
    auto first = Send("GET", std::string("/?token=") + kToken, {{"Host", Host()}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    EXPECT_THAT(first->get_header_value("Set-Cookie"), HasSubstr(std::string("clipwell_token=") + kToken));
    EXPECT_THAT(first->get_header_value("Set-Cookie"), HasSubstr("HttpOnly; SameSite=Strict"));

    auto page = Send("GET", "/", Good());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page->body, HasSubstr("window.clipwellHost"));
    EXPECT_THAT(page->body, HasSubstr("<title>VLClipwell</title>"));
    EXPECT_EQ(page->body.find(kToken), std::string::npos) << "the token stays out of the page's scripts";
}

TEST_F(Browser, BadRequestsAreRefusedAndHaveNoEffect) {
    const std::string save = Invoke(1, "SaveSettings", R"([{"theme":"ember"}])");
    auto with = [&](std::function<void(httplib::Headers&)> change) {
        auto h = Good();
        change(h);
        return h;
    };
    auto set = [](httplib::Headers& h, const std::string& k, const std::string& v) {
        h.erase(k);
        if (!v.empty()) h.emplace(k, v);
    };
    struct Case {
        std::string name, method, path;
        httplib::Headers headers;
        std::string body;
        int status;
    } cases[] = {
        {"no token", "POST", "/api/message", with([&](auto& h) { set(h, "Cookie", ""); }), save, 403},
        {"wrong token", "POST", "/api/message",
         with([&](auto& h) { set(h, "Cookie", "clipwell_token=0123456789abcdeX"); }), save, 403},
        {"token as a prefix", "POST", "/api/message", with([&](auto& h) { set(h, "Cookie", "clipwell_token=0123"); }),
         save, 403},
        {"wrong token in the header", "POST", "/api/message", with([&](auto& h) {
             set(h, "Cookie", "");
             set(h, "X-Clipwell-Token", "nope");
         }),
         save, 403},
        {"token in the query of a call", "POST", std::string("/api/message?token=") + kToken,
         with([&](auto& h) { set(h, "Cookie", ""); }), save, 403},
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
        {"page without token", "GET", "/", with([&](auto& h) { set(h, "Cookie", ""); }), "", 403},
        {"events without token", "GET", "/api/events", with([&](auto& h) { set(h, "Cookie", ""); }), "", 403},
        {"body not JSON", "POST", "/api/message", Good(), "{not json", 400},
        {"body too big", "POST", "/api/message", Good(), std::string(2 << 20, ' '), 413},
        {"path outside the page", "GET", "/../../etc/passwd", Good(), "", 404},
        {"a file not in the page", "GET", "/config/settings.json", Good(), "", 404},
    };
    for (const auto& c : cases) {
        auto r = Send(c.method, c.path, c.headers, c.body);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        if (c.status == 403) {
            EXPECT_EQ(r->body, "") << c.name;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(platform::Stat(p.ConfigFile)) << "a refused call saved the settings";

    // The same call, allowed, does save them.
    auto ok = Send("POST", "/api/message", Good(), save);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 204);
    for (int i = 0; i < 200 && !platform::Stat(p.ConfigFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(platform::ReadFile(p.ConfigFile).value_or(""), HasSubstr("\"ember\""));
}

TEST_F(Browser, EveryTabSeesTheEventsAndEachCallsResultFollowsItsEvents) {
    OfferPackage();
    Stream a(port, Good()), b(port, Good());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both streams are open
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
    for (const auto& m : ma) {
        if (m.find("\"id\":42") != std::string::npos) resultSeen = true;
        if (m.find("\"kind\":\"event\"") != std::string::npos) {
            ++events;
            EXPECT_FALSE(resultSeen) << "an event of the call came after its result";
        }
    }
    EXPECT_GT(events, 3);
    // The hand-off quits the application: the server stops and Run returns.
    runner.join();
}

}  // namespace
