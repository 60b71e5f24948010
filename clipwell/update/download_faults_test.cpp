// The update package over a connection that keeps failing: every drop is
// resumed from where it stopped, and a server whose file changed under a
// resumed download is caught by the digest and fetched again from the start.

#include <gtest/gtest.h>

#include <random>

#include "core/io.h"
#include "crypto/sha256.h"
#include "support/feedfixture.h"
#include "zip/zip.h"

namespace {

std::string Package(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string noise(600000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    core::StringWriter out;
    zip::Writer w(out);
    EXPECT_TRUE(w.Add("VelantraClipwell.exe", noise, zip::Store));
    EXPECT_TRUE(w.Add(std::string("updater") + testsupport::ExeSuffix(), "new updater", zip::Store));
    EXPECT_TRUE(w.Close());
    return out.Data();
}

// Answers with the body from the asked offset but sends only `send` bytes of
// it, then drops the connection.
void Truncated(testsupport::HttpConn& c, std::string_view body, std::size_t from, std::size_t send) {
    std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    if (from > 0) {
        head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                std::to_string(body.size()) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size() - from) + "\r\nConnection: close\r\n\r\n";
    c.Send(head);
    c.Send(body.substr(from, send));
}

std::size_t RangeStart(const testsupport::HttpRequest& r) {
    const std::string range = r.Header("range");
    return range.starts_with("bytes=") ? std::stoul(range.substr(6)) : 0;
}

struct Faults : updatetest::FeedFixture, ::testing::Test {
    std::mutex m;
    std::vector<std::size_t> starts;  // the offset each request asked for
    std::vector<std::size_t> cuts;    // how much each dropped answer carried
    std::mt19937 rng{2026};

    // The handlers use the members above: stop the server before they go.
    ~Faults() override { server.Stop(); }

    void Offer(const std::string& bytes) {
        auto manifest = FeedFixture::Offer("1.2.0");
        manifest.SHA256 = crypto::HexSum256(bytes);
        Publish(manifest);
    }
    // Runs the installation as the page does: again after each failure.
    int InstallWithRetries(int tries) {
        auto svc = MakeService();
        for (int i = 1; i <= tries; ++i) {
            if (svc.PrepareAndLaunch({})) return i;
        }
        return 0;
    }
    std::string Complete() const {
        return platform::JoinPath({paths.DataDir, "updates", "downloads", "update-1.2.0.zip"});
    }
};

TEST_F(Faults, TwentyDropsInARowAreResumedToTheRightPackage) {
    const std::string bytes = Package(7);
    Offer(bytes);
    package = [this, bytes](const testsupport::HttpRequest& r, testsupport::HttpConn& c) {
        std::lock_guard l(m);
        const std::size_t from = RangeStart(r);
        starts.push_back(from);
        if (starts.size() <= 20) {
            // A drop somewhere in what is left, never at its very end.
            const std::size_t left = bytes.size() - from;
            const std::size_t send =
                std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(left - 1, 60000))(rng);
            cuts.push_back(send);
            Truncated(c, bytes, from, send);
            return;
        }
        Truncated(c, bytes, from, bytes.size() - from);
    };
    ASSERT_GT(InstallWithRetries(10), 0) << "the package never completed";
    EXPECT_EQ(platform::ReadFile(Complete()).value_or(""), bytes);
    std::lock_guard l(m);
    ASSERT_EQ(starts.size(), 21u);
    // Each request asked for exactly the bytes that had not arrived yet.
    std::size_t have = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i], have) << "request " << i + 1;
        if (i < cuts.size()) have += cuts[i];
    }
    EXPECT_EQ(started.size(), 1u) << "the updater starts once, after the package is whole";
}

TEST_F(Faults, AChangedFileUnderAResumedDownloadIsCaughtAndFetchedAgainFromTheStart) {
    const std::string original = Package(1), changed = Package(2);
    ASSERT_EQ(original.size(), changed.size());
    Offer(original);
    package = [this, original, changed](const testsupport::HttpRequest& r, testsupport::HttpConn& c) {
        std::lock_guard l(m);
        const std::size_t from = RangeStart(r);
        starts.push_back(from);
        switch (starts.size()) {
            case 1: Truncated(c, original, 0, 200000); return;              // dropped
            case 2: Truncated(c, changed, from, changed.size() - from); return;  // the rest of another file
            default: Truncated(c, original, from, original.size() - from);
        }
    };
    auto svc = MakeService();
    auto first = svc.PrepareAndLaunch({});
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().Text().find("paket doğrulaması başarısız"), std::string::npos) << first.error().Text();
    EXPECT_TRUE(started.empty());
    ASSERT_TRUE(svc.PrepareAndLaunch({}));
    EXPECT_EQ(platform::ReadFile(Complete()).value_or(""), original);
    std::lock_guard l(m);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1], 200000u) << "the drop was resumed";
    EXPECT_EQ(starts[2], 0u) << "after the digest failed, the download starts over";
}

}  // namespace
