#pragma once
// Threads that each run one task to its end. A finished thread is joined
// when the next one starts, so a long-lived owner never piles them up; the
// rest are joined on request or when the group goes.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

class TaskGroup {
public:
    // Makes the thread that runs a task (std::thread by default); throws
    // std::system_error when no thread can be started, as std::thread does.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    TaskGroup() = default;
    explicit TaskGroup(ThreadStarter start) : start_(std::move(start)) {}
    // Waits for every task.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Runs fn on a thread of its own; false, and nothing runs, once Close was
    // called. Throws std::system_error when no thread can be started.
    bool Start(std::function<void()> fn);
    // Refuses every later Start; tasks already running go on.
    void Close();
    // Waits until every task started before the call has ended.
    void JoinAll();
    // Threads not joined yet: running, or ended since the last Start.
    std::size_t Size();

private:
    struct task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    ThreadStarter start_;
    std::mutex mu_;  // guards closed_ and tasks_; never held while joining
    bool closed_ = false;
    std::vector<task> tasks_;
};

}  // namespace core
