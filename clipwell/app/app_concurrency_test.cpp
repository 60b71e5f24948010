/*
 * Runs an App's methods from several threads against one settings file, then cancels downloads
 * just after they start. In the first test the worker threads may call before startup, and the
 * verdict comes after the joins, from a failure count and from the file read afresh. In the
 * second, the fixture's platform records the events, and each round counts them from an emptied
 * list.
 */
#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "support/appfixture.h"

namespace {

using apptest::AppFixture;

struct Overlapping : AppFixture, ::testing::Test {};

// Calls run on tasks of their own and may overlap: saves never mix their
// bytes, reads never see half a file, and calls waiting for startup all go
// on once it has run.
TEST_F(Overlapping, CallsFromManyTasksAtOnce) {
    InstallTools();
    RecentCheck();
    config::Settings a = config::DefaultSettings(), b = a;
    a.Theme = "light";
    b.Theme = "ember";
    // The 3000-character folder makes the two records very different in length, so mixed bytes or
    // half a file would not parse or would equal neither.
    b.DownloadDirectory = std::string(3000, 'x');
    const std::string saveA = json::Write(std::vector<config::Settings>{a}, json::Style::Compact);
    const std::string saveB = json::Write(std::vector<config::Settings>{b}, json::Style::Compact);

    std::atomic<int> failures{0};
    std::vector<std::thread> tasks;
    for (int t = 0; t < 6; ++t) {
        tasks.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                core::Result<std::string> r;
                // Thread t starts at case t % 4 and moves on by one per call, so different methods
                // overlap from the first call.
                switch ((t + i) % 4) {
                    case 0: r = app->Call("SaveSettings", saveA); break;
                    case 1: r = app->Call("SaveSettings", saveB); break;
                    case 2: r = app->Call("GetInitialState", "[]"); break;
                    // An unknown id is rejected, so the result is replaced: this call only has to
                    // return.
                    default: r = app->Call("CancelDownload", "[\"none\"]"); r = r ? r : std::string("ok");
                }
                if (!r) ++failures;
                if (r && (t + i) % 4 == 2) {
                    appcore::InitialState s;
                    if (!json::Read(*r, s) ||
                        (s.Settings.Theme != "light" && s.Settings.Theme != "ember" && s.Settings.Theme != "dark"))
                        ++failures;
                }
            }
        });
    }
    // Gives the threads time to reach their first call and wait there for startup.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Start();
    for (auto& t : tasks) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto last = config::Service(p.ConfigFile).Load();
    ASSERT_TRUE(last) << last.error().Text();
    EXPECT_TRUE(*last == a || *last == b);
}

TEST_F(Overlapping, CancelWhileStartIsStillReturning) {
    InstallTools("sleep 2000\nstdout done\n");
    ASSERT_TRUE(platform::MkdirAll(root / "dl"));
    Start();
    download::Request req{.URL = "https://example.com/v", .DownloadDirectory = root / "dl", .Mode = "video"};
    const std::string args = json::Write(std::vector<download::Request>{req}, json::Style::Compact);
    auto count = [&](std::string_view name) {
        auto n = platform.Names();
        return std::count(n.begin(), n.end(), name);
    };
    for (int round = 0; round < 3; ++round) {
        // The previous job may still be letting go: a start is refused until then.
        core::Result<std::string> id = core::Fail("not started");
        for (int i = 0; i < 500 && !id; ++i) {
            id = app->Call("StartDownload", args);
            if (!id) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(id) << id.error().Text();
        // *id is already a JSON string with its quotes, so the brackets alone make the argument
        // array.
        std::thread cancel([&] { EXPECT_TRUE(app->Call("CancelDownload", "[" + *id + "]")); });
        cancel.join();
        for (int i = 0; i < 500 && count("download:failed") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A second closing event would arrive late; this pause lets it be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(count("download:failed"), 1) << "round " << round;
        EXPECT_EQ(count("download:finished"), 0) << "round " << round;
        std::lock_guard l(platform.mu);
        platform.events.clear();
    }
}

}  // namespace
