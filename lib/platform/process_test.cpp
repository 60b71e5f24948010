#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#ifdef _WIN32
#include "platform/win32.h"
#else
#include <csignal>
#endif
#include "support/testsupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

struct Captured {
    std::mutex m;
    std::string out, err;
};

platform::ProcessOptions Fake(const TempDir& dir, std::string_view script, Captured* cap) {
    platform::ProcessOptions o;
    o.program = testsupport::InstallFakeTool(dir.Path(), "tool" + testsupport::ExeSuffix(), script);
    if (cap != nullptr) {
        o.onStdout = [cap](std::string_view s) {
            std::lock_guard l(cap->m);
            cap->out += s;
        };
        o.onStderr = [cap](std::string_view s) {
            std::lock_guard l(cap->m);
            cap->err += s;
        };
    }
    return o;
}

TEST(QuoteWindowsArg, FollowsTheCommandLineRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"with space", "\"with space\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b"},
        {"tab\there", "\"tab\there\""},
        {"%(title)s.%(ext)s", "%(title)s.%(ext)s"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(platform::QuoteWindowsArg(in), out) << in;
    EXPECT_EQ(platform::JoinWindowsArgs({"--install-dir", "C:\\Program Files\\V\\", "--auto-start"}),
              "--install-dir \"C:\\Program Files\\V\\\\\" --auto-start");
    EXPECT_EQ(platform::JoinWindowsArgs({}), "");
    EXPECT_EQ(platform::BuildWindowsCommandLine("C:\\Program Files\\x.exe", {"--plan", "C:\\a b\\plan.json"}),
              "\"C:\\Program Files\\x.exe\" --plan \"C:\\a b\\plan.json\"");
    // The program goes in quotes also without a blank (uninstall entries take this form).
    EXPECT_EQ(platform::BuildWindowsCommandLine("C:\\V\\Uninstall.exe", {}), "\"C:\\V\\Uninstall.exe\"");
}

TEST(StartElevated, ARefusalCarriesTheSystemsMessageAndItsKind) {
    TempDir dir;
    platform::ProcessOptions o;
    o.program = platform::JoinPath({dir.Path(), "missing.exe"});
    o.args = {"--elevated"};
    auto r = platform::StartElevated(o);
    ASSERT_FALSE(r);
#ifdef _WIN32
    EXPECT_TRUE(r.error().Is(platform::kElevationRefused));
    EXPECT_TRUE(r.error().Is(std::errc::no_such_file_or_directory)) << r.error().Text();
    EXPECT_EQ(r.error().Text(), platform::win::SystemMessage(ERROR_FILE_NOT_FOUND));
#else
    EXPECT_TRUE(r.error().Is(platform::kElevationUnsupported));
    EXPECT_EQ(r.error().Text(), "yönetici yetkisi bu sistemde istenemiyor");
#endif
}

TEST(ExitStatusText, DecimalBelow65536HexAbove) {
    EXPECT_EQ(platform::ExitCodeText(1), "exit status 1");
    EXPECT_EQ(platform::ExitCodeText(65535), "exit status 65535");
    EXPECT_EQ(platform::ExitCodeText(65536), "exit status 0x10000");
    EXPECT_EQ(platform::ExitCodeText(0xC0000005u), "exit status 0xc0000005");
    platform::ProcessResult t;
    t.outcome = platform::ProcessResult::Outcome::TimedOut;
    EXPECT_FALSE(t.Succeeded());
    EXPECT_NE(platform::ExitStatusText(t).find("timed out"), std::string::npos);
}

// Console programs write in the OEM code page on Windows; their text reaches
// messages as UTF-8 (0x81 is a letter there, ü in the Western and Turkish pages).
TEST(ConsoleOutputText, IsUTF8) {
    EXPECT_EQ(platform::ConsoleOutputText("ERROR: key missing\r\n"), "ERROR: key missing\r\n");
    EXPECT_EQ(platform::ConsoleOutputText(""), "");
    const std::string oem = "Hata: \x81";
    const std::string text = platform::ConsoleOutputText(oem);
#ifdef _WIN32
    EXPECT_NE(text, oem);
    EXPECT_TRUE(platform::win::Widen(text).has_value()) << "not UTF-8";
    EXPECT_TRUE(text.starts_with("Hata: "));
#else
    EXPECT_EQ(text, oem);
#endif
}

TEST(RunProcess, SeparateStreamsArgumentsAndExitCode) {
    TempDir dir;
    Captured cap;
    std::string argsFile = dir / "args.txt";
    auto o = Fake(dir, "args " + argsFile + "\nstdout out line\nstderr err line\nexit 3\n", &cap);
    o.args = {"a b", "", "q\"uote", "back\\slash\\", "ünï"};
    auto r = platform::RunProcess(o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->outcome, platform::ProcessResult::Outcome::Exited);
    EXPECT_EQ(r->exitCode, 3u);
    EXPECT_EQ(cap.out, "out line\n");
    EXPECT_EQ(cap.err, "err line\n");
    auto args = platform::ReadFile(argsFile);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, "a b\n\nq\"uote\nback\\slash\\\nünï\n");
}

// The child gets this process's environment with the given variables set on
// top; on Windows their names match whatever their letter case.
TEST(RunProcess, EnvironmentVariablesAreSetOnTopOfOurs) {
    TempDir dir;
    Captured cap;
    ASSERT_TRUE(platform::Setenv("CLIPWELL_TEST_KEEP", "kept"));
    ASSERT_TRUE(platform::Setenv("CLIPWELL_TEST_OVER", "old"));
    auto o = Fake(dir,
                  "stdout-env CLIPWELL_TEST_KEEP\nstdout-env CLIPWELL_TEST_OVER\nstdout-env CLIPWELL_TEST_NEW\n"
                  "stdout-env CLIPWELL_TEST_UNSET\n",
                  &cap);
#ifdef _WIN32
    o.env = {{"clipwell_test_over", "new value"}, {"CLIPWELL_TEST_NEW", "ünï"}};
#else
    o.env = {{"CLIPWELL_TEST_OVER", "new value"}, {"CLIPWELL_TEST_NEW", "ünï"}};
#endif
    auto r = platform::RunProcess(o);
    (void)platform::Unsetenv("CLIPWELL_TEST_KEEP");
    (void)platform::Unsetenv("CLIPWELL_TEST_OVER");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(cap.out,
              "CLIPWELL_TEST_KEEP=kept\nCLIPWELL_TEST_OVER=new value\nCLIPWELL_TEST_NEW=ünï\nCLIPWELL_TEST_UNSET=\n");
    // Without variables of its own the child inherits ours as they are.
    cap.out.clear();
    o.env.clear();
    ASSERT_TRUE(platform::RunProcess(o));
    EXPECT_EQ(cap.out, "CLIPWELL_TEST_KEEP=\nCLIPWELL_TEST_OVER=\nCLIPWELL_TEST_NEW=\nCLIPWELL_TEST_UNSET=\n");
}

TEST(RunProcess, CombinedOutputKeepsTheOrderOfArrival) {
    TempDir dir;
    Captured cap;
    auto o = Fake(dir, "stdout 1\nstderr 2\nstdout 3\nstderr 4\n", &cap);
    o.combinedOutput = true;
    auto r = platform::RunProcess(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Succeeded());
    EXPECT_EQ(cap.out, "1\n2\n3\n4\n");
}

TEST(RunProcess, LargeOutputOnBothStreamsNeverBlocksTheChild) {
    TempDir dir;
    std::atomic<std::size_t> out{0}, err{0};
    // Megabytes on standard error before and after megabytes on standard
    // output: a parent draining one stream at a time leaves the child blocked
    // on the other's full pipe.
    const std::string line(100, 'e');
    auto o = Fake(dir,
                  "stderr-repeat 30000 " + line + "\nstdout-fill 3000000 41\nstderr-repeat 20000 " + line + "\n" +
                      "stdout-fill 1000000 42\n",
                  nullptr);
    o.onStdout = [&](std::string_view s) { out += s.size(); };
    o.onStderr = [&](std::string_view s) { err += s.size(); };
    o.timeLimit = 60s;  // a blocked child ends as a time-out, not a hang
    auto r = platform::RunProcess(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Succeeded()) << platform::ExitStatusText(*r);
    EXPECT_EQ(out.load(), 4000000u);
    EXPECT_EQ(err.load(), 50000u * 101u);
}

struct EndedRun {
    core::Result<platform::ProcessResult> result;
    std::chrono::steady_clock::duration took;
};

// Runs o under the time limit, or with a cancel that comes `settle` after the
// file `when` has appeared; how long the run took.
EndedRun RunUntilEnded(platform::ProcessOptions o, bool cancel, const std::string& when,
                       std::chrono::milliseconds settle, std::chrono::milliseconds timeLimit) {
    std::stop_source stop;
    std::jthread canceller;
    if (cancel) {
        o.stop = stop.get_token();
        canceller = std::jthread([&] {
            for (int i = 0; i < 1000 && !platform::Stat(when); ++i) std::this_thread::sleep_for(20ms);
            std::this_thread::sleep_for(settle);
            stop.request_stop();
        });
    } else {
        o.timeLimit = timeLimit;
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::RunProcess(o);
    return {std::move(r), std::chrono::steady_clock::now() - start};
}

// The tool ends at once but leaves a process holding its output: the time
// limit and the cancel still end the run (and that process), what came before
// is delivered, and at the time limit the tool's own exit is the result.
TEST(RunProcess, AProcessLeftHoldingTheOutputStillMeetsTheTimeLimitAndTheCancel) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "time limit");
        TempDir dir;
        Captured cap;
        const std::string pidFile = dir / "holder.pid";
        auto o = Fake(dir, "stdout before\nspawn-holder 30000 " + pidFile + "\nexit 0\n", &cap);
        // The cancel comes once the holder is there (slow to start under Wine).
        auto [r, took] = RunUntilEnded(o, cancel, pidFile, 300ms, 6s);
        ASSERT_TRUE(r) << r.error().Text();
        // At the time limit the tool itself had ended: its own result stands.
        EXPECT_EQ(r->outcome,
                  cancel ? platform::ProcessResult::Outcome::Cancelled : platform::ProcessResult::Outcome::Exited);
        if (!cancel) {
            EXPECT_EQ(r->exitCode, 0u);
        }
        EXPECT_LT(took, 25s);
        EXPECT_EQ(cap.out, "before\n");
        const long holder = std::stol(platform::ReadFile(pidFile).value_or("0"));
        ASSERT_GT(holder, 0);
        for (int i = 0; i < 50 && platform::ProcessRunning(holder); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(platform::ProcessRunning(holder)) << "the process left holding the output still runs";
    }
}

// Ends a process the test left running, if it still runs program. Under Wine
// the id of a process that has ended soon goes to another, the next test
// program's among them (which then died at its start with no word).
void EndProcess(long pid, const std::string& program) {
#ifdef _WIN32
    platform::win::Handle h(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h.Valid()) return;
    wchar_t image[1024];
    DWORD n = std::size(image);
    if (!QueryFullProcessImageNameW(h.Get(), 0, image, &n)) return;
    auto name = platform::win::Narrow(std::wstring_view(image, n));
    if (!name || !winpath::EqualFoldUnicode(*name, program)) return;
    TerminateProcess(h.Get(), 1);
#else
    (void)program;  // Linux gives ids out in turn: one is not soon given again
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// A process out of reach of the kill (in a process group of its own; on
// Windows outside the job) may hold the output for as long as it lives: after
// the time limit or the cancel the run still ends at once, with what came
// before delivered.
TEST(RunProcess, AProcessOutOfReachHoldingTheOutputNeverHoldsUpAKilledRun) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "time limit");
        TempDir dir;
        Captured cap;
        const std::string pidFile = dir / "holder.pid", ready = dir / "ready";
        const std::string holderLife = "20000";
#ifdef _WIN32
        // Everything the tool starts stays in the run's job: the holder is
        // started here, and the tool hands it copies of its output.
        const std::string handOn = "lend-output " + pidFile + "\n";
#else
        const std::string handOn = "spawn-holder-apart " + holderLife + " " + pidFile + "\n";
#endif
        auto o = Fake(
            dir, "stdout before\n" + handOn + "touch " + ready + "\n" + (cancel ? "sleep 60000\n" : "exit 0\n"), &cap);
#ifdef _WIN32
        ASSERT_TRUE(platform::StartDetached({.program = o.program, .args = {"--holder", holderLife, pidFile}}));
        for (int i = 0; i < 500 && !platform::Stat(pidFile); ++i) std::this_thread::sleep_for(20ms);
#endif
        auto [r, took] = RunUntilEnded(o, cancel, ready, 0ms, 4s);
        // The holder writes its own id once it runs, which under load may be
        // after the run has ended.
        std::string pidText;
        for (int i = 0; i < 500 && (pidText = platform::ReadFile(pidFile).value_or("")).empty(); ++i)
            std::this_thread::sleep_for(20ms);
        const long holder = pidText.empty() ? 0 : std::stol(pidText);
        const bool holderRan = holder > 0 && platform::ProcessRunning(holder);
        if (holder > 0) EndProcess(holder, o.program);
        ASSERT_TRUE(r) << r.error().Text();
        ASSERT_TRUE(platform::Stat(ready)) << "the tool never handed its output on";
        EXPECT_TRUE(holderRan) << "nothing held the output when the run ended";
        EXPECT_LT(took, 10s) << "the run waited for the process holding its output";
        EXPECT_EQ(r->outcome,
                  cancel ? platform::ProcessResult::Outcome::Cancelled : platform::ProcessResult::Outcome::Exited);
        EXPECT_EQ(cap.out, "before\n");
    }
}

TEST(RunProcess, TimeLimitKillsAndIsNotAnExitCode) {
    TempDir dir;
    auto o = Fake(dir, "stdout started\nsleep 20000\n", nullptr);
    o.timeLimit = 500ms;
    auto start = std::chrono::steady_clock::now();
    auto r = platform::RunProcess(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, platform::ProcessResult::Outcome::TimedOut);
    EXPECT_FALSE(r->Succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProcess, CancelEndsTheChildAndWhatItStarted) {
    TempDir dir;
    std::string marker = dir / "grandchild-survived";
    auto o = Fake(dir, "spawn-sleeper 1500 " + marker + "\nsleep 20000\n", nullptr);
    std::stop_source stop;
    o.stop = stop.get_token();
    std::jthread canceller([&] {
        std::this_thread::sleep_for(700ms);
        stop.request_stop();
    });
    auto r = platform::RunProcess(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, platform::ProcessResult::Outcome::Cancelled);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(platform::Stat(marker)) << "a process started by the cancelled child is still running";
}

// Only absolute folders count: an empty or relative entry would search the
// current folder.
TEST(PathFolders, AbsoluteEntriesInTheirOrder) {
    TempDir a, b;
    const std::string sep(1, platform::kPathListSeparator);
    const std::string saved = platform::Getenv("PATH");
    ASSERT_TRUE(platform::Setenv("PATH", sep + b.Path() + sep + sep + "relative" + sep + "." + sep + "\"" + a.Path() +
                                             "\"" + sep + b.Path() + sep));
    auto dirs = platform::PathFolders();
    (void)platform::Setenv("PATH", saved);
    EXPECT_EQ(dirs, (std::vector<std::string>{b.Path(), a.Path(), b.Path()}));
}

TEST(RunProcess, MissingProgramIsAStartError) {
    TempDir dir;
    platform::ProcessOptions o;
    o.program = dir / ("missing" + testsupport::ExeSuffix());
    auto r = platform::RunProcess(o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("missing"), std::string::npos);
}

TEST(RunProcess, ConcurrentRunsEachSeeTheirOwnEnd) {
    TempDir dir;
    auto o = Fake(dir, "stdout hello\nsleep 200\n", nullptr);
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> runs;
        for (int i = 0; i < 6; ++i) {
            runs.emplace_back([&] {
                std::string out;
                auto mine = o;
                mine.onStdout = [&](std::string_view s) { out += s; };
                auto r = platform::RunProcess(mine);
                if (r && r->Succeeded() && out == "hello\n") ++ok;
            });
        }
    }
    EXPECT_EQ(ok.load(), 6);
}

}  // namespace
