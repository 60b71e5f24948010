#pragma once
// A feed and package server on loopback for the update service's tests, with
// a fake clock and sleeper.
//
// The loopback server speaks plain HTTP. The service is given addresses with
// https:// (so the production check that refuses anything else stays in
// force) and a transport that carries exactly those loopback addresses over
// plain HTTP, in place of a TLS terminator.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "config/paths.h"
#include "http/http.h"
#include "json/json.h"
#include "platform/fs.h"
#include "support/httpserver.h"
#include "support/testkeys.h"
#include "support/testsupport.h"
#include "update/service.h"

namespace updatetest {

class LoopbackTLS final : public http::Client {
public:
    explicit LoopbackTLS(http::ClientOptions o) : inner_(http::NewClient(o)) {}
    core::Result<http::Response> Get(const http::Request& r) override {
        http::Request plain = r;
        if (plain.URL.starts_with("https://127.0.0.1:")) plain.URL.replace(0, 5, "http");
        ++requests;
        return inner_->Get(plain);
    }
    std::atomic<int> requests{0};

private:
    std::unique_ptr<http::Client> inner_;
};

struct FeedFixture {
    testsupport::TempDir root;
    testsupport::HttpServer server;
    TestKey key;
    std::mutex mu;
    std::string feedBody;                 // what /clw/latest.json answers
    int feedStatus = 200;
    std::vector<std::string> laterFeedBodies;  // served in turn after feedBody, one per request
    std::function<void(const testsupport::HttpRequest&, testsupport::HttpConn&)> package;  // /pkg/update.zip
    update::Timestamp now = update::ParseRFC3339("2026-12-14T19:08:24+03:00").value();
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<report::TransferProgress> events;
    std::shared_ptr<LoopbackTLS> feedClient =
        std::make_shared<LoopbackTLS>(http::ClientOptions{.Timeout = std::chrono::seconds(4)});
    std::shared_ptr<LoopbackTLS> downloadClient = std::make_shared<LoopbackTLS>(http::ClientOptions{});
    std::vector<platform::ProcessOptions> started;
    std::string exePath;
    platform::Paths paths;
    std::string feedURL;  // empty: the loopback feed

    // The handlers use the members below the server: stop it before they go.
    ~FeedFixture() { server.Stop(); }

    FeedFixture() {
        server.Handle("/clw/latest.json", [this](const testsupport::HttpRequest&, testsupport::HttpConn& c) {
            std::string body;
            int status;
            {
                std::lock_guard l(mu);
                body = feedBody;
                status = feedStatus;
                if (!laterFeedBodies.empty()) {
                    feedBody = laterFeedBodies.front();
                    laterFeedBodies.erase(laterFeedBodies.begin());
                }
            }
            c.Respond(status, status == 200 ? "OK" : "Not Found", body);
        });
        server.Handle("/pkg/update.zip",
                      [this](const testsupport::HttpRequest& r, testsupport::HttpConn& c) { package(r, c); });
        server.Start();
        paths.AppDir = root / "app";
        paths.DataDir = root / "data";
        paths.ConfigDir = platform::JoinPath({paths.DataDir, "config"});
        exePath = platform::JoinPath({paths.AppDir, "VelantraClipwell.exe"});
    }

    std::string URL(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(server.Port()) + std::string(path);
    }

    update::Service MakeService() {
        update::ServiceConfig c;
        c.feedURL = feedURL.empty() ? URL("/clw/latest.json") : feedURL;
        c.productID = "velantra-clipwell";
        c.version = "1.0.1";
        c.publicKey = key.PublicBase64();
        c.now = [this] { return now; };
        c.sleep = [this](std::stop_token, std::chrono::milliseconds d) { sleeps.push_back(d); };
        c.client = feedClient;
        c.download = downloadClient;
        c.executablePath = [this] { return core::Result<std::string>(exePath); };
        c.start = [this](const platform::ProcessOptions& o) -> core::Result<> {
            started.push_back(o);
            return {};
        };
        c.processID = [] { return 4242L; };
        update::Service s(paths, std::move(c));
        s.SetEventSink(report::MakeSink([this](std::string_view name, std::string payload) {
            report::TransferProgress e;
            EXPECT_TRUE(json::Read(payload, e)) << payload;
            EXPECT_EQ(name, "update:progress");
            EXPECT_EQ(payload.find("\"tool\""), std::string::npos) << payload;
            events.push_back(e);
        }));
        return s;
    }

    // Publishes m, signed with the test key, as the feed.
    void Publish(update::Manifest m) {
        key.Sign(m);
        std::lock_guard l(mu);
        feedBody = json::Write(m);
        feedStatus = 200;
    }
    // Publishes m after what is published now has been served once.
    void PublishNext(update::Manifest m) {
        key.Sign(m);
        std::lock_guard l(mu);
        laterFeedBodies.push_back(json::Write(m));
    }
    void PublishRaw(std::string body, int status = 200) {
        std::lock_guard l(mu);
        feedBody = std::move(body);
        feedStatus = status;
    }
    update::Manifest Offer(std::string_view latest, std::string_view minimum = "1.0.0") {
        auto m = ValidManifest();
        m.LatestVersion = latest;
        m.MinimumSupportedVersion = minimum;
        m.PackageURL = URL("/pkg/update.zip");
        return m;
    }
    int FeedHits() { return server.Hits("/clw/latest.json"); }
    std::vector<std::string> Stages() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.Stage);
        return out;
    }
};

}  // namespace updatetest
