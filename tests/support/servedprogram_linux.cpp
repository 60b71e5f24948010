/*
 * Runs a program in its serving mode and talks to it over loopback HTTP as its page would. Start
 * spawns it, reads port and token from its printed address, and opens an event stream. Two threads
 * then feed the shared state: readOutput collects what is printed, and readStream passes messages
 * to received, which sorts them into results and events. Call posts a message and waits for the
 * result with its id to arrive on the stream. mu_ guards the collected data and cv_ wakes the
 * waiters; Kill and Stop end the run, after which Start may be called again.
 */
#include "support/servedprogram_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "json/json.h"

namespace testsupport {

namespace {

// Returns a connected socket that the caller must close, or -1. Close-on-exec keeps it out of
// programs started later.
int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns
        // a closed connection into an error instead of a SIGPIPE that would end the test program.
        auto n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ServedProgram::~ServedProgram() {
    if (pid_ > 0) Stop();
    // The reader ends when the program's side of the pipe closes; destroying a thread that is
    // still joinable would terminate the tests.
    if (outputReader_.joinable()) outputReader_.join();
}

core::Result<> ServedProgram::Start() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return core::Fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors share one pipe. The copies made by dup2 stay open across exec, while the
    // pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // Port 0 lets the system choose a free port, so the real one has to be read from the output.
    const std::vector<std::string> argv = {exe_, "--serve", "127.0.0.1:0"};
    const std::vector<std::string> env = {"HOME=" + home_, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
    std::vector<char*> a, e;
    // These pointers refer to the strings in argv and env, which must stay unchanged until the
    // spawn is done.
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, exe_.c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        pid_ = -1;
        return core::Fail("cannot start " + exe_);
    }
    // Joined before the clearing, so late output of the old run cannot land among the new run's.
    if (outputReader_.joinable()) outputReader_.join();  // the previous run's
    {
        std::lock_guard l(mu_);
        output_.clear();
        results_.clear();
        events_.clear();
    }
    outputReader_ = std::thread([this, fd = pipeFds[0]] { readOutput(fd); });

    const std::regex address(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))");
    std::smatch m;
    {
        std::unique_lock l(mu_);
        // m points into output_, so port and token are copied out before the lock is released and
        // the reader can append again.
        if (!cv_.wait_for(l, std::chrono::seconds(20), [&] { return std::regex_search(output_, m, address); }))
            return core::Fail("the program printed no address: " + output_);
        port_ = std::stoi(m[1].str());
        token_ = m[2].str();
    }
    streamFd_ = Connect(port_);
    if (streamFd_ < 0) return core::Fail("cannot connect to the program");
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    // From the first message of the run on: nothing a call answers is missed,
    // however late the server takes the stream in.
    if (!SendAll(streamFd_, "GET /api/events?token=" + token_ + "&last=0 HTTP/1.1\r\nHost: " + host +
                                "\r\nAccept: text/event-stream\r\nConnection: close\r\n\r\n"))
        return core::Fail("cannot open the event stream");
    streamReader_ = std::thread([this] { readStream(); });
    return {};
}

void ServedProgram::readOutput(int fd) {
    char buf[4096];
    for (;;) {
        // Zero comes once every write end is closed, which is why Start closes its own after the
        // spawn.
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard l(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
    }
    ::close(fd);
}

void ServedProgram::readStream() {
    std::string pending;
    bool headers = false;
    char buf[8192];
    for (;;) {
        auto n = ::recv(streamFd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        if (!headers) {
            // The blank line ending the headers may arrive split over reads, so they are gathered
            // until it is complete.
            auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            headers = true;
            pending.erase(0, end + 4);
        }
        // Every write of the server is a whole chunk of whole events: a data
        // line never spans two chunks, and the chunks' size lines are no data.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Only whole lines are taken; an unfinished one stays in pending for the next read.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("data: ")) received(line.substr(6));
        }
    }
}

void ServedProgram::received(const std::string& data) {
    auto doc = json::Parse(data);
    // Anything but a JSON object is ignored.
    if (!doc || !doc->is_object()) return;
    std::lock_guard l(mu_);
    const std::string kind = doc->value("kind", "");
    if (kind == "result") {
        const bool ok = doc->value("ok", false);
        // The text kept is the value on success and the error otherwise; the flag tells Call
        // which.
        results_.push_back({doc->value("id", 0), {ok, ok ? doc->value("value", "") : doc->value("error", "")}});
    } else if (kind == "event") {
        events_.push_back({doc->value("name", ""), doc->value("payload", "")});
    }
    cv_.notify_all();
}

// Sends one message on a connection of its own. Status 204 only says that it was accepted; the
// result comes over the event stream.
bool ServedProgram::post(const std::string& body) {
    int fd = Connect(port_);
    if (fd < 0) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    std::string req =
        "POST /api/message HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
        "\r\nX-Clipwell-Token: " + token_ +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    bool ok = SendAll(fd, req);
    std::string answer;
    char buf[1024];
    // "Connection: close" makes the server end the answer, and with it this loop.
    for (long n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return ok && answer.starts_with("HTTP/1.1 204");
}

core::Result<std::string> ServedProgram::Call(const std::string& method, const std::string& argsJSON,
                                              std::chrono::milliseconds limit) {
    int id;
    {
        std::lock_guard l(mu_);
        id = nextID_++;
    }
    json::Value msg = {{"id", id}, {"op", "invoke"}, {"method", method}, {"args", argsJSON}};
    // mu_ is free while posting, so the result may be stored before the wait begins; wait_for
    // checks the list first and finds it.
    if (!post(msg.dump())) return core::Fail("the program refused the message");
    std::unique_lock l(mu_);
    std::pair<bool, std::string> found;
    const bool answered = cv_.wait_for(l, limit, [&] {
        for (const auto& [rid, r] : results_) {
            if (rid == id) {
                found = r;
                return true;
            }
        }
        return false;
    });
    if (!answered) return core::Fail(method + ": no answer");
    if (!found.first) return core::Fail(found.second);
    return found.second;
}

bool ServedProgram::WaitForEvent(const std::function<bool(const PageEvent&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    // Events already received count too. seen persists between wake-ups, so pred gets each event
    // once; it runs with mu_ held.
    std::size_t seen = 0;
    return cv_.wait_for(l, limit, [&] {
        for (; seen < events_.size(); ++seen) {
            if (pred(events_[seen])) return true;
        }
        return false;
    });
}

std::vector<PageEvent> ServedProgram::Events() {
    std::lock_guard l(mu_);
    return events_;
}

std::string ServedProgram::Output() {
    std::lock_guard l(mu_);
    return output_;
}

namespace {
// Waits for the process to end and returns its exit code, or 128 plus the signal number: 137 after
// SIGKILL (9). A failed wait gives -1.
int Reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

void ServedProgram::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)Reap(pid_);
    pid_ = -1;
    // The shutdown wakes the reader from recv. The socket is closed only after the join, as the
    // reader uses it until then.
    if (streamFd_ >= 0) ::shutdown(streamFd_, SHUT_RDWR);
    if (streamReader_.joinable()) streamReader_.join();
    if (streamFd_ >= 0) ::close(streamFd_);
    streamFd_ = -1;
}

// Asks the program to end with SIGINT and waits, without a time limit, for its exit code; -1 when
// none is running.
int ServedProgram::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    const int code = Reap(pid_);
    pid_ = -1;
    if (streamFd_ >= 0) ::shutdown(streamFd_, SHUT_RDWR);
    if (streamReader_.joinable()) streamReader_.join();
    if (streamFd_ >= 0) ::close(streamFd_);
    streamFd_ = -1;
    return code;
}

}  // namespace testsupport
