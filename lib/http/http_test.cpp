/*
 * Runs the HTTP client against a real server inside the test process and checks what the caller
 * sees. The fixture registers one route per behaviour (plain, chunked, dropped, stalled,
 * redirected, failing) and starts the server before each test. Tests call Get and then drain the
 * body through the reader, since many failures surface only there, after Get has succeeded. The
 * flow test brings its own server, because it counts bytes as they are sent.
 */
#include "http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/httpserver.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The bytes run 0, 131, 6, ... (2 * 131 = 262, and 262 & 0xff = 6). The product alone would repeat
// every 256 bytes; the i / 4099 term shifts the sequence after each 4099 bytes, so a lost, doubled
// or swapped block shows up as a mismatch.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return s;
}

// Reads the whole body in pieces of `step` bytes.
core::Result<std::string> ReadBody(core::Reader& r, std::size_t step) {
    std::string out, buf(step, '\0');
    for (;;) {
        auto n = r.Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        if (*n == 0) return out;
        out.append(buf.data(), *n);
    }
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The odd 123 bytes leave a short last piece: reads of 131072 bytes fill 40 times and then
        // have 123 bytes left.
        big_ = Pattern(5 * 1024 * 1024 + 123);
        server_.Serve("/big", big_);
        server_.Serve("/hello", "hello");
        server_.ServeChunked("/chunked", big_.substr(0, 300000));
        // Announces 200000 bytes but has only the first 100000 to send.
        server_.ServeDropping("/drop", big_.substr(0, 100000), 200000);
        server_.ServeStalling("/stall");
        server_.ServeStatus("/missing", 404, "Not Found", "no such thing");
        server_.ServeStatus("/teapot", 503, "Service Unavailable");
        // Sends the received headers back as the body, so a test can compare what actually went
        // over the wire.
        server_.Handle("/echo", [](const testsupport::HttpRequest& req, testsupport::HttpConn& c) {
            c.Respond(206, "Partial Content", req.Header("range") + "|" + req.Header("x-test"));
        });
        server_.Redirect("/redirect", "/hello");
        server_.Redirect("/loop", "/loop");
        server_.Start();
    }

    std::unique_ptr<http::Client> Client(std::chrono::milliseconds timeout = 30s) {
        return http::NewClient({.Timeout = timeout});
    }

    testsupport::HttpServer server_;
    std::string big_;
};

TEST_F(HttpTest, StreamsBodiesWhateverTheReadSize) {
    // The steps lie far below, near and far above usual network buffer sizes. Read may return less
    // than asked, so ReadBody relies only on 0 marking the end.
    for (std::size_t step : {std::size_t{1000}, std::size_t{131072}, std::size_t{3 << 20}}) {
        // The client is a temporary that is gone after this statement, while the body is read
        // further down. A response must therefore not depend on its client staying alive.
        auto resp = Client()->Get({.URL = server_.URL("/big")});
        ASSERT_TRUE(resp) << resp.error().Text();
        EXPECT_EQ(resp->StatusCode, 200);
        EXPECT_EQ(resp->Status, "200 OK");
        EXPECT_EQ(resp->ContentLength, static_cast<std::int64_t>(big_.size()));
        auto body = ReadBody(*resp->Body, step);
        ASSERT_TRUE(body) << body.error().Text();
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes' worth of facts
        // below and not 5 MiB of binary data.
        EXPECT_TRUE(*body == big_) << "step " << step << " got " << body->size();
        auto again = resp->Body->Read(big_.data(), 10);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, 0u) << "the end stays the end";
    }
}

TEST(HttpFlowTest, TakesNoMoreFromTheConnectionThanTheReaderAsks) {
    // A body far larger than the socket buffers, counted as the server hands it over.
    constexpr std::size_t kBody = 64u << 20, kPiece = 256u << 10;
    // Declared before the server, so it outlives the handler that holds a reference to it. It is
    // atomic because the handler adds to it while the test thread reads it.
    std::atomic<std::size_t> sent{0};
    testsupport::HttpServer server;
    server.Handle("/large", [&sent](const testsupport::HttpRequest&, testsupport::HttpConn& c) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\nConnection: close\r\n\r\n"))
            return;
        const std::string piece(kPiece, 'x');
        for (std::size_t at = 0; at < kBody; at += kPiece) {
            // A failed send means the client has gone, and the handler gives up. A piece is
            // counted only once Send has accepted it.
            if (!c.Send(piece)) return;
            sent += kPiece;
        }
    });
    server.Start();

    auto resp = http::NewClient({.Timeout = 30s})->Get({.URL = server.URL("/large")});
    ASSERT_TRUE(resp) << resp.error().Text();
    // The reader takes 1 MiB, then pauses.
    std::string buf(64 * 1024, '\0');
    std::size_t total = 0;
    while (total < (1u << 20)) {
        auto n = resp->Body->Read(buf.data(), buf.size());
        ASSERT_TRUE(n) << n.error().Text();
        // A body that ended early would return 0 again and again, and this loop would not finish
        // without the check.
        ASSERT_GT(*n, 0u);
        total += *n;
    }
    // The pause gives the server time to fill every buffer that will still take data, so the
    // counter has settled before it is compared.
    std::this_thread::sleep_for(500ms);
    // Only the kernel's socket buffers may lie between the reader and the
    // server; a client that read ahead would hold (and have paid for) many MiB.
    EXPECT_LT(sent.load(), std::size_t{12} << 20) << "the client buffered far ahead of its reader";

    // Draining the rest shows that the pause lost nothing: the total must still reach 64 MiB.
    for (;;) {
        auto k = resp->Body->Read(buf.data(), buf.size());
        ASSERT_TRUE(k) << k.error().Text();
        if (*k == 0) break;
        total += *k;
    }
    EXPECT_EQ(total, kBody);
}

TEST_F(HttpTest, StatusHeadersRedirectsAndUnknownLength) {
    auto client = Client();
    struct Case {
        const char* path;
        int code;
        const char* status;
        std::int64_t length;
        const char* body;
    };
    // Error statuses are ordinary responses: Get succeeds for 404 and 503, and their bodies stay
    // readable. The redirect row expects the status and length of /hello, not of the redirect
    // itself.
    const Case cases[] = {
        {"/missing", 404, "404 Not Found", 13, "no such thing"},
        {"/teapot", 503, "503 Service Unavailable", 0, ""},
        {"/redirect", 200, "200 OK", 5, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto resp = client->Get({.URL = server_.URL(c.path)});
        ASSERT_TRUE(resp) << resp.error().Text();
        EXPECT_EQ(resp->StatusCode, c.code);
        EXPECT_EQ(resp->Status, c.status);
        EXPECT_EQ(resp->OK(), c.code / 100 == 2);
        EXPECT_EQ(resp->ContentLength, c.length);
        // The "?" stands in for a failed read and matches none of the expected bodies, so an error
        // cannot pass as an empty body.
        EXPECT_EQ(core::ReadAll(*resp->Body).value_or("?"), c.body);
    }

    // The second value is not ASCII: it takes two bytes in UTF-8, and both must come back
    // unchanged.
    auto echo = client->Get({.URL = server_.URL("/echo"), .Headers = {{"Range", "bytes=100-"}, {"X-Test", "ç"}}});
    ASSERT_TRUE(echo) << echo.error().Text();
    EXPECT_EQ(echo->Status, "206 Partial Content");
    EXPECT_EQ(core::ReadAll(*echo->Body).value_or("?"), "bytes=100-|ç");

    auto chunked = client->Get({.URL = server_.URL("/chunked")});
    ASSERT_TRUE(chunked) << chunked.error().Text();
    // A chunked response announces no length, which is reported as -1 and not as 0, the length of
    // an empty body.
    EXPECT_EQ(chunked->ContentLength, -1);
    EXPECT_TRUE(core::ReadAll(*chunked->Body).value_or("?") == big_.substr(0, 300000));
}

TEST_F(HttpTest, TransportFailuresAreErrors) {
    auto client = Client();
    auto loop = client->Get({.URL = server_.URL("/loop")});
    EXPECT_FALSE(loop) << "an endless redirect chain must fail";

    // A connection dropped before the announced length is never a short success.
    auto drop = client->Get({.URL = server_.URL("/drop")});
    // The headers arrive intact, so Get succeeds; the loss can show only while the body is read.
    ASSERT_TRUE(drop) << drop.error().Text();
    EXPECT_EQ(drop->ContentLength, 200000);
    auto body = core::ReadAll(*drop->Body);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().Is("transport")) << body.error().Text();

    // Nothing listens on the port of a server that has gone.
    std::string gone;
    {
        testsupport::HttpServer other;
        gone = other.URL("/x");
    }
    auto refused = client->Get({.URL = gone});
    ASSERT_FALSE(refused);
    // The message must name the address, so that a failure can be traced to its request.
    EXPECT_THAT(refused.error().Text(), HasSubstr(gone));

    auto file = client->Get({.URL = "file:///etc/hostname"});
    EXPECT_FALSE(file) << "only http and https are fetched";
}

TEST_F(HttpTest, TimeLimitCoversTheWholeBody) {
    // The headers come well within 700 ms, so Get succeeds and the limit expires during the body
    // read. A limit that covered only the headers would leave ReadAll waiting.
    auto resp = Client(700ms)->Get({.URL = server_.URL("/stall")});
    ASSERT_TRUE(resp) << resp.error().Text();
    auto body = core::ReadAll(*resp->Body);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().Is("timeout")) << body.error().Text();
    EXPECT_TRUE(body.error().Is(std::errc::timed_out));
}

TEST_F(HttpTest, StopRequestEndsAWaitingRead) {
    std::stop_source already;
    // The stop comes before the call, so even a route that answers at once must yield "cancelled".
    already.request_stop();
    auto early = Client()->Get({.URL = server_.URL("/hello"), .Stop = already.get_token()});
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().Is("cancelled"));

    std::stop_source stop;
    auto resp = Client()->Get({.URL = server_.URL("/stall"), .Stop = stop.get_token()});
    ASSERT_TRUE(resp) << resp.error().Text();
    // Stops the read after 300 ms, far inside the 30 s limit, so the error can only come from the
    // stop. The jthread is declared after the stop source and joins first when the test ends.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    auto body = core::ReadAll(*resp->Body);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().Is("cancelled")) << body.error().Text();
}

}  // namespace
