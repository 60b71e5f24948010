// The download list's actions racing each other on items that run at once;
// also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "download/download_list.h"
#include "json/json.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using testsupport::InstallFakeTool;
using testsupport::TempDir;
using testsupport::ToolFile;

// For each item: its item events' states in order, and whether (and after
// how many item events) it was removed.
class Trail final : public download::EventSink {
public:
    // Jobs and the racing threads can emit at the same moment, so the whole handler runs under
    // mu_.
    void Emit(std::string_view name, std::string payloadJSON) override {
        std::lock_guard lock(mu_);
        if (name == download::kEventItem) {
            download::Item item;
            EXPECT_TRUE(json::Read(payloadJSON, item)) << payloadJSON;
            states_[item.ID].push_back(item.State);
            // Only the order of arrival shows this: the maps filled here can't tell later whether
            // an item event came before or after the removal.
            if (removed_.contains(item.ID)) lateEvents_.push_back(item.ID);
        } else if (name == download::kEventRemoved) {
            download::JobEvent ev;
            EXPECT_TRUE(json::Read(payloadJSON, ev)) << payloadJSON;
            // Counted, not just marked, so that two removals of one item show up as 2 at the end.
            ++removed_[ev.JobID];
        }
    }
    std::map<std::string, std::vector<std::string>> states_;
    std::map<std::string, int> removed_;
    std::vector<std::string> lateEvents_;  // item events after the item's removal
    std::mutex mu_;
};

TEST(ListRace, PauseResumeCancelAndRemoveRaceOnThreeAtOnce) {
    TempDir bin, out, data, marks;
    const std::string pids = marks / "pids";
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), "exit 0\n");
    // After the version answer, a run notes its pid first, floods progress and then sleeps. No
    // download finishes by itself, which is why "cancelled" is the only end expected below.
    InstallFakeTool(bin.Path(), ToolFile("yt-dlp"),
                    "when-arg --version\nstdout 2023.03.04\nexit 0\nend\npid-append " + pids +
                        "\nstdout-repeat 200 [progress] 10%;;;1KiB/s;;;00:10\n"
                        "stdout [download] Destination: Klip.mp4\nsleep 60000\n");
    engine::Manager engines{[&] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }()};
    auto trail = std::make_shared<Trail>();
    download::Service svc{engines, trail, [](std::stop_token, std::chrono::milliseconds) { return true; },
                          download::ProgressPace{.interval = std::chrono::milliseconds(0)}};
    // Declared after svc, so it is destroyed first: the list keeps a reference to the service.
    // Three slots let a round's three items run side by side.
    download::List list(svc, {.file = data / "downloads.json", .jobsDir = data / "jobs", .parallel = [] { return 3; }});
    list.Load();

    constexpr int kRounds = 20, kThreads = 4, kActions = 12;
    std::vector<std::string> all;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            // An empty stop token can't be triggered, so only the list's actions end these jobs.
            auto id = list.Add({}, {"https://media.example/v" + std::to_string(i), out.Path(), "video"});
            ASSERT_TRUE(id) << id.error().Text();
            ids.push_back(*id);
        }
        all.insert(all.end(), ids.begin(), ids.end());
        // Without it the first thread could be through its actions before the last one exists.
        std::barrier sync(kThreads);
        {
            // Leaving this scope joins the threads, so the sweep below comes after their last
            // Resume or Retry.
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    sync.arrive_and_wait();
                    for (int k = 0; k < kActions; ++k) {
                        // Threads 0 and 3 are always on the same item. In round 0 with k = 0,
                        // thread 0 pauses ids[0] while thread 3 resumes it.
                        const std::string& id = ids[(t + k) % 3];
                        // Refusals are part of the race: the state moved on.
                        switch ((t * 7 + k * 3 + round) % 6) {
                            case 0: (void)list.Pause(id); break;
                            case 1: (void)list.Resume(id); break;
                            case 2: (void)list.Cancel(id); break;
                            case 3:
                                // Reached only where (t + round) % 6 is 0: in round 0, thread 0
                                // removes ids[0], ids[1] and ids[2] at k = 3, 7 and 11. In round 1
                                // no thread gets here, so both outcomes checked below occur.
                                if (k % 4 == 3) (void)list.Remove(id);
                                else (void)list.Resume(id);
                                break;
                            case 4: (void)list.Retry(id); break;
                            default: (void)list.Snapshot(); break;
                        }
                    }
                });
            }
        }
        for (const auto& id : ids) (void)list.Cancel(id);  // what is left ends
    }
    // The pids and work folders can be judged only once the jobs have ended.
    svc.Wait();

    // The list is asked before the trail's lock is taken, so this thread never enters the list
    // while holding it.
    const auto snap = list.Snapshot();
    EXPECT_FALSE(list.Running());
    std::lock_guard lock(trail->mu_);
    EXPECT_TRUE(trail->lateEvents_.empty()) << "an item spoke after it left the list";
    std::map<std::string, std::string> ended;
    for (const auto& item : snap.Items) ended[item.ID] = item.State;
    for (const auto& id : all) {
        SCOPED_TRACE(id);
        const bool removed = trail->removed_.contains(id);
        // Comparing two bools for inequality demands exactly one of them.
        EXPECT_NE(removed, ended.contains(id)) << "each item is either in the list or removed";
        if (removed) {
            EXPECT_EQ(trail->removed_[id], 1) << "removed once";
            continue;
        }
        // Exactly one end, and the page's last word on the item says it.
        EXPECT_EQ(ended[id], "cancelled");
        // Has to stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(trail->states_[id].empty());
        EXPECT_EQ(trail->states_[id].back(), ended[id]);
    }
    // No tool left running, no work folder left behind.
    std::istringstream started(platform::ReadFile(pids).value_or(""));
    int tools = 0;
    // A missing pid file reads as empty text and leaves tools at 0, which the next check fails.
    for (long pid = 0; started >> pid; ++tools) EXPECT_FALSE(testsupport::ProcessRunning(pid)) << pid;
    EXPECT_GT(tools, kRounds) << "the tools hardly ran: the race raced nothing";
    auto left = platform::ListDir(data / "jobs");
    // A jobs folder that can't be listed counts as nothing left.
    EXPECT_TRUE(!left || left->empty()) << (left ? left->size() : 0) << " work folders left";
}

}  // namespace
