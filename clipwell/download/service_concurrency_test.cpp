// Overlapping calls into the download service; also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "download/service.h"
#include "platform/fs.h"
#include "support/downloadrecorder.h"
#include "support/testsupport.h"

namespace {

using downloadtest::Recorded;
using downloadtest::Recorder;
using testsupport::InstallFakeTool;
using testsupport::TempDir;
using testsupport::ToolFile;

class Overlap : public ::testing::Test {
protected:
    void Tool(const std::string& body) {
        InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), "when-arg --version\nstdout 2023.03.04\nexit 0\nend\n" + body);
        InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), "exit 0\n");
    }
    download::Request Req() { return {"https://media.example/v", out.Path(), "video", "", ""}; }

    TempDir bin, out;
    engine::Manager engines{[this] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }()};
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    download::Service svc{engines, rec, [](std::stop_token, std::chrono::milliseconds) { return true; }};
};

TEST_F(Overlap, OfManyStartsAtOnceExactlyOneIsAccepted) {
    Tool("stdout [progress] 10%;;;a;;;b\nsleep 60000\n");
    constexpr int kCallers = 4;
    std::barrier sync(kCallers);
    std::vector<core::Result<std::string>> results(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                download::Request req = Req();
                // Each caller runs its own engine check; the active-job test itself is what races.
                sync.arrive_and_wait();
                results[i] = svc.Start({}, req);
            });
        }
    }
    std::vector<std::string> accepted;
    for (auto& r : results) {
        if (r) accepted.push_back(*r);
        else EXPECT_EQ(r.error().Text(), "zaten aktif bir indirme var");
    }
    ASSERT_EQ(accepted.size(), 1u) << rec->Trail();
    ASSERT_TRUE(svc.Cancel(accepted[0]).has_value());
    ASSERT_TRUE(rec->WaitFinal(accepted[0])) << rec->Trail();
    svc.Wait();
    SCOPED_TRACE(rec->Trail());
    downloadtest::ExpectJobShape(rec->Of(accepted[0]));
    EXPECT_EQ(rec->Of(accepted[0]).back().Finished()->Message, "İndirme iptal edildi");
}

// Starts and cancels race from several threads while the tool pours out lines
// on both streams and the sink is swapped; every accepted job still ends with
// exactly one final event, last, and a new job is never refused once every
// earlier one was cancelled.
TEST_F(Overlap, StartsCancelsAndEventsInterleave) {
    Tool(
        "stdout-repeat 3000 [progress] 10%;;;1KiB/s;;;00:10\n"
        "stderr-repeat 3000 ERROR: noise on the other stream\n"
        "stdout-repeat 3000 [progress] 20%;;;1KiB/s;;;00:10\n"
        "sleep 60000\n");
    std::mutex idsMu;
    std::vector<std::string> ids;
    std::atomic<bool> stop{false};
    std::jthread sinkSwapper([&] {
        while (!stop) {
            svc.SetEventSink(rec);
            std::this_thread::yield();
        }
    });
    std::jthread canceller([&] {
        while (!stop) {
            std::string last;
            {
                std::lock_guard lock(idsMu);
                if (!ids.empty()) last = ids.back();
            }
            if (!last.empty()) (void)svc.Cancel(last);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::jthread> starters;
    for (int t = 0; t < 2; ++t) {
        starters.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                auto r = svc.Start({}, Req());
                if (r) {
                    std::lock_guard lock(idsMu);
                    ids.push_back(*r);
                } else {
                    EXPECT_EQ(r.error().Text(), "zaten aktif bir indirme var");
                }
            }
        });
    }
    for (auto& s : starters) s.join();
    stop = true;
    canceller.join();
    sinkSwapper.join();
    ASSERT_FALSE(ids.empty());
    for (const auto& id : ids) (void)svc.Cancel(id);
    for (const auto& id : ids) ASSERT_TRUE(rec->WaitFinal(id)) << id;
    svc.Wait();
    std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    for (const auto& id : ids) {
        auto ev = rec->Of(id);
        downloadtest::ExpectJobShape(ev);
        EXPECT_EQ(ev.back().name, "download:failed") << id;
    }
    // With everything cancelled, the next job is accepted.
    auto next = svc.Start({}, Req());
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    ASSERT_TRUE(svc.Cancel(*next).has_value());
    ASSERT_TRUE(rec->WaitFinal(*next));
}

TEST_F(Overlap, TwoReadersFeedOneJobWhileItIsCancelled) {
    Tool(
        "stdout-repeat 20000 [progress] 10%;;;1KiB/s;;;00:10\n"
        "stderr-repeat 20000 [progress] 10%;;;1KiB/s;;;00:10\n"
        "sleep 60000\n");
    auto id = svc.Start({}, Req());
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    ASSERT_TRUE(rec->WaitFor([&](const Recorded& e) { return e.Progress() && e.Progress()->Percent > 0; }));
    ASSERT_TRUE(svc.Cancel(*id).has_value());
    ASSERT_TRUE(rec->WaitFinal(*id));
    svc.Wait();
    auto ev = rec->Of(*id);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().Finished()->Message, "İndirme iptal edildi");
}

TEST_F(Overlap, DestroyingTheServiceEndsARunningJob) {
    Tool("stdout [progress] 10%;;;a;;;b\nsleep 60000\n");
    auto own = std::make_unique<download::Service>(engines, rec);
    auto id = own->Start({}, Req());
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(rec->WaitFor([&](const Recorded& e) { return e.Progress() && e.Progress()->Percent > 0; }));
    own.reset();  // returns only when the job has ended
    auto ev = rec->Of(*id);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().Finished()->Message, "İndirme iptal edildi");
}

}  // namespace
