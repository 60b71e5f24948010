#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

// Each task has run before the next starts, as a caller's calls come one by
// one: the group keeps only the few threads that have not quite ended.
TEST(TaskGroup, FinishedThreadsAreJoinedAsNewOnesStart) {
    core::TaskGroup group;
    for (int i = 0; i < 200; ++i) {
        std::promise<void> ran;
        ASSERT_TRUE(group.Start([&ran] { ran.set_value(); }));
        ran.get_future().wait();
    }
    EXPECT_LT(group.Size(), 50u);
    group.JoinAll();
    EXPECT_EQ(group.Size(), 0u);
}

TEST(TaskGroup, JoinAllWaitsForEveryTask) {
    core::TaskGroup group;
    std::atomic<bool> go{false};
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(group.Start([&] {
            while (!go) std::this_thread::yield();
            ++ended;
        }));
    }
    // Opened a little later, so that JoinAll is most likely waiting by then.
    std::thread opener([&go] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        go = true;
    });
    group.JoinAll();
    opener.join();
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(group.Size(), 0u);
}

TEST(TaskGroup, AfterCloseNothingStartsAndRunningTasksEnd) {
    std::atomic<int> runs{0};
    {
        core::TaskGroup group;
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        ASSERT_TRUE(group.Start([&runs, gate] {
            gate.wait();
            ++runs;
        }));
        group.Close();
        EXPECT_FALSE(group.Start([&runs] { runs += 100; }));
        EXPECT_EQ(group.Size(), 1u);
        release.set_value();
    }  // the group joins the task it started
    EXPECT_EQ(runs, 1);
}

}  // namespace
