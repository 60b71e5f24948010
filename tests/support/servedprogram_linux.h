#pragma once
// The program itself in browser mode (--serve on loopback) as a process of its
// own, on a home folder of the test's, and a tab's calls to it: messages
// posted to /api/message, results and events read from /api/events.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"

namespace testsupport {

struct PageEvent {
    std::string Name;
    std::string Payload;  // JSON
};

class ServedProgram {
public:
    // exe: the program file; home: its HOME (and so its data folder).
    ServedProgram(std::string exe, std::string home) : exe_(std::move(exe)), home_(std::move(home)) {}
    ~ServedProgram();
    ServedProgram(const ServedProgram&) = delete;
    ServedProgram& operator=(const ServedProgram&) = delete;

    // Starts it and waits until it serves; a tab's stream reads every message
    // of the run from the first on.
    core::Result<> Start();
    // SIGKILL: the program ends at once, as when the machine stops.
    void Kill();
    // SIGINT, as Ctrl+C in its terminal; its exit code.
    int Stop();
    pid_t Pid() const { return pid_; }
    // Everything the program printed so far.
    std::string Output();

    // A page method through the bridge: its result JSON, or its error text as an error.
    core::Result<std::string> Call(const std::string& method, const std::string& argsJSON,
                                   std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Waits until an event that satisfies pred has come (also one that came
    // before); false after limit.
    bool WaitForEvent(const std::function<bool(const PageEvent&)>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<PageEvent> Events();

private:
    void readOutput(int fd);
    void readStream();
    void received(const std::string& data);
    bool post(const std::string& body);

    std::string exe_, home_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    std::thread outputReader_, streamReader_;
    int streamFd_ = -1;

    std::mutex mu_;
    std::condition_variable cv_;
    std::string output_;
    int nextID_ = 1;
    std::vector<std::pair<int, std::pair<bool, std::string>>> results_;  // id -> ok, value or error
    std::vector<PageEvent> events_;
};

}  // namespace testsupport
