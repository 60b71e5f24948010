// One copy per user, with the real program in separate processes: a browser
// mode server owns the data folder, later launches hand their links to it,
// and a server killed on the spot leaves nothing that stops the next one.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <thread>

#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string ReadOr(const std::string& path) {
    auto r = platform::ReadFile(path);
    return r ? *r : std::string();
}

class Instance : public ::testing::Test {
protected:
    testsupport::TempDir home;
    const std::string exe = platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"});
    const std::string dataDir = home / ".local/share/Velantra/Clipwell";
    const std::string listFile = platform::JoinPath({dataDir, "downloads.json"});
    std::vector<pid_t> started;
    int runs = 0;

    void SetUp() override {
        // The default download folder, so a link is taken.
        ASSERT_TRUE(platform::MkdirAll(home / "Documents/Velantra Download"));
    }
    void TearDown() override {
        for (pid_t pid : started) {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    // Starts the program with args; its output goes to the file named by out.
    pid_t Start(const std::vector<std::string>& args, std::string& out) {
        out = home / ("run" + std::to_string(++runs) + ".out");
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> env{"HOME=" + home.Path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        started.push_back(pid);
        return pid;
    }
    // A server that serves: its address is printed.
    pid_t StartServer(std::string& out) {
        const pid_t pid = Start({"--serve", "127.0.0.1:0"}, out);
        EXPECT_TRUE(WaitFor([&] { return ReadOr(out).find("#token=") != std::string::npos; }, 30s)) << ReadOr(out);
        return pid;
    }
    // Runs a launch to its end; its exit code, -1 when it did not end in time.
    int Launch(const std::vector<std::string>& args, std::string& out) {
        const pid_t pid = Start(args, out);
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST_F(Instance, ALaterLaunchHandsItsLinksToTheRunningCopyAndEnds) {
    std::string serverOut, out;
    StartServer(serverOut);
    EXPECT_EQ(Launch({"https://example.com/watch?v=handed", "https://example.com/second"}, out), 0) << ReadOr(out);
    // The owner's list has both.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string list = ReadOr(listFile);
            return list.find("https://example.com/watch?v=handed") != std::string::npos &&
                   list.find("https://example.com/second") != std::string::npos;
        },
        10s))
        << ReadOr(listFile);

    // A refused link is told to the later launch, which says so.
    EXPECT_EQ(Launch({"not a link"}, out), 1);
    EXPECT_NE(ReadOr(out).find("not a link"), std::string::npos) << ReadOr(out);
    // Options are checked before anything is handed over.
    EXPECT_EQ(Launch({"--bogus"}, out), 2);
    EXPECT_NE(ReadOr(out).find("usage: VelantraClipwell [--serve [ADDRESS:PORT]] [LINK ...]"), std::string::npos);
}

TEST_F(Instance, ASecondServerRunsBesideTheOwnerWithoutTouchingItsList) {
    std::string ownerOut, out;
    StartServer(ownerOut);
    ASSERT_EQ(Launch({"https://example.com/owned"}, out), 0) << ReadOr(out);
    ASSERT_TRUE(WaitFor([&] { return ReadOr(listFile).find("owned") != std::string::npos; }, 10s));

    const pid_t second = Start({"--serve", "127.0.0.1:0", "https://example.com/separate"}, out);
    ASSERT_TRUE(WaitFor([&] { return ReadOr(out).find("#token=") != std::string::npos; }, 30s)) << ReadOr(out);
    EXPECT_NE(ReadOr(out).find("zaten açık"), std::string::npos) << ReadOr(out);
    ::kill(second, SIGTERM);
    ::waitpid(second, nullptr, 0);
    const std::string list = ReadOr(listFile);
    EXPECT_NE(list.find("owned"), std::string::npos);
    EXPECT_EQ(list.find("separate"), std::string::npos) << "the second server wrote the owner's list";
}

TEST_F(Instance, ACopyKilledOnTheSpotLeavesNothingInTheWay) {
    std::string out;
    const pid_t first = StartServer(out);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    // The next server owns the folder: no note of another copy.
    std::string nextOut;
    StartServer(nextOut);
    EXPECT_EQ(ReadOr(nextOut).find("zaten açık"), std::string::npos) << ReadOr(nextOut);
    EXPECT_EQ(Launch({"https://example.com/after-the-kill"}, out), 0) << ReadOr(out);
    EXPECT_TRUE(WaitFor([&] { return ReadOr(listFile).find("after-the-kill") != std::string::npos; }, 10s));
}

}  // namespace
