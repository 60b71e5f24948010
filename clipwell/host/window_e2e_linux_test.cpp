// The real program in its real window: Xvfb, the WebKitGTK window, the page,
// Debian's yt-dlp and ffmpeg, and a loopback server with media made by ffmpeg.
// A person's steps are played with xdotool; screenshots of the window are kept
// in test-artifacts/window/.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/mediaserver_linux.h"
#include "support/testsupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, a.data(), e.data()) != 0) return -1;
    return pid;
}

// Waits for a child; its exit code, or -1 when it has not ended in time.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

// Runs a helper program (xdotool, import, convert); its standard output.
std::string Tool(const std::string& program, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    o.timeLimit = 30s;
    std::string out;
    o.onStdout = [&out](std::string_view c) { out.append(c); };
    auto r = platform::RunProcess(o);
    EXPECT_TRUE(r && r->Succeeded()) << program << " failed";
    return out;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(media.Ready());
        // A display of our own.
        for (int n = 140; n < 200 && display.empty(); ++n) {
            if (platform::Stat("/tmp/.X" + std::to_string(n) + "-lock") ||
                platform::Stat("/tmp/.X11-unix/X" + std::to_string(n)))
                continue;
            display = ":" + std::to_string(n);
            xvfb = Spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {});
            ASSERT_GT(xvfb, 0);
            if (!WaitFor([&] { return platform::Stat("/tmp/.X11-unix/X" + display.substr(1)).has_value(); }, 10s)) {
                kill(xvfb, SIGKILL);
                waitpid(xvfb, nullptr, 0);
                xvfb = -1;
                display.clear();
            }
        }
        ASSERT_FALSE(display.empty()) << "no display could be started";
        setenv("DISPLAY", display.c_str(), 1);
        (void)platform::MkdirAll(artifacts);
    }
    void TearDown() override {
        if (app > 0 && WaitExit(app, 0ms) == -1) {
            kill(app, SIGKILL);
            waitpid(app, nullptr, 0);
        }
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }

    void Screenshot(const std::string& name) {
        Tool("/usr/bin/import", {"-window", "root", platform::JoinPath({artifacts, name + ".png"})});
    }
    // The colour of one pixel of the screen, as ImageMagick names it.
    std::string Pixel(int x, int y) {
        const std::string shot = home / "probe.png";
        Tool("/usr/bin/import", {"-window", "root", shot});
        return Tool("/usr/bin/convert",
                    {shot, "-format", "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
    }
    void ClickAt(int x, int y) {
        Tool("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(originX + x), std::to_string(originY + y)});
        Tool("/usr/bin/xdotool", {"click", "1"});
    }

    testsupport::MediaServer media;
    TempDir home;
    std::string display;
    pid_t xvfb = -1, app = -1;
    int originX = 0, originY = 0;
    const std::string artifacts = CLIPWELL_ARTIFACTS_DIR "/window";
};

TEST_F(Window, ALinkTypedIntoThePageDownloadsToMP4AndClosingTheWindowEndsTheProgram) {
    const std::string exe = platform::JoinPath({testsupport::BuildBinDir(), "VelantraClipwell"});
    app = Spawn({exe},
                {"HOME=" + home.Path(), "DISPLAY=" + display, "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"});
    ASSERT_GT(app, 0);

    // The window appears and the page asks for its initial state: the
    // settings file is written first, the update state last.
    std::string wid;
    ASSERT_TRUE(WaitFor(
        [&] {
            platform::ProcessOptions o;
            o.program = "/usr/bin/xdotool";
            o.args = {"search", "--name", "^Velantra Clipwell$"};
            o.onStdout = [&wid](std::string_view c) { wid.append(c); };
            (void)platform::RunProcess(o);
            return !wid.empty();
        },
        30s))
        << "no window";
    wid = wid.substr(0, wid.find('\n'));
    const std::string data = home / ".cache/Velantra/Clipwell";
    ASSERT_TRUE(WaitFor([&] { return platform::Stat(data + "/config/update-state.json").has_value(); }, 60s))
        << "the page never got its initial state";
    std::this_thread::sleep_for(1500ms);  // the page renders the answer

    const std::string geometry = Tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", wid});
    auto field = [&](std::string_view key) {
        auto at = geometry.find(std::string(key) + "=");
        return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
    };
    originX = field("X");
    originY = field("Y");
    EXPECT_EQ(field("WIDTH"), 680);
    EXPECT_EQ(field("HEIGHT"), 430);
    Screenshot("1-start");

    // Paste the link and press "Başlat". Debian's yt-dlp is years old, so the
    // download view opens with the "yt-dlp güncel değil" notice above the link
    // field, and everything below it sits 40 pixels lower.
    ClickAt(350, 164);
    Tool("/usr/bin/xdotool", {"type", "--delay", "10", media.Base() + "/manifest.mpd"});
    std::this_thread::sleep_for(300ms);
    const std::string track = Pixel(originX + 640, originY + 309);
    ClickAt(432, 209);
    std::this_thread::sleep_for(1500ms);
    Screenshot("2-during");

    const std::string file = home / "Documents/Velantra Download/manifest.mp4";
    ASSERT_TRUE(WaitFor([&] { return platform::Stat(file).has_value(); }, 120s)) << "no MP4 in the download folder";
    // The bar fills to its end when the page hears "download:finished".
    EXPECT_TRUE(WaitFor([&] { return Pixel(originX + 640, originY + 309) != track; }, 20s))
        << "the progress bar did not reach its end";
    std::this_thread::sleep_for(500ms);
    Screenshot("3-after");
    auto head = platform::ReadFile(file);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->substr(4, 4), "ftyp");

    // The title bar's close button ends the program.
    ClickAt(655, 20);
    EXPECT_EQ(WaitExit(app, 15s), 0);
    app = -1;
}

}  // namespace
