// The fake tool's resumable download against the loopback server: the tests
// of the download list rest on it behaving as yt-dlp does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/httpserver.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;

std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return s;
}

struct Run {
    platform::ProcessResult result;
    std::string out, err;
};

// Runs the fake tool with script as yt-dlp would be run: with -o into dir.
Run RunTool(const TempDir& tmp, const std::string& script, const std::string& dir) {
    EXPECT_TRUE(platform::WriteFile(tmp / "tool.fake", script));
    Run r;
    platform::ProcessOptions o;
    o.program = testsupport::FakeToolPath();
    o.args = {"--fake-script", tmp / "tool.fake", "--newline", "-o", platform::JoinPath({dir, "%(title)s.%(ext)s"})};
    o.onStdout = [&](std::string_view s) { r.out += s; };
    o.onStderr = [&](std::string_view s) { r.err += s; };
    auto res = platform::RunProcess(o);
    EXPECT_TRUE(res) << (res ? "" : res.error().Text());
    if (res) r.result = *res;
    return r;
}

TEST(FakeToolFetch, DownloadsIntoTheOutputFolderAndContinuesAPartialFile) {
    const std::string body = Bytes(20000);
    struct Case {
        const char* name;
        std::size_t partial;        // bytes already in clip.mp4.part
        bool rangeSupport;          // a server without it answers 200 to a Range
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {"fresh", 0, true, {""}},
        {"resumed", 6000, true, {"bytes=6000-"}},
        {"resumed without ranges", 6000, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HttpServer server;
        auto ranged = server.ServeRanged("/clip", body);
        server.Serve("/plain", body);
        server.Start();
        TempDir tmp;
        const std::string dir = tmp / "work";
        ASSERT_TRUE(platform::MkdirAll(dir));
        // A partial file whose bytes differ from the server's shows a restart from zero.
        const std::string prefix = c.rangeSupport ? body.substr(0, c.partial) : std::string(c.partial, 'x');
        if (c.partial > 0) {
            ASSERT_TRUE(platform::WriteFile(platform::JoinPath({dir, "clip.mp4.part"}), prefix));
        }
        auto r = RunTool(tmp, "fetch " + server.URL(c.rangeSupport ? "/clip" : "/plain") + " clip.mp4 4096\n", dir);
        EXPECT_TRUE(r.result.Succeeded()) << r.err;
        EXPECT_EQ(platform::ReadFile(platform::JoinPath({dir, "clip.mp4"})).value_or("?"), body);
        EXPECT_FALSE(platform::Stat(platform::JoinPath({dir, "clip.mp4.part"})));
        if (c.rangeSupport) {
            EXPECT_EQ(ranged->Ranges(), c.ranges);
        }
        EXPECT_NE(r.out.find("[download] Destination: " + platform::JoinPath({dir, "clip.mp4"}) + "\n"),
                  std::string::npos)
            << r.out;
        // The runner's progress template, ending at the whole file.
        EXPECT_NE(r.out.find("[progress]100.0%;;;"), std::string::npos) << r.out;
        if (c.partial > 0 && c.rangeSupport) {
            EXPECT_EQ(r.out.find("[progress] 20.5%"), std::string::npos) << "progress counts the bytes kept";
            EXPECT_NE(r.out.find("[progress] 50.5%;;;"), std::string::npos) << r.out;  // (6000 + 4096) / 20000
        }
    }
}

TEST(FakeToolFetch, AFailedRequestIsAnErrorAndLeavesNoFile) {
    testsupport::HttpServer server;
    server.ServeStatus("/gone", 404, "Not Found");
    server.Start();
    TempDir tmp;
    auto r = RunTool(tmp, "fetch " + server.URL("/gone") + " clip.mp4\n", tmp.Path());
    EXPECT_EQ(r.result.exitCode, 1u);
    EXPECT_NE(r.err.find("ERROR: HTTP Error 404 Not Found"), std::string::npos) << r.err;
    EXPECT_FALSE(platform::Stat(tmp / "clip.mp4"));
}

}  // namespace
