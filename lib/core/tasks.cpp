/*
 * Runs each task on its own thread and tracks it in a list under the mutex. A task raises a shared
 * flag as its last step; the next Start takes flagged threads off the list and joins them after
 * unlocking.
 */
#include "core/tasks.h"

namespace core {

TaskGroup::~TaskGroup() { JoinAll(); }

bool TaskGroup::Start(std::function<void()> fn) {
    std::vector<task> finished;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        // Shared by the thread and its list entry, so the flag outlives whichever goes first.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Started before the finished ones leave the list: when it throws,
        // nothing has moved.
        auto run = [fn = std::move(fn), done] {
            fn();
            done->store(true);
        };
        std::thread t = start_ ? start_(std::move(run)) : std::thread(std::move(run));
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
        tasks_.push_back({std::move(t), std::move(done)});
    }
    // These have already run their task, so each join is short.
    for (auto& f : finished) f.thread.join();
    return true;
}

void TaskGroup::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

void TaskGroup::JoinAll() {
    std::vector<task> all;
    {
        std::lock_guard lock(mu_);
        // Taking the whole list lets the joins run unlocked, so a task may itself call Size or
        // Close meanwhile.
        all.swap(tasks_);
    }
    for (auto& t : all) {
        if (t.thread.joinable()) t.thread.join();
    }
}

std::size_t TaskGroup::Size() {
    std::lock_guard lock(mu_);
    return tasks_.size();
}

}  // namespace core
