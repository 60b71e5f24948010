// The libcurl client over real TLS on loopback, against servers whose
// certificates come from a private test authority made at build time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "http/http.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using namespace std::chrono_literals;

std::string Fixture(const std::string& name) {
    return platform::JoinPath({testsupport::BuildBinDir(), "testdata", "tls", name});
}

// A TLS server on 127.0.0.1 presenting the named certificate.
class TlsServer {
public:
    // Binds on the calling thread, so the port is known before the listener starts, and returns
    // only once the server is running; a test can then connect at once. If binding fails no thread
    // is started and Valid reports false.
    explicit TlsServer(const std::string& cert)
        : server_(Fixture(cert + ".pem").c_str(), Fixture(cert + ".key").c_str()) {
        server_.Get("/hello", [this](const httplib::Request&, httplib::Response& res) {
            // Reached only after a completed TLS handshake and a parsed request, so the count
            // shows whether a client really sent something.
            ++hits;
            res.set_content("hello over tls", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(5ms);
    }
    ~TlsServer() {
        // The listening thread uses server_, so it must be stopped and joined before the members
        // are destroyed. It is not joinable when binding failed.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool Valid() const { return server_.is_valid() && port_ > 0; }
    std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/hello"; }
    std::atomic<int> hits{0};

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

// Errors from the request and from reading the body come back the same way, so tests need not know
// at which stage a refusal appeared.
core::Result<std::string> Fetch(const std::string& url, const std::string& caFile) {
    auto client = http::NewClient({.Timeout = 30s, .CAFile = caFile});
    auto resp = client->Get({url});
    if (!resp) return core::Fail(resp.error());
    std::string body(256, '\0');
    std::string out;
    for (;;) {
        auto n = resp->Body->Read(body.data(), body.size());
        if (!n) return core::Fail(n.error());
        if (*n == 0) return out;
        out.append(body.data(), *n);
    }
}

TEST(Https, ATrustedCertificateForTheAddressServesTheBody) {
    TlsServer server("loopback");
    ASSERT_TRUE(server.Valid());
    auto body = Fetch(server.URL(), Fixture("ca.pem"));
    ASSERT_TRUE(body) << body.error().Text();
    EXPECT_EQ(*body, "hello over tls");
    EXPECT_EQ(server.hits.load(), 1);
}

// Certificate checking is on: a certificate the system does not trust, or one
// issued for another name, ends the request before anything is sent.
TEST(Https, CertificatesThatCannotBeTrustedAreRefused) {
    struct Case {
        const char* what;
        const char* cert;
        std::string caFile;
    } cases[] = {
        {"issued by an authority the system does not know", "loopback", ""},
        {"issued for another name", "elsewhere", Fixture("ca.pem")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server for each case starts its hit count at 0.
        TlsServer server(c.cert);
        ASSERT_TRUE(server.Valid());
        auto body = Fetch(server.URL(), c.caFile);
        ASSERT_FALSE(body.has_value()) << *body;
        // Finding "SSL" in the text ties the failure to the TLS layer; a refused connection would
        // also be an error but would prove nothing about certificates.
        EXPECT_NE(body.error().Text().find("SSL"), std::string::npos) << body.error().Text();
        EXPECT_EQ(server.hits.load(), 0);
    }
}

}  // namespace
